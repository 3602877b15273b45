#include "develop/rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace qx {

void develop_rows(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out) {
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
