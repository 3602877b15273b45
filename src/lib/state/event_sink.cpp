/*
 * Counts finished items and hands their events to the sink, swallowing whatever building or
 * sending them throws. Both emit functions hold the counter's mutex while sending, so with two
 * workers finishing together, count 5 cannot overtake count 4.
 */
#include "lib/state/event_sink.hpp"

namespace qx {
namespace {

// Sending never makes an operation fail, whatever the sink does.
void deliver(EventSink& sink, const std::string& name, const std::string& payload) noexcept {
  try {
    sink.send(name, payload);
  } catch (...) {
  }
}

void send_progress(EventSink& sink, const ProgressCounter& c, std::uint64_t done) noexcept {
  try {
    const EventText e = write_analysis_progress_json(c.event, AnalysisProgress{c.albumId, c.phase, done, c.total});
    deliver(sink, e.name, e.payload);
  } catch (...) {
  }
}

}  // namespace

void emit_start(EventSink& sink, ProgressCounter& counter) {
  std::lock_guard lock(counter.order);
  send_progress(sink, counter, 0);
}

std::uint64_t emit_progress(EventSink& sink, ProgressCounter& counter, const EventText* before) {
  std::lock_guard lock(counter.order);
  // fetch_add answers the old value, so the first finished item reports 1; 0 belongs to
  // emit_start.
  const std::uint64_t done = counter.done.fetch_add(1) + 1;
  if (before) deliver(sink, before->name, before->payload);
  send_progress(sink, counter, done);
  return done;
}

}  // namespace qx
