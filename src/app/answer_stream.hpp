#pragma once
// The bytes of an answer as WebKit reads them: a GInputStream over a body in memory or over an
// open file. WebKit reads an answer a piece at a time on the main loop and asks for each piece at
// a priority above the window's drawing; these streams answer below it, so that a long answer
// never holds a frame back, and read the file ahead on GLib's worker threads in large blocks,
// so that the main thread never waits on the disk.
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "os/file.hpp"

namespace qx::desktop {

// Where every piece of an answer is handed back on the main loop: after the window's drawing
// and input (GDK's redraw is G_PRIORITY_HIGH_IDLE + 20).
inline constexpr int kAnswerPriority = G_PRIORITY_DEFAULT_IDLE;

// How much of a file one worker reads at a time; at most two such blocks are held per stream.
inline constexpr std::size_t kAnswerBlock = std::size_t{1} << 20;

// A stream over the body, which it keeps (no copy).
[[nodiscard]] GInputStream* answer_stream_from_body(std::string body);

// A stream over the first `size` bytes of an open file, from its start. A file that turns out
// shorter ends the stream where it ends; a failing read fails the read that reaches it, after
// every byte read before.
[[nodiscard]] GInputStream* answer_stream_from_file(std::shared_ptr<const os::File> file, std::uint64_t size);

}  // namespace qx::desktop
