#pragma once
// TEMPORARY: stands in for the shell's shared state and event sink until they land on main;
// replaced by lib/app_state.hpp and lib/event_sink.hpp at that merge.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "records/json.hpp"
#include "store/store.hpp"

namespace qx {

struct AppState {
  Store store;
  std::mutex store_lock;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send(const std::string& name, const std::string& payload) = 0;
};

struct ProgressCounter {
  std::string event;
  std::string albumId;
  std::string phase;
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> done{0};
  std::mutex order;
};

namespace interim {
inline void send_progress(EventSink& sink, const ProgressCounter& c, std::uint64_t done) noexcept {
  try {
    const EventText e = write_analysis_progress_json(c.event, AnalysisProgress{c.albumId, c.phase, done, c.total});
    sink.send(e.name, e.payload);
  } catch (...) {
  }
}
}  // namespace interim

inline void emit_start(EventSink& sink, ProgressCounter& counter) {
  std::lock_guard lock(counter.order);
  interim::send_progress(sink, counter, 0);
}

inline std::uint64_t emit_progress(EventSink& sink, ProgressCounter& counter) {
  std::lock_guard lock(counter.order);
  const std::uint64_t done = counter.done.fetch_add(1) + 1;
  interim::send_progress(sink, counter, done);
  return done;
}

}  // namespace qx
