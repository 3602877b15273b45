#pragma once
// An event sink that keeps every event in send order, with an optional hook run on each send.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/state/event_sink.hpp"
#include "records/json.hpp"

namespace qxtest {

struct RecordingSink : qx::EventSink {
  std::mutex m;
  std::vector<qx::EventText> events;
  std::function<void(const std::string& name, const std::string& payload)> on_send;

  void send(const std::string& name, const std::string& payload) override {
    {
      std::lock_guard lock(m);
      events.push_back({name, payload});
    }
    if (on_send) on_send(name, payload);
  }
  std::vector<qx::EventText> named(const std::string& name) {
    std::lock_guard lock(m);
    std::vector<qx::EventText> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
};

// A member of a payload object, parsed.
inline qx::Value payload_member(const std::string& payload, const std::string& key) {
  auto v = qx::parse_value(payload);
  if (!v) return {};
  const qx::Value* m = v->find(key);
  return m ? *m : qx::Value{};
}
inline std::uint64_t done_of(const std::string& payload) {
  const qx::Value d = payload_member(payload, "done");
  const auto* u = std::get_if<std::uint64_t>(&d.v);
  return u ? *u : ~0ull;
}

}  // namespace qxtest
