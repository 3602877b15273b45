#include "develop/rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace qx {

void develop_rows_scalar(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out) {
  const CropGeometry& g = ctx.geo;
  PixelSamples s;
  s.dv = output_offset(y, g.outH);
  s.retouch = ctx.retouch.has_value();
  for (std::uint32_t x = 0; x < g.outW; ++x) {
    const SourcePoint p = source_point(g, output_offset(x, g.outW), s.dv);
    s.du = p.du;
    s.src = sample_bilinear(ctx.src, p.sx, p.sy);
    if (ctx.params.clarity != 0.0f) s.blur = sample_bilinear(ctx.blur, p.sx, p.sy);
    if (s.retouch) {
      s.face = sample_bilinear(ctx.retouch->face, p.sx, p.sy);
      s.coarse = sample_bilinear(ctx.retouch->coarse, p.sx, p.sy);
      s.maskLeft = sample_bilinear(ctx.retouch->mask, p.sx * 0.5f, p.sy);
      s.maskRight = sample_bilinear(ctx.retouch->mask, p.sx * 0.5f + 0.5f, p.sy).r;
    }
    const Rgb8 px = develop_pixel(ctx.params, s);
    out[x * 3] = px[0];
    out[x * 3 + 1] = px[1];
    out[x * 3 + 2] = px[2];
  }
}

namespace {

typedef std::int32_t I8 __attribute__((vector_size(32)));

// sample_bilinear for eight finite positions: the same operations lane by lane.
RgbT<F8> sample_bilinear8(const PixelView& img, F8 u, F8 v) {
  const float wm = static_cast<float>(img.width - 1), hm = static_cast<float>(img.height - 1);
  auto clamp = [](F8 x, float hi) {
    return lanes::select(x < 0.0f, F8{}, lanes::select(hi < x, lanes::splat<F8>(hi), x));
  };
  const F8 fx = clamp(u * static_cast<float>(img.width) - 0.5f, wm);
  const F8 fy = clamp(v * static_cast<float>(img.height) - 0.5f, hm);
  const I8 ix = __builtin_convertvector(fx, I8), iy = __builtin_convertvector(fy, I8);
  const F8 tx = fx - __builtin_convertvector(ix, F8), ty = fy - __builtin_convertvector(iy, F8);
  const F8 sx = 1.0f - tx, sy = 1.0f - ty;
  RgbT<F8> p00, p10, p01, p11;
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t x0 = std::uint32_t(ix[i]), y0 = std::uint32_t(iy[i]);
    const std::uint32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const std::uint8_t* r0 = img.data + y0 * img.stride;
    const std::uint8_t* r1 = img.data + y1 * img.stride;
    const std::uint8_t *a = r0 + x0 * img.step, *b = r0 + x1 * img.step, *c = r1 + x0 * img.step,
                       *d = r1 + x1 * img.step;
    p00.r[i] = a[0], p00.g[i] = a[1], p00.b[i] = a[2];
    p10.r[i] = b[0], p10.g[i] = b[1], p10.b[i] = b[2];
    p01.r[i] = c[0], p01.g[i] = c[1], p01.b[i] = c[2];
    p11.r[i] = d[0], p11.g[i] = d[1], p11.b[i] = d[2];
  }
  auto ch = [&](F8 q00, F8 q10, F8 q01, F8 q11) { return ((q00 * sx + q10 * tx) * sy + (q01 * sx + q11 * tx) * ty) / 255.0f; };
  return {ch(p00.r, p10.r, p01.r, p11.r), ch(p00.g, p10.g, p01.g, p11.g), ch(p00.b, p10.b, p01.b, p11.b)};
}

bool finite_geometry(const CropGeometry& g) {
  return std::isfinite(g.cw) && std::isfinite(g.ch) && std::isfinite(g.cosT) && std::isfinite(g.sinT);
}

}  // namespace

// Optimised GCC builds carry an AVX2 version too, chosen at load time where the processor
// has it. Everything is inlined into each version (flatten), so no vector crosses a call
// between code built for different targets; the operations are the same IEEE ones either
// way, so the bytes do not depend on the machine. Without optimisation nothing would be
// inlined, and clang refuses the combination: those builds keep the one plain version.
#if defined(__OPTIMIZE__) && !defined(__clang__)
#define QX_ROW_TARGETS __attribute__((target_clones("avx2", "default"), flatten))
#else
#define QX_ROW_TARGETS
#endif
static QX_ROW_TARGETS void row_lanes(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out) {
  const CropGeometry& g = ctx.geo;
  PixelSamplesT<F8> s;
  const float dv = output_offset(y, g.outH);
  s.dv = lanes::splat<F8>(dv);
  s.retouch = ctx.retouch.has_value();
  const I8 step{0, 1, 2, 3, 4, 5, 6, 7};
  std::uint8_t tail[24];
  for (std::uint32_t x = 0; x < g.outW; x += 8) {
    const F8 xf = __builtin_convertvector(step + std::int32_t(x), F8);
    s.du = (xf + 0.5f) / static_cast<float>(g.outW) - 0.5f;
    const F8 dx = s.du * g.cw;
    const float dy = dv * g.ch;
    const F8 sx = (g.halfW + dx * g.cosT - dy * g.sinT) / g.srcW;
    const F8 sy = (g.halfH + dx * g.sinT + dy * g.cosT) / g.srcH;
    s.src = sample_bilinear8(ctx.src, sx, sy);
    if (ctx.params.clarity != 0.0f) s.blur = sample_bilinear8(ctx.blur, sx, sy);
    if (s.retouch) {
      s.face = sample_bilinear8(ctx.retouch->face, sx, sy);
      s.coarse = sample_bilinear8(ctx.retouch->coarse, sx, sy);
      s.maskLeft = sample_bilinear8(ctx.retouch->mask, sx * 0.5f, sy);
      s.maskRight = sample_bilinear8(ctx.retouch->mask, sx * 0.5f + 0.5f, sy).r;
    }
    if (x + 8 <= g.outW) {
      develop_pixels8(ctx.params, s, out + std::size_t(x) * 3);
    } else {
      develop_pixels8(ctx.params, s, tail);
      std::copy(tail, tail + (g.outW - x) * 3, out + std::size_t(x) * 3);
    }
  }
}

void develop_rows(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out) {
  if (finite_geometry(ctx.geo))
    row_lanes(ctx, y, out);
  else
    develop_rows_scalar(ctx, y, out);
}

void develop_all_rows(const RenderContext& ctx, std::uint8_t* out, std::size_t stride) {
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, ctx.geo.outH), [&](const auto& r) {
      for (std::uint32_t y = r.begin(); y != r.end(); ++y) develop_rows(ctx, y, out + y * stride);
    });
  });
}

bool is_identity(const DevelopParams& p) {
  return p.gainR == 1.0f && p.gainG == 1.0f && p.gainB == 1.0f && p.expGain == 1.0f && p.contrast == 0.0f &&
         p.highlights == 0.0f && p.shadows == 0.0f && p.whites == 0.0f && p.blacks == 0.0f &&
         p.vibrance == 0.0f && p.saturation == 0.0f && p.clarity == 0.0f && p.vignette == 0.0f &&
         p.skin == 0.0f && p.eyeBags == 0.0f && p.teeth == 0.0f && p.eyes == 0.0f && !p.grayscale;
}

}  // namespace qx
