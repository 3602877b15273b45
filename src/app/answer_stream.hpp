#pragma once
// The bytes of an answer as WebKit reads them: a GInputStream over a body in memory or over an
// open file. WebKit reads an answer a piece at a time on the main loop and asks for each piece at
// a priority above the window's drawing; these streams answer below it, so that a long answer
// never holds a frame back, and read the file ahead on GLib's worker threads in large blocks,
// so that the main thread never waits on the disk.
//
// WebKit hands each piece to the page's process as a message of its own, and that process takes
// its messages one after another: what is queued there holds back the page's frames (the
// window's answer that lets the page draw again waits behind it) and every other call. So a
// paced stream runs only a little ahead of what the page's process has taken in, learnt from
// round trips to that process.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "os/file.hpp"

namespace qx::desktop {

// Where every piece of an answer is handed back on the main loop: after the window's drawing
// and input (GDK's redraw is G_PRIORITY_HIGH_IDLE + 20).
inline constexpr int kAnswerPriority = G_PRIORITY_DEFAULT_IDLE;

// How much of a file one worker reads at a time; at most two such blocks are held per stream.
inline constexpr std::size_t kAnswerBlock = std::size_t{1} << 20;

// A round trip to the page's process: `done` runs on the main loop once that process has taken in
// every message sent to it before the call (whatever its answer, or if it is gone).
using RoundTrip = std::function<void(std::function<void()> done)>;

// A paced stream asks for a round trip each time it has given kPaceBatch bytes since it last
// asked, and gives nothing more while kPaceAhead bytes or more are past the last round trip
// that came back. An answer shorter than a batch is never held.
inline constexpr std::size_t kPaceBatch = std::size_t{256} << 10;
inline constexpr std::size_t kPaceAhead = 2 * kPaceBatch;

// A stream over the body, which it keeps (no copy); paced by `round_trip` when there is one.
[[nodiscard]] GInputStream* answer_stream_from_body(std::string body, RoundTrip round_trip = {});

// A stream over the first `size` bytes of an open file, from its start. A file that turns out
// shorter ends the stream where it ends; a failing read fails the read that reaches it, after
// every byte read before.
[[nodiscard]] GInputStream* answer_stream_from_file(std::shared_ptr<const os::File> file, std::uint64_t size,
                                                    RoundTrip round_trip = {});

}  // namespace qx::desktop
