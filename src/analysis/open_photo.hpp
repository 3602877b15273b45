#pragma once
// Opening a photo of an album as an upright 8-bit image: an image file, a RAW file through its
// paired JPEG, or a RAW file alone through its largest embedded JPEG. RAW sensor data is never
// decoded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "analysis/codecs.hpp"
#include "analysis/exif.hpp"
#include "analysis/image.hpp"
#include "records/error.hpp"
#include "records/records.hpp"

namespace qx {

// Reads photo.path, isRaw and pairPath. The EXIF block (of the RAW itself) is consulted only
// for a RAW alone whose embedded stream has no orientation of its own.
[[nodiscard]] Result<img::Image> open_photo_image(const Photo& photo, const std::optional<ExifBlock>& exif);

// Buffers of open_photo_within kept from one photo to the next.
struct WithinScratch {
  img::AreaStream stream;
  std::vector<std::uint8_t> row;
  img::Image whole;
};

// The upright image open_photo_image gives, reduced by fit_area to a box_side square when either
// side is longer than box_side and whole otherwise, into `out`; returns the upright size at full
// scale. A JPEG source (an image file, a pair, a RAW's embedded preview) streams its rows into the
// reduction, so its full-size image never exists; PNG, TIFF and WebP are decoded whole first.
[[nodiscard]] Result<img::Size> open_photo_within(const Photo& photo, const std::optional<ExifBlock>& exif,
                                                  std::uint32_t box_side, WithinScratch& scratch, img::Image& out);

// Decodes one image file (format from the content, else from the extension) and applies its
// own orientation. "abrindo {}" over the system error when it cannot be opened or is not a
// regular file.
[[nodiscard]] Result<img::Image> decode_image_file(const std::string& path);
// A file of our own cache, decoded by the format its extension names.
[[nodiscard]] Result<img::Image> decode_image_file_by_extension(const std::string& path);

// A file's bytes in one buffer of its size.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// The whole content of a regular file, read once; "lendo {}" over the system error otherwise.
[[nodiscard]] Result<FileBytes> read_whole_file(const std::string& path);

}  // namespace qx
