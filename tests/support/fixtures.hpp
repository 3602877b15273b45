#pragma once
// Test fixtures built at test time: small encoded images, EXIF/TIFF blocks and RAW-like
// containers. Encoders are the Debian codec libraries, called directly.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/exif.hpp"
#include "analysis/image.hpp"

namespace qx::fixtures {

using Bytes = std::vector<std::uint8_t>;

enum class Pattern { Quadrants, GradientRight, GradientLeft, Black, Grey128, Noise, Red, Blue };

// Quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
[[nodiscard]] img::Image make_pattern(std::uint32_t w, std::uint32_t h, Pattern p);

struct JpegOptions {
  std::optional<Bytes> exif;      // TIFF structure, written as APP1 "Exif\0\0" + it
  unsigned restart_interval = 0;  // in MCU rows
  std::size_t pad_to_bytes = 0;   // COM segments grow the stream to exactly this length
  bool progressive = false;
  bool grey = false;
};
[[nodiscard]] Bytes make_jpeg(std::uint32_t w, std::uint32_t h, Pattern p, int quality = 90, const JpegOptions& o = {});
// A CMYK JPEG filled with one sample value (libjpeg writes the Adobe marker: inverted CMYK).
[[nodiscard]] Bytes make_cmyk_jpeg(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> cmyk);
[[nodiscard]] Bytes encode_jpeg_image(const img::Image& im, int quality, const JpegOptions& o = {});
// A CMYK JPEG of w x h pixels of four samples each (with the Adobe marker: inverted CMYK).
[[nodiscard]] Bytes encode_cmyk_jpeg(std::uint32_t w, std::uint32_t h, const Bytes& cmyk, int quality);

// One IFD entry with its raw value bytes in the block's byte order.
struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  Bytes value;  // little-endian layout; swapped for big-endian blocks by type
};
[[nodiscard]] Entry ascii(std::uint16_t tag, const std::string& text);  // NUL added
[[nodiscard]] Entry ascii_raw(std::uint16_t tag, const std::string& bytes);  // as given, no NUL added
[[nodiscard]] Entry bytes_of(std::uint16_t tag, std::vector<std::uint8_t> v);
[[nodiscard]] Entry shorts(std::uint16_t tag, std::vector<std::uint16_t> v);
[[nodiscard]] Entry longs(std::uint16_t tag, std::vector<std::uint32_t> v);
[[nodiscard]] Entry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den);
[[nodiscard]] Entry srational(std::uint16_t tag, std::int32_t num, std::int32_t den);
[[nodiscard]] Entry undefined(std::uint16_t tag, const std::string& bytes);

enum class Order { Little, Big };
// "II*\0" / "MM\0*", IFD0 (with an Exif IFD pointer when `exif` is not empty), the Exif IFD, and
// an IFD1 when `ifd1` is not empty.
[[nodiscard]] Bytes make_exif_tiff(Order order, const std::vector<Entry>& ifd0, const std::vector<Entry>& exif = {},
                                   const std::vector<Entry>& ifd1 = {});

// 16-bit files store each sample v as v * 256 + 255, which rounding and truncation tell apart.
[[nodiscard]] Bytes make_png(const img::Image& im, const std::optional<Bytes>& exif = std::nullopt, bool sixteen_bit = false);
[[nodiscard]] Bytes make_tiff(const img::Image& im, std::uint16_t orientation, bool sixteen_bit = false);
[[nodiscard]] Bytes make_webp(const img::Image& im, const std::optional<Bytes>& exif = std::nullopt);
// Two frames: the first `first`, the second all black.
[[nodiscard]] Bytes make_animated_webp(const img::Image& first);

// TIFF-based RAW: header (CR2's "CR\2\0" at 8 when asked), IFD0 with 0x0201/0x0202 pointing
// at the first blob, then filler "sensor data" holding FF D8 FF traps, then the blobs.
[[nodiscard]] Bytes make_tiff_raw(const std::vector<Entry>& ifd0, const std::vector<Entry>& exif,
                                  const std::vector<Bytes>& blobs, bool cr2 = false);
// FF D8, DHT, SOF3 (lossless, 14-bit), SOS, entropy bytes with stuffing, FF D9; `bytes` long.
[[nodiscard]] Bytes make_lossless_stream(std::size_t bytes);
// ftyp "crx ", moov/uuid(Canon){CMT1, CMT2, THMB}, uuid/PRVW{prvw}, mdat{mdat}.
[[nodiscard]] Bytes make_bmff_cr3_like(const Bytes& cmt1, const Bytes& cmt2, const Bytes& prvw, const Bytes& mdat);
// "FUJIFILMCCD-RAW " header, big-endian JPEG offset/length at 84/88, then the JPEG.
[[nodiscard]] Bytes make_raf_like(const Bytes& jpeg);

// A fresh folder under the system temporary folder, removed with its content.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] std::string file(const std::string& name, const Bytes& content) const;
};
[[nodiscard]] Bytes read_file(const std::string& path);

// The real camera files, or none (with the reason printed) when the shared folder is absent.
[[nodiscard]] std::optional<std::filesystem::path> shared_fixtures();

}  // namespace qx::fixtures
