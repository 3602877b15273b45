#pragma once
// Capture data: our own reader of the EXIF block (the TIFF structure of IFD0 and its Exif
// sub-IFD, never IFD1 or maker notes) and the values derived from it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "records/records.hpp"

namespace qx {

enum class ExifType : std::uint16_t {
  Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SByte = 6, Undefined = 7,
  SShort = 8, SLong = 9, SRational = 10, Float = 11, Double = 12,
};

struct ExifField {
  std::uint16_t tag = 0;
  ExifType type = ExifType::Undefined;
  // Exactly one of these holds the values, by type:
  std::vector<std::int64_t> ints;                            // BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG
  std::vector<std::pair<std::int64_t, std::int64_t>> rationals;  // RATIONAL, SRATIONAL: numerator, denominator
  std::vector<double> reals;                                 // FLOAT, DOUBLE
  std::vector<std::string> texts;                            // ASCII, split at NUL, raw bytes
  std::string bytes;                                         // UNDEFINED and unknown types
  friend bool operator==(const ExifField&, const ExifField&) = default;
};

// The primary image's fields: IFD0 then its Exif sub-IFD.
struct ExifBlock {
  std::vector<ExifField> fields;
  [[nodiscard]] const ExifField* find(std::uint16_t tag) const;
  friend bool operator==(const ExifBlock&, const ExifBlock&) = default;
};

namespace exif_tag {
inline constexpr std::uint16_t Make = 0x010F, Model = 0x0110, Orientation = 0x0112, DateTime = 0x0132,
                               ExifIfd = 0x8769, ExposureTime = 0x829A, FNumber = 0x829D, Iso = 0x8827,
                               DateTimeOriginal = 0x9003, FocalLength = 0x920A, SubSecTimeOriginal = 0x9291,
                               LensModel = 0xA434;
}

// Parses a TIFF structure ("II*\0" / "MM\0*", also the ORF and RW2 magic numbers) held in
// `tiff`, optionally after an "Exif\0\0" prefix: IFD0 and the Exif IFD it points to.
// None when the header or IFD0 is unreadable.
[[nodiscard]] std::optional<ExifBlock> parse_exif_tiff(std::span<const std::uint8_t> tiff);

// Reads `size` bytes at `offset` of some container into `out`; false when they are not there.
using ByteReader = std::function<bool(std::uint64_t offset, std::size_t size, std::uint8_t* out)>;

// Finds and parses the EXIF block of a container: JPEG (APP1 "Exif"), TIFF and TIFF-based RAW,
// PNG (eXIf), WebP (EXIF chunk), CR3 (CMT1 = IFD0, CMT2 = Exif IFD), RAF (its embedded JPEG).
[[nodiscard]] std::optional<ExifBlock> read_exif_container(const ByteReader& read, std::uint64_t size);
[[nodiscard]] std::optional<ExifBlock> read_exif_bytes(std::span<const std::uint8_t> bytes);

// The EXIF block of a file; never fails: any failure gives none.
[[nodiscard]] std::optional<ExifBlock> read_exif_file(const std::string& path);

// Orientation 0x0112 when BYTE, SHORT or LONG with a value (the first); 0 otherwise.
[[nodiscard]] unsigned exif_orientation(const ExifBlock& exif);

// Trimmed text of a field (ASCII texts joined by a blank; other types as display text).
[[nodiscard]] std::optional<std::string> exif_value_string(const ExifBlock& exif, std::uint16_t tag);
[[nodiscard]] ExifInfo summarize_exif(const ExifBlock& exif);
// Capture time in milliseconds since 1970, the camera's clock read as UTC.
[[nodiscard]] std::optional<std::int64_t> capture_timestamp(const ExifBlock& exif);

// Steps of the rules above, exposed for their tests.
[[nodiscard]] std::optional<std::string> camera_name(const std::optional<std::string>& make,
                                                     const std::optional<std::string>& model);
[[nodiscard]] std::string shutter_text(double seconds);
[[nodiscard]] std::int64_t subsec_millis(const std::optional<std::string>& subsec);

}  // namespace qx
