#pragma once
// The pixel pass of the develop render over plain pixel views: a read-only context built
// once per render, then one pure function per output row.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "develop/geometry.hpp"
#include "develop/pixel.hpp"

namespace qx {

struct RetouchViews {
  PixelView face;    // the source scaled so the widest face is about 25 pixels wide
  PixelView coarse;  // 2^1.5 times smaller again
  PixelView mask;    // two halves side by side, each covering the whole photo
};

// Where the pixels of an unrotated render sample the source: with no turn, a column's source
// position is the same in every row and a row's in every column, so both are worked out once
// per render, by the very operations the rows would use.
struct AxisPlan;

// The plan for this geometry over a source of width x height; none when the render turns.
[[nodiscard]] std::shared_ptr<const AxisPlan> axis_plan(const CropGeometry& g, std::uint32_t width,
                                                        std::uint32_t height);

struct RenderContext {
  PixelView src;
  PixelView blur;  // at most 64 pixels on its long side
  std::optional<RetouchViews> retouch;
  CropGeometry geo;
  DevelopParams params;
  // graded_table(params), when set: source samples at pixel centres skip the powers.
  std::optional<GradedTable> graded;
  // axis_plan(geo, src.width, src.height), when set (with graded) and made for this view's
  // size and geometry: the rows read it instead of working out each pixel's position.
  std::shared_ptr<const AxisPlan> axis;
};

// The samples of output pixel x in the row at offset dv from the centre (output_offset).
[[nodiscard]] PixelSamples pixel_samples(const RenderContext& ctx, std::uint32_t x, float dv);

// Output row y: geo.outW RGB triples into `out`, eight pixels at a time.
void develop_rows(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out);
// The same row one pixel at a time; gives the same bytes.
void develop_rows_scalar(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out);
// The same row on the chosen eight-lane build (AVX2 only where has_avx2(), else the plain one);
// same bytes again.
void develop_rows_lanes(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out, bool avx2);
// True when this build carries the AVX2 rows (optimised GCC builds) and the processor runs
// them; develop_rows then uses them.
[[nodiscard]] bool has_avx2();

// All rows into an RGB buffer whose rows are `stride` bytes apart, split across the task
// arena of the calling thread; the split is isolated so that a thread waiting for its rows
// never takes up another photo's work meanwhile.
void develop_all_rows(const RenderContext& ctx, std::uint8_t* out, std::size_t stride);

// True when the settings leave every byte as it is: white balance and exposure neutral,
// every other setting 0 and no grayscale.
[[nodiscard]] bool is_identity(const DevelopParams& p);

}  // namespace qx
