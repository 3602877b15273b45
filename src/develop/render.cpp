/*
 * Prepares everything the row code reads, then has it fill the output image. The settings give
 * geometry, constants and tables first; a neutral edit at full size ends there with the source's
 * own pixels. Otherwise the context receives views of the source or a smaller copy, plus blur and
 * retouch copies when the edit uses them. Views hold bare pointers, so the images behind them must
 * outlive the row pass.
 */
#include "develop/render.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/open_photo.hpp"
#include "develop/rows.hpp"

namespace qx {

std::optional<RetouchMask> load_mask(const Photo& photo) {
  if (!photo.mask || !photo.faces) return std::nullopt;
  float faceWidth = 0;
  for (const Face& f : *photo.faces)
    if (!f.landmarks.empty()) faceWidth = std::max(faceWidth, f.w);
  // Still 0 when no face has landmarks; a NaN width never gets in, since std::max keeps its first
  // argument then.
  if (!(faceWidth > 0.0f)) return std::nullopt;
  auto decoded = decode_image_file_by_extension(*photo.mask);
  if (!decoded) return std::nullopt;
  return RetouchMask{img::to_rgb(std::move(*decoded)), faceWidth};
}

namespace {

// RGB and RGBA are sampled as they are (alpha is never read); grey images are widened.
bool has_colour(const img::Image& im) {
  return im.format == img::PixelFormat::Rgb || im.format == img::PixelFormat::Rgba;
}
img::Image coloured(img::Image im) { return has_colour(im) ? std::move(im) : img::to_rgb(std::move(im)); }

PixelView view_of(const img::Image& im) {
  return {im.width, im.height, im.stride(), im.pixels.data(), im.channels()};
}

img::Size scaled_down(std::uint32_t w, std::uint32_t h, float factor) {
  return {std::max<std::uint32_t>(round_to_u32(float(w) / factor), 1),
          std::max<std::uint32_t>(round_to_u32(float(h) / factor), 1)};
}

struct RetouchImages {
  img::Image face, coarse, mask;
};

}  // namespace

// The image views stay unset here; the caller must fill src, and blur when clarity is not 0,
// before any row runs.
RenderContext settings_context(std::uint32_t W, std::uint32_t H, const Edit& edit,
                               std::optional<std::uint32_t> longEdge) {
  RenderContext ctx;
  ctx.geo = crop_geometry(W, H, edit.angle, edit.aspect, longEdge);
  ctx.params = develop_params(edit);
  ctx.graded = graded_table(ctx.params);
  ctx.axis = axis_plan(ctx.geo, W, H);
  return ctx;
}

bool renders_source(const RenderContext& ctx, std::uint32_t W, std::uint32_t H, const Edit& edit) {
  const bool ownAspect = !edit.aspect || !(*edit.aspect > 0.05f);
  return is_identity(ctx.params) && edit.angle == 0.0f && ownAspect && ctx.geo.outW == W && ctx.geo.outH == H;
}

bool reduces_source(const RenderContext& ctx) { return ctx.geo.scale <= 0.5f; }

// Negative sliders build nothing, as the retouch steps act only where their amount is above 0.
bool needs_retouch(const Edit& edit, const std::optional<RetouchMask>& mask) {
  return mask && (edit.skin > 0.0f || edit.eyeBags > 0.0f || edit.teeth > 0.0f || edit.eyes > 0.0f);
}

img::Image render_develop(const img::Image& source, const Edit& edit, std::optional<std::uint32_t> longEdge,
                          const std::optional<RetouchMask>& mask) {
  if (source.width == 0 || source.height == 0) return img::make_image(1, 1, img::PixelFormat::Rgb);
  const std::uint32_t W = source.width, H = source.height;

  RenderContext ctx = settings_context(W, H, edit, longEdge);
  if (renders_source(ctx, W, H, edit)) return img::to_rgb(source);

  // A strong reduction reads an area-averaged copy at the output's scale instead of 2x2 taps
  // of the full image, which would alias; positions are fractions, so the geometry holds.
  img::Image copy;
  const img::Image* sampled = &source;
  if (reduces_source(ctx)) {
    const std::uint32_t rw = std::max<std::uint32_t>(round_to_u32(float(W) * ctx.geo.scale), 1);
    const std::uint32_t rh = std::max<std::uint32_t>(round_to_u32(float(H) * ctx.geo.scale), 1);
    copy = coloured(img::reduce_area(source, rw, rh));
    sampled = &copy;
    // The first plan was made for W x H, and the rows ignore a plan whose size differs from the
    // sampled view's.
    ctx.axis = axis_plan(ctx.geo, copy.width, copy.height);
  } else if (!has_colour(source)) {
    copy = img::to_rgb(source);
    sampled = &copy;
  }
  ctx.src = view_of(*sampled);

  // Only clarity reads the blur copy.
  img::Image blur;
  if (ctx.params.clarity != 0.0f) {
    blur = coloured(img::fit_triangle(source, 64, 64));
    ctx.blur = view_of(blur);
  }

  RetouchImages retouch;
  if (needs_retouch(edit, mask)) {
    // With a long side of 4000 and a face width of 0.2, 800 / 25 = 32 gives p = 5: the face copy's
    // long side is 4000 / 32 = 125, the coarse one's 4000 / 2^6.5, about 44. The floor of 1 keeps
    // p from going negative, so neither copy outgrows the source.
    const float p = std::log2(std::max(float(std::max(W, H)) * mask->faceWidth / 25.0f, 1.0f));
    const img::Size f = scaled_down(W, H, std::exp2(p)), c = scaled_down(W, H, std::exp2(p + 1.5f));
    retouch.face = coloured(img::resize_triangle(source, f.width, f.height));
    retouch.coarse = coloured(img::resize_triangle(source, c.width, c.height));
    retouch.mask = coloured(mask->image);
    // An empty mask leaves ctx.retouch unset, which turns the whole retouch stage off.
    if (retouch.mask.width > 0 && retouch.mask.height > 0)
      ctx.retouch = RetouchViews{view_of(retouch.face), view_of(retouch.coarse), view_of(retouch.mask)};
  }

  img::Image out = img::make_image_for_overwrite(ctx.geo.outW, ctx.geo.outH, img::PixelFormat::Rgb);
  develop_all_rows(ctx, out.pixels.data(), out.stride());
  return out;
}

}  // namespace qx
