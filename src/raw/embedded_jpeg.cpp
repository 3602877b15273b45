/*
 * Scans forward for stream starts, measures each by walking its segments, and keeps the longest
 * acceptable one. A complete stream is jumped over whole, so a thumbnail nested in its segments is
 * not considered; after a broken one the scan resumes one byte on.
 */
#include "raw/embedded_jpeg.hpp"

#include <cstring>

namespace qx::raw {
namespace {

// C4, C8 and CC lie in the same range but do not start a frame.
bool is_sof(std::uint8_t c) {
  return (c >= 0xC0 && c <= 0xCF) && c != 0xC4 && c != 0xC8 && c != 0xCC;
}

struct Walk {
  bool complete = false;
  bool candidate = false;  // first frame is 8-bit SOF0/1/2
  std::size_t length = 0;
};

// Follows one stream from its FF D8 at i by the segment lengths.
Walk walk_stream(const std::uint8_t* b, std::size_t n, std::size_t i) {
  enum class Frame { None, Good, Other } frame = Frame::None;
  std::size_t j = i + 2;
  for (;;) {
    if (j >= n || b[j] != 0xFF || j + 1 >= n) return {};
    const std::uint8_t c = b[j + 1];
    // These markers stand alone, with no length field to read.
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
      j += 2;
      continue;
    }
    if (c == 0xFF) {
      j += 1;
      continue;
    }
    // The length includes the end marker's two bytes.
    if (c == 0xD9) return {true, frame == Frame::Good, j + 2 - i};
    if (j + 3 >= n) return {};
    // Big-endian, and it counts its own two bytes: 00 11 gives 17, so the next marker is 19 bytes
    // after this one.
    const std::size_t len = std::size_t(b[j + 2]) * 256 + b[j + 3];
    if (len < 2) return {};
    // Only the first frame header decides; later ones cannot change the verdict.
    if (frame == Frame::None && is_sof(c)) {
      const bool precision_readable = len >= 3 && j + 4 < n;
      const bool good = precision_readable && c <= 0xC2 && b[j + 4] == 8;
      frame = good ? Frame::Good : Frame::Other;
    }
    if (c != 0xDA) {
      j += 2 + len;
      continue;
    }
    // Entropy-coded data: only FF followed by a real marker ends it.
    std::size_t p = j + 2 + len;
    for (;;) {
      // memchr finds the next FF; the bytes before it each just move p by one.
      const void* ff = p < n ? std::memchr(b + p, 0xFF, n - p) : nullptr;
      if (ff == nullptr) return {};
      p = std::size_t(static_cast<const std::uint8_t*>(ff) - b);
      if (p + 1 >= n) return {};
      const std::uint8_t m = b[p + 1];
      if (m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
        p += 2;
      } else if (m == 0xFF) {
        p += 1;
      } else {
        break;
      }
    }
    // Back to the segment loop at the marker that ended the scan, so streams with several scans
    // are followed to their end.
    j = p;
  }
}

}  // namespace

std::optional<ByteRange> largest_embedded_jpeg(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* b = bytes.data();
  const std::size_t n = bytes.size();
  // Keeps n - 4 below from wrapping around.
  if (n < 4) return std::nullopt;
  std::optional<ByteRange> best;
  std::size_t i = 0;
  while (i <= n - 4) {
    if (b[i] != 0xFF) {
      // Stops at offset n - 4, so the two bytes after a hit can be read.
      const void* ff = std::memchr(b + i, 0xFF, n - 3 - i);
      if (ff == nullptr) break;
      i = std::size_t(static_cast<const std::uint8_t*>(ff) - b);
    }
    if (b[i + 1] != 0xD8 || b[i + 2] != 0xFF) {
      ++i;
      continue;
    }
    const Walk w = walk_stream(b, n, i);
    if (!w.complete) {
      ++i;
      continue;
    }
    if (w.candidate && (!best || w.length > best->length)) best = ByteRange{i, w.length};
    i += w.length;
  }
  if (best && best->length >= kMinPreviewBytes) return best;
  return std::nullopt;
}

}  // namespace qx::raw
