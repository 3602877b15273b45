#pragma once
// The develop render band by band: source rows come in order from a reader, output rows leave in
// order as their band completes, and reading, developing and writing overlap on the calling
// thread's task arena. It gives render_develop's bytes without either full-size image, for the
// settings whose samples need nothing but the source rows around each output row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/image.hpp"
#include "develop/render.hpp"
#include "develop/rows.hpp"
#include "records/error.hpp"

namespace qx {

// Source rows in order, n at a time, into rows `stride` bytes apart. Called from one thread at a
// time.
struct RowSource {
  [[nodiscard]] virtual Result<void> read(std::uint8_t* dst, std::size_t stride, std::uint32_t n) = 0;

 protected:
  ~RowSource() = default;
};
// Output RGB rows in order, n at a time. Called from one thread at a time.
struct RowTarget {
  [[nodiscard]] virtual Result<void> write(const std::uint8_t* rows, std::size_t stride, std::uint32_t n) = 0;

 protected:
  ~RowTarget() = default;
};

// Output rows per band.
inline constexpr std::uint32_t kStreamBand = 8;

struct StreamedRender {
  RenderContext ctx;      // src is set band by band
  bool copies = false;    // the render is the source's own bytes
  img::Size source;
  // Source rows [lo, hi] that each band reads, margin included.
  std::vector<std::uint32_t> lo, hi;
  bool shared = false;    // bands read one whole source image instead of their own windows
  std::uint32_t window = 0;  // rows of the widest band window
};

// The streamed form of render_develop(source, edit, longEdge, mask) for an RGB source of this
// size; none when the render needs the whole source (clarity's blur copy, retouch copies, a strong
// reduction, a degenerate geometry).
[[nodiscard]] std::optional<StreamedRender> plan_streamed(img::Size source, const Edit& edit,
                                                          std::optional<std::uint32_t> longEdge,
                                                          const std::optional<RetouchMask>& mask);

// Reads every source row (the last band's rows and any after them), develops, writes every output
// row; the first error of either side ends it.
[[nodiscard]] Result<void> develop_streamed(const StreamedRender& plan, RowSource& in, RowTarget& out);

// A JPEG file rendered and encoded as JPEG bytes in one stream.
struct StreamedJpeg {
  std::vector<std::uint8_t> bytes;
  img::Size size;
};
// The bytes of encode_jpeg(render_develop(decode_image_file(path), edit, longEdge, mask), quality)
// and the rendered size, band by band; none when that chain cannot be streamed (not a colour
// JPEG by its content, a turned one, settings plan_streamed refuses, a size the encoder refuses,
// or the file cannot be opened), and the caller then takes the whole-image way, which meets the
// same errors there. An error only from the stream's own rows.
[[nodiscard]] std::optional<Result<StreamedJpeg>> develop_jpeg_file_streamed(const std::string& path,
                                                                           const Edit& edit,
                                                                           std::optional<std::uint32_t> longEdge,
                                                                           const std::optional<RetouchMask>& mask,
                                                                           std::uint8_t quality);

}  // namespace qx
