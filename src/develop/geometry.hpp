#pragma once
// Crop and straightening geometry of the develop render, and bilinear sampling of an RGBA
// buffer. Pure functions on sizes and pixels, 32-bit floats throughout.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "develop/pixel.hpp"

namespace qx {

// Rounds half away from zero and converts to u32 with saturation (NaN gives 0).
[[nodiscard]] inline std::uint32_t round_to_u32(float x) {
  const float r = std::round(x);
  if (!(r > 0.0f)) return 0;
  if (r >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(r);
}

// Truncates towards zero and converts to u32 with saturation (NaN gives 0).
[[nodiscard]] inline std::uint32_t trunc_to_u32(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(x);
}

struct CropGeometry {
  float cw = 0, ch = 0;        // crop size in source pixels
  float cosT = 1, sinT = 0;    // of the signed angle
  float halfW = 0, halfH = 0;  // source centre
  float srcW = 0, srcH = 0;
  float scale = 1;             // output pixels per source pixel, at most 1
  std::uint32_t outW = 1, outH = 1;
};

// The largest rectangle of the crop's aspect, rotated by `angle` degrees about the image
// centre, that fits inside W x H; then scaled down so its long edge fits `longEdge`.
[[nodiscard]] inline CropGeometry crop_geometry(std::uint32_t W, std::uint32_t H, float angle,
                                                std::optional<float> aspect,
                                                std::optional<std::uint32_t> longEdge) {
  CropGeometry g;
  g.srcW = static_cast<float>(W);
  g.srcH = static_cast<float>(H);
  g.halfW = g.srcW / 2.0f;
  g.halfH = g.srcH / 2.0f;
  // NaN and tiny aspects fall back to the image's own.
  const float a = (aspect && *aspect > 0.05f) ? *aspect : g.srcW / g.srcH;
  const float theta = angle * 0.017453292f;
  g.cosT = std::cos(theta);
  g.sinT = std::sin(theta);
  const float c = std::fabs(g.cosT), s = std::fabs(g.sinT);
  // fmin ignores a NaN side, as the render must still give a picture.
  g.ch = std::fmin(g.srcW / (a * c + s), g.srcH / (a * s + c));
  g.cw = g.ch * a;
  if (longEdge) g.scale = std::fmin(static_cast<float>(*longEdge) / std::fmax(g.cw, g.ch), 1.0f);
  g.outW = std::max<std::uint32_t>(round_to_u32(g.cw * g.scale), 1);
  g.outH = std::max<std::uint32_t>(round_to_u32(g.ch * g.scale), 1);
  return g;
}

// Where output pixel (x, y) samples the source, as fractions of the source size, and its
// offset from the crop centre as fractions of the output size.
struct SourcePoint {
  float sx = 0, sy = 0;
  float du = 0, dv = 0;
};

[[nodiscard]] inline float output_offset(std::uint32_t i, std::uint32_t n) {
  return (static_cast<float>(i) + 0.5f) / static_cast<float>(n) - 0.5f;
}

[[nodiscard]] inline SourcePoint source_point(const CropGeometry& g, float du, float dv) {
  const float dx = du * g.cw, dy = dv * g.ch;
  return {(g.halfW + dx * g.cosT - dy * g.sinT) / g.srcW, (g.halfH + dx * g.sinT + dy * g.cosT) / g.srcH, du,
          dv};
}

// A read-only view of 8-bit RGB or RGBA pixels (`step` 3 or 4 bytes each), rows `stride`
// bytes apart. Alpha is never read, so either layout samples the same. A view may hold only the
// rows [row0, row0 + rows) of its image (a band of a streamed source), `data` pointing at row
// row0; samples must then fall inside those rows.
struct PixelView {
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t step = 4;
  std::uint32_t row0 = 0;
  std::uint32_t rows = 0;  // 0: all of them

  [[nodiscard]] const std::uint8_t* row(std::uint32_t y) const { return data + std::size_t(y - row0) * stride; }
  // One past the last byte held.
  [[nodiscard]] const std::uint8_t* end() const {
    return data + std::size_t((rows ? rows : height) - 1) * stride + std::size_t(width) * step;
  }
};

// Bilinear sample at (u, v), fractions of the width and height; edges repeat. Alpha is
// ignored. A sample at a pixel centre gives that pixel's bytes over 255 exactly.
[[nodiscard]] inline Rgbf sample_bilinear(const PixelView& img, float u, float v) {
  const float wm = static_cast<float>(img.width - 1), hm = static_cast<float>(img.height - 1);
  const float fx = std::clamp(u * static_cast<float>(img.width) - 0.5f, 0.0f, wm);
  const float fy = std::clamp(v * static_cast<float>(img.height) - 0.5f, 0.0f, hm);
  const float flx = std::floor(fx), fly = std::floor(fy);
  const std::uint32_t x0 = std::min(trunc_to_u32(flx), img.width - 1);
  const std::uint32_t y0 = std::min(trunc_to_u32(fly), img.height - 1);
  const std::uint32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
  const float tx = fx - flx, ty = fy - fly;
  const std::uint8_t* r0 = img.row(y0);
  const std::uint8_t* r1 = img.row(y1);
  const float sx = 1.0f - tx, sy = 1.0f - ty;
  auto ch = [&](int k) {
    const float p00 = r0[x0 * img.step + k], p10 = r0[x1 * img.step + k];
    const float p01 = r1[x0 * img.step + k], p11 = r1[x1 * img.step + k];
    return ((p00 * sx + p10 * tx) * sy + (p01 * sx + p11 * tx) * ty) / 255.0f;
  };
  return {ch(0), ch(1), ch(2)};
}

}  // namespace qx
