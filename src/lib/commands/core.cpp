#include "lib/commands/core.hpp"

#include <cstdlib>

namespace qx {

Reply::Reply(Deliver deliver) : ch_(std::make_shared<Channel>()) { ch_->deliver = std::move(deliver); }

bool Reply::send(Answer a) const {
  if (!ch_ || ch_->used.exchange(true)) return false;
  if (ch_->deliver) ch_->deliver(std::move(a));
  return true;
}

bool Reply::answered() const { return ch_ && ch_->used.load(); }

std::optional<std::string> process_env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void PostingEventSink::send(const std::string& name, const std::string& payload) {
  // A lost event is ignored: a sender never fails because of it.
  try {
    main_->post([d = deliver_, name, payload] {
      if (d) d(name, payload);
    });
  } catch (...) {
  }
}

}  // namespace qx
