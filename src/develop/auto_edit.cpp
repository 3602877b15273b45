/*
 * Estimates develop settings from a copy of a photo's preview reduced to fit 256 x 256.
 * auto_edit_photo decodes the preview, the copy is made, and the estimates run in a fixed order:
 * white balance gives the gains used to measure exposure, and gains and exposure together shape
 * the luminance used for tone. Each stage thus measures the picture as the earlier corrections
 * leave it. Retouch amounts depend on the face boxes alone, and nothing is kept between calls.
 */
#include "develop/auto_edit.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/open_photo.hpp"
#include "develop/geometry.hpp"

namespace qx {

// Each channel is graded before the luma is taken. The exposure estimate passes m = 1; the tone
// estimate passes 2 to the power of the exposure.
std::vector<float> luminance_from_linear(std::span<const Rgbf> px, float gR, float gG, float gB, float m) {
  std::vector<float> out;
  out.reserve(px.size());
  for (const Rgbf& p : px) out.push_back(luma(graded(p.r, gR, m), graded(p.g, gG, m), graded(p.b, gB, m)));
  return out;
}

WhiteBalance estimate_white_balance(const WorkingImage& img) {
  double sw = 0, sr = 0, sg = 0, sb = 0;
  for (const Rgbf& p : img.px) {
    const float y = luma(p);
    // The negated test also drops NaN, and the lower bound keeps the division by y away from zero.
    if (!(y >= 0.2f && y < 0.9f)) continue;
    const float chroma = (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b})) / y;
    if (!(chroma < 0.25f)) continue;
    // The weight falls from 1 for pure grey to 0 at the chroma limit; a chroma of 0.1 weighs 0.6.
    const float w = 1.0f - 4.0f * chroma;
    sw += w;
    sr += double(w) * double(std::pow(p.r, 2.2f));
    sg += double(w) * double(std::pow(p.g, 2.2f));
    sb += double(w) * double(std::pow(p.b, 2.2f));
  }
  WhiteBalance wb;
  // The weights must add up to more than 4% of the pixel count. An empty image compares 0 with 0
  // and also leaves here, before any division.
  if (!(sw > 0.04 * double(img.px.size()))) return wb;
  const float R = float(sr), G = float(sg), B = float(sb);
  // The sums need no division by sw, as only their ratios matter. With R 0.9 and B 1.1, h is 0.2 /
  // 0.6 = 0.33 and temp rounds to 17.
  const float h = std::clamp((B - R) / ((B + R) * 0.3f), -0.5f, 0.5f);
  wb.temp = std::round(std::clamp(h * 100.0f * 0.5f, -20.0f, 20.0f));
  // Green is compared with the mean of red and blue after h has evened them out. With the same
  // values and G = 1 that mean is 0.99, so q is 0.04 and tint is 2.
  const float q = 4.0f * (1.0f - 0.5f * ((1.0f - 0.3f * h) * B + (1.0f + 0.3f * h) * R) / G);
  wb.tint = std::round(std::clamp(std::clamp(q, -0.5f, 0.5f) * 100.0f * 0.5f, -12.0f, 12.0f));
  return wb;
}

float estimate_exposure(const WorkingImage& img, const WhiteBalanceGains& g, const std::vector<Face>& faces) {
  if (img.px.empty()) return 0.0f;
  const std::vector<float> lum = luminance_from_linear(img.px, g.r, g.g, g.b, 1.0f);
  const std::uint32_t wi = img.width, hi = img.height;
  const float fw = float(wi), fh = float(hi);
  std::vector<float> list;
  list.reserve(lum.size() * 2);
  for (std::uint32_t row = 0; row < hi; ++row) {
    const float fy = float(row) / fh;
    const bool midRow = fy >= 0.15f && fy < 0.85f;
    for (std::uint32_t col = 0; col < wi; ++col) {
      const float v = lum[std::size_t(row) * wi + col];
      list.push_back(v);
      const float fx = float(col) / fw;
      if (midRow && fx >= 0.2f && fx < 0.8f) list.push_back(v);  // the centre counts twice
    }
  }
  std::sort(list.begin(), list.end());
  const float median = list[list.size() / 2];
  const float p97 = list[97 * (list.size() - 1) / 100];

  float sum = 0, count = 0;
  for (const Face& f : faces) {
    if (!(f.w >= 0.05f && f.score >= 0.5f)) continue;
    // Samples the middle half of the box's width and 30% to 80% of its height. For x 0.4, w 0.2
    // and 256 columns this is 115 up to, but not including, 140. Negative edges become 0 and min
    // keeps the others inside the image.
    const std::uint32_t x0 = trunc_to_u32((f.x + 0.25f * f.w) * fw);
    const std::uint32_t x1 = std::min(wi, trunc_to_u32((f.x + 0.75f * f.w) * fw));
    const std::uint32_t y0 = trunc_to_u32((f.y + 0.3f * f.h) * fh);
    const std::uint32_t y1 = std::min(hi, trunc_to_u32((f.y + 0.8f * f.h) * fh));
    if (!(y0 < y1 && x0 < x1)) continue;
    for (std::uint32_t r = y0; r < y1; ++r)
      for (std::uint32_t c = x0; c < x1; ++c) {
        sum += lum[std::size_t(r) * wi + c];
        count += 1.0f;
      }
  }
  float v, k;
  // Faces are used only with at least 12 sampled pixels. The 0.02 floors prevent division by zero
  // in a black picture.
  if (count >= 12.0f) {
    v = 0.58f / std::max(sum / count, 0.02f);
    k = 0.7f;
  } else {
    v = 0.42f / std::max(median, 0.02f);
    k = 0.6f;
  }
  float ev = std::log2(v) * 2.2f * k;
  // Only brightening is limited, so that the bright end stays near 0.96: a p97 of 0.8 allows at
  // most about 0.58 stops, and one above 0.96 allows none.
  if (ev > 0.0f) ev = std::min(ev, std::max(0.0f, std::log2(0.96f / std::max(p97, 0.02f)) * 2.2f));
  ev = std::clamp(ev, -1.0f, 1.0f);
  return std::fabs(ev) < 0.12f ? 0.0f : std::round(ev * 100.0f) / 100.0f;
}

void estimate_tone(const WorkingImage& img, const WhiteBalanceGains& g, float exposure, Edit& out) {
  if (img.px.empty()) return;
  std::vector<float> t = luminance_from_linear(img.px, g.r, g.g, g.b, std::exp2(exposure));
  const float n = float(t.size());
  float hiCount = 0, loCount = 0, sum = 0;
  for (float v : t) {
    if (v > 0.95f) hiCount += 1;
    if (v < 0.08f) loCount += 1;
    sum += v;
  }
  const float mean = sum / n;
  float sq = 0;
  for (float v : t) sq += (v - mean) * (v - mean);
  const float sd = std::sqrt(sq / n);
  const float shareHi = hiCount / n, shareLo = loCount / n;
  std::sort(t.begin(), t.end());
  const float last = float(t.size() - 1);
  const float p99 = t[trunc_to_u32(0.99f * last)];
  const float p1 = t[trunc_to_u32(0.01f * last)];

  // If 5% of the pixels lie above 0.95, highlights become -15.
  out.highlights = -std::round(std::min(40.0f, shareHi * 300.0f));
  out.shadows = std::round(std::min(30.0f, shareLo * 200.0f));
  const float a = std::max(-20.0f, (0.96f - p99) * 120.0f);
  out.whites = a > 20.0f ? 20.0f : std::round(a);
  // A flat picture gains contrast and a harsh one loses it: a deviation of 0.18 gives 6, within
  // -15 to 20.
  const float b = std::max(-15.0f, (0.22f - sd) * 150.0f);
  out.contrast = b > 20.0f ? 20.0f : std::round(b);
  // Blacks start at about -9 just above the 0.06 threshold and reach -30 at a p1 of 0.13.
  out.blacks = p1 > 0.06f ? -std::round(std::min(30.0f, std::max(0.0f, (p1 - 0.03f) * 300.0f))) : 0.0f;
}

void retouch_defaults(const std::vector<Face>& faces, Edit& out) {
  // One qualifying face is enough. The width limit is stricter than the 0.05 used for exposure.
  const bool big = std::any_of(faces.begin(), faces.end(), [](const Face& f) { return f.w >= 0.08f && f.score >= 0.5f; });
  out.skin = big ? 35.0f : 0.0f;
  out.eyeBags = big ? 35.0f : 0.0f;
  out.teeth = big ? 25.0f : 0.0f;
  out.eyes = big ? 15.0f : 0.0f;
}

Edit estimate_auto_settings(const WorkingImage& img, const std::vector<Face>& faces) {
  Edit e;
  e.vibrance = 10;
  e.auto_ = true;
  const WhiteBalance wb = estimate_white_balance(img);
  e.temp = wb.temp;
  e.tint = wb.tint;
  // The gains come from the rounded values, so later stages measure what the stored settings will
  // give.
  const WhiteBalanceGains g = white_balance_gains(wb.temp, wb.tint);
  e.exposure = estimate_exposure(img, g, faces);
  estimate_tone(img, g, e.exposure, e);
  retouch_defaults(faces, e);
  return e;
}

WorkingImage working_image_from_rgb(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                    const std::uint8_t* rgb) {
  WorkingImage img{width, height, {}};
  img.px.reserve(std::size_t(width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // stride is in bytes and may exceed three times the width; padding is skipped.
    const std::uint8_t* row = rgb + y * stride;
    for (std::uint32_t x = 0; x < width; ++x)
      img.px.push_back({row[x * 3] / 255.0f, row[x * 3 + 1] / 255.0f, row[x * 3 + 2] / 255.0f});
  }
  return img;
}

WorkingImage working_image(const img::Image& preview) {
  const img::Image rgb = img::to_rgb(img::fit_triangle(preview, 256, 256));
  return working_image_from_rgb(rgb.width, rgb.height, rgb.stride(), rgb.pixels.data());
}

Edit estimate_auto_settings(const img::Image& preview, const std::vector<Face>& faces) {
  return estimate_auto_settings(working_image(preview), faces);
}

std::optional<std::pair<std::string, Edit>> auto_edit_photo(const Photo& photo) {
  if (!photo.preview) return std::nullopt;
  auto decoded = decode_image_file_by_extension(*photo.preview);
  if (!decoded) return std::nullopt;
  // A photo without face data is treated as having no faces: exposure then uses the median and
  // retouching stays at 0.
  return std::pair{photo.id, estimate_auto_settings(*decoded, photo.faces.value_or(std::vector<Face>{}))};
}

}  // namespace qx
