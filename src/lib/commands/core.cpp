/*
 * Carries a command's result back to the requester. A result becomes an Answer, which is queued
 * for the main thread or, without one, sent at once through a Reply that lets only the first
 * through. Events also go by way of the main thread, but may be lost.
 */
#include "lib/commands/core.hpp"

#include <cstdlib>

namespace qx {

Reply::Reply(Deliver deliver) : ch_(std::make_shared<Channel>()) { ch_->deliver = std::move(deliver); }

bool Reply::send(Answer a) const {
  // The exchange tests and sets the flag in one step, so of two threads answering together only
  // one delivers. A default-made Reply has no channel and gives false.
  if (!ch_ || ch_->used.exchange(true)) return false;
  if (ch_->deliver) ch_->deliver(std::move(a));
  return true;
}

bool Reply::answered() const { return ch_ && ch_->used.load(); }

Answer answer_of(Result<std::string> r, bool whole_chain, Answer::Kind ok) {
  if (r) return {ok, std::move(*r)};
  return {Answer::Kind::failure, whole_chain ? r.error().chain_text() : r.error().message()};
}

void post_answer(const std::shared_ptr<MainThread>& main, const Reply& reply, Answer answer) {
  if (main)
    main->post([reply, answer = std::move(answer)]() mutable { reply.send(std::move(answer)); });
  else
    reply.send(std::move(answer));
}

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
