// fuzz-libs: qx_develop
// Any settings, NaN and infinities included, on a small image: the render gives an RGB image
// of at least 1 x 1 whose size follows the crop geometry, and the eight-lane rows give the
// bytes of the one-pixel rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "develop/render.hpp"
#include "develop/rows.hpp"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size, pos = 0;
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
  float f32() {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::uint32_t w = 1 + in.byte() % 40, h = 1 + in.byte() % 40;
  const std::uint8_t flags = in.byte();
  qx::Edit e;
  for (float* f : {&e.exposure, &e.contrast, &e.highlights, &e.shadows, &e.whites, &e.blacks, &e.temp, &e.tint,
                   &e.vibrance, &e.saturation, &e.clarity, &e.vignette, &e.skin, &e.eyeBags, &e.teeth, &e.eyes,
                   &e.angle})
    *f = (flags & 0x10) ? in.f32() : float(std::int8_t(in.byte()));  // raw bits or a slider-like value
  e.grayscale = flags & 1;
  if (flags & 2) e.aspect = in.f32();
  std::optional<std::uint32_t> longEdge;
  if (flags & 4) longEdge = in.byte();
  qx::img::Image src = qx::img::make_image(w, h, qx::img::PixelFormat::Rgb);
  for (auto& b : src.pixels) b = in.byte();
  std::optional<qx::RetouchMask> mask;
  if (flags & 8) mask = qx::RetouchMask{src, std::abs(in.f32())};

  const qx::img::Image out = qx::render_develop(src, e, longEdge, mask);
  const qx::CropGeometry g = qx::crop_geometry(w, h, e.angle, e.aspect, longEdge);
  if (out.format != qx::img::PixelFormat::Rgb || out.width != g.outW || out.height != g.outH ||
      out.pixels.size() != std::size_t(g.outW) * g.outH * 3 || g.outW == 0 || g.outH == 0)
    std::abort();

  qx::RenderContext ctx;
  const qx::PixelView view{w, h, src.stride(), src.pixels.data(), 3};
  ctx.src = ctx.blur = view;
  if (flags & 8) ctx.retouch = qx::RetouchViews{view, view, view};
  ctx.geo = g;
  ctx.params = qx::develop_params(e);
  std::vector<std::uint8_t> lanes(std::size_t(g.outW) * 3), plain(lanes.size());
  for (std::uint32_t y = 0; y < g.outH; ++y) {
    qx::develop_rows(ctx, y, lanes.data());
    qx::develop_rows_scalar(ctx, y, plain.data());
    if (lanes != plain) std::abort();
  }
  return 0;
}
