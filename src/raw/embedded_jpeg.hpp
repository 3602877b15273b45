#pragma once
// Search for the JPEG preview that camera RAW files carry. Knows nothing about containers:
// a forward byte scan for complete FF D8 FF ... FF D9 streams.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qx::raw {

// A byte range inside a buffer: [offset, offset + length).
struct ByteRange {
  std::size_t offset = 0;
  std::size_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Shorter best streams are thumbnails, never worth decoding as a preview.
inline constexpr std::size_t kMinPreviewBytes = 32768;

// The longest complete stream whose frame is 8-bit Huffman baseline, extended or progressive
// (SOF0-SOF2), if it holds at least kMinPreviewBytes; the earlier of two equal streams wins.
// Other complete streams (lossless sensor data, SOF3) are stepped over whole but never chosen.
// Pure; reads nothing outside `bytes`.
[[nodiscard]] std::optional<ByteRange> largest_embedded_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace qx::raw
