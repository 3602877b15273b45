#pragma once
// Where events go: the page in the program, a file in the tools, a recorder in tests.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "records/json.hpp"

namespace qx {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // One event with its JSON payload text. Called from any thread; the calls' order is the
  // order in which the events must arrive. A failed send is the sink's own concern: senders
  // never learn of it and never fail because of it.
  virtual void send(const std::string& name, const std::string& payload) = 0;
};

// The shared count of finished items of one run and what its progress events carry.
struct ProgressCounter {
  std::string event;  // "analysis-progress" or "export-progress"
  std::string albumId;
  std::string phase;  // "images" or "export"
  std::uint64_t total = 0;
  std::atomic<std::uint64_t> done{0};
  std::mutex order;  // held across one increment and the sends that belong to it
};

// Neither function throws; a sink that throws is treated as a failed send.

// Sends the progress event with done 0.
void emit_start(EventSink& sink, ProgressCounter& counter);

// Counts one finished item and sends, as one step under the counter's lock, `before` (when
// given, e.g. "photo-analyzed") and then the progress event with the new count, so that the
// counts reach the page in increasing order. Returns the new count.
std::uint64_t emit_progress(EventSink& sink, ProgressCounter& counter, const EventText* before = nullptr);

}  // namespace qx
