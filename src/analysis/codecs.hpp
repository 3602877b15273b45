#pragma once
// Codec adapters: JPEG (libjpeg API), PNG, TIFF and WebP decoding to 8-bit images, the format
// sniffing, and the JPEG and TIFF encoders. Every decoder refuses, from the header dimensions and
// before allocating, an image needing more than kDecodeLimitBytes; C library errors are caught
// by setjmp managers or handlers and come back as values.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/image.hpp"
#include "os/file.hpp"
#include "records/error.hpp"

namespace qx::img {

inline constexpr std::uint64_t kDecodeLimitBytes = 536870912;  // 512 MiB

enum class ImageFormat : std::uint8_t { Jpeg, Png, Tiff, WebP };

// The format named by the first bytes of a file, or none.
[[nodiscard]] std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> head);
// The format named by a path's extension (compared lower-cased), or none.
[[nodiscard]] std::optional<ImageFormat> format_from_extension(std::string_view path);

struct Decoded {
  Image image;              // as stored, before orientation
  Size full;                // stored size
  unsigned orientation = 0; // the file's own orientation value, 0 when none or unreadable
};

// Decoders reading from an open file positioned at its start.
[[nodiscard]] Result<Decoded> decode_jpeg_file(std::FILE* f);
[[nodiscard]] Result<Decoded> decode_png_file(std::FILE* f);
[[nodiscard]] Result<Decoded> decode_tiff_file(std::FILE* f);
[[nodiscard]] Result<Decoded> decode_webp_file(std::FILE* f);
[[nodiscard]] Result<Decoded> decode_file_as(std::FILE* f, ImageFormat format);
// JPEG from memory, decoded in place.
[[nodiscard]] Result<Decoded> decode_jpeg_memory(std::span<const std::uint8_t> bytes);

// Where a JPEG's rows go as they are decoded, for readers that keep no whole image.
struct RowSink {
  // After the header, before any row: the size of the rows to come (the stored size), their
  // format and the stream's own orientation value (0 when none or unreadable).
  virtual void begin(Size size, PixelFormat format, unsigned orientation) = 0;
  // Where row y is to be decoded to: width * channels bytes.
  virtual std::uint8_t* row_buffer(std::uint32_t y) = 0;
  // Row y is in that buffer.
  virtual void row_done(std::uint32_t y) = 0;

 protected:
  ~RowSink() = default;
};
// Decodes at full scale into `sink`, with the same limits, colour handling and errors as the
// whole-image decoders.
[[nodiscard]] Result<void> decode_jpeg_rows_file(std::FILE* f, RowSink& sink);
[[nodiscard]] Result<void> decode_jpeg_rows_memory(std::span<const std::uint8_t> bytes, RowSink& sink);

// A JPEG decoded a few rows at a time, top to bottom, by the caller's pace: the rows, limits,
// colour handling and errors of the whole-image decoder.
struct JpegRowReader;
struct JpegRowReaderClose {
  void operator()(JpegRowReader* r) const;
};
using JpegRows = std::unique_ptr<JpegRowReader, JpegRowReaderClose>;
struct JpegStreamInfo {
  Size size;                 // stored size
  PixelFormat format = PixelFormat::Rgb;
  unsigned orientation = 0;  // the stream's own orientation value, 0 when none
};
// Reads the header of the JPEG in an open file positioned at its start; the file must outlive it.
[[nodiscard]] Result<JpegRows> open_jpeg_rows_file(std::FILE* f);
[[nodiscard]] const JpegStreamInfo& jpeg_rows_info(const JpegRowReader& r);
// The next n rows into dst, rows `stride` bytes apart. After the last row the rest of the stream
// is read as well, and an error there fails this call.
[[nodiscard]] Result<void> read_jpeg_rows(JpegRowReader& r, std::uint8_t* dst, std::size_t stride, std::uint32_t n);

// The encoder of encode_jpeg fed a few RGB rows at a time into `out`: the same bytes.
struct JpegRowWriter;
struct JpegRowWriterClose {
  void operator()(JpegRowWriter* w) const;
};
using JpegOut = std::unique_ptr<JpegRowWriter, JpegRowWriterClose>;
// `out` must outlive the writer.
[[nodiscard]] Result<JpegOut> start_jpeg_rows(Size size, std::uint8_t quality, std::vector<std::uint8_t>& out);
[[nodiscard]] Result<void> write_jpeg_rows(JpegRowWriter& w, const std::uint8_t* rows, std::size_t stride,
                                           std::uint32_t n);
// After the last row: the stream's end into `out`.
[[nodiscard]] Result<void> finish_jpeg_rows(JpegRowWriter& w);

// Baseline JPEG of the image as 8-bit RGB: JFIF header, 1x1 sampling on every component,
// standard Huffman tables, the standard quantisation tables scaled by `quality`, islow DCT.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, std::uint8_t quality);
// The same, written to an open descriptor through an 8 KiB buffer; every write is checked.
[[nodiscard]] Result<void> write_jpeg(const Image& image, int fd, std::uint8_t quality);
// Creates or truncates `path` and writes the JPEG in place (a reader can see a partial file;
// cache images go through replace_jpeg_file instead); the system's error when the file cannot be
// created or written (the final flush and close included), the codec's on an encoding error.
[[nodiscard]] Result<void> write_jpeg_file_in_place(const Image& image, const std::string& path, std::uint8_t quality);

// Uncompressed little-endian 8-bit RGB TIFF (contiguous samples); creates or truncates `path`.
[[nodiscard]] Result<void> save_tiff(const Image& image, const std::string& path);
// The same TIFF in memory, for writers that reserve their destination themselves.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_tiff(const Image& image);

// Opens a regular file for reading; never blocks on a FIFO or device. A folder gives EISDIR,
// another non-regular file "not a regular file".
[[nodiscard]] Result<os::File> open_regular_file(const std::string& path);

}  // namespace qx::img
