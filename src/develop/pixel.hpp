#pragma once
// The develop colour chain: the per-pixel arithmetic of the render, in 32-bit floats.
// Settings are turned into constants once per render (DevelopParams); develop_pixel is then
// a pure function of one pixel's samples. Every operation order below is part of the result:
// the edited thumbnails are named after the settings and the page's preview repeats these
// formulas, so a reordered sum is a visible change. Built with -ffp-contract=off.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "records/records.hpp"

namespace qx {

struct Rgbf {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const Rgbf&, const Rgbf&) = default;
};

using Rgb8 = std::array<std::uint8_t, 3>;

// max(x, 0) that maps NaN to 0, as the chain's clamps do.
[[nodiscard]] inline float max0(float x) { return x > 0.0f ? x : 0.0f; }
[[nodiscard]] inline float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

// Gamma 2.2 decode and encode.
[[nodiscard]] inline float lin(float x) { return std::pow(max0(x), 2.2f); }
[[nodiscard]] inline float enc(float x) { return std::pow(max0(x), 0.454545438f); }

// Rec. 709 weights, summed left to right.
[[nodiscard]] inline float luma(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
[[nodiscard]] inline float luma(const Rgbf& c) { return luma(c.r, c.g, c.b); }

[[nodiscard]] inline float smoothstep(float e0, float e1, float x) {
  const float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

struct WhiteBalanceGains {
  float r = 1, g = 1, b = 1;
};

// Positive temp warms (more red, less blue); positive tint removes green.
[[nodiscard]] inline WhiteBalanceGains white_balance_gains(float temp, float tint) {
  return {1.0f + temp / 100.0f * 0.3f, 1.0f - tint / 100.0f * 0.25f, 1.0f - temp / 100.0f * 0.3f};
}

struct DevelopParams {
  float gainR = 1, gainG = 1, gainB = 1;
  float expGain = 1;
  float contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0;
  float vibrance = 0, saturation = 0, clarity = 0, vignette = 0;
  float skin = 0, eyeBags = 0, teeth = 0, eyes = 0;
  bool grayscale = false;
};

// Settings as the chain uses them: slider values over 100, never clamped.
[[nodiscard]] DevelopParams develop_params(const Edit& edit);

// The samples of one output pixel; colours in 0..1 as sample_bilinear returns them.
struct PixelSamples {
  Rgbf src;
  Rgbf blur;
  // The retouch samples are read only when `retouch` is set.
  bool retouch = false;
  Rgbf face;
  Rgbf coarse;
  Rgbf maskLeft;
  float maskRight = 0;
  // Offset of the pixel centre from the crop centre, as fractions of the output size.
  float du = 0, dv = 0;
};

// White balance and exposure in linear light: the chain's first stage.
[[nodiscard]] inline float graded(float x, float gain, float expGain) { return enc(lin(x) * gain * expGain); }
[[nodiscard]] inline Rgbf graded(const Rgbf& c, const DevelopParams& p) {
  return {graded(c.r, p.gainR, p.expGain), graded(c.g, p.gainG, p.expGain), graded(c.b, p.gainB, p.expGain)};
}

[[nodiscard]] inline std::uint8_t to_byte(float x) {
  return static_cast<std::uint8_t>(std::floor(clamp01(x) * 255.0f + 0.5f));
}

namespace develop_detail {

inline void retouch(Rgbf& c, const DevelopParams& p, const PixelSamples& s) {
  const Rgbf face = graded(s.face, p);
  {  // skin smoothing: pull skin-coloured pixels towards the face-scale copy, sparing edges
    const float cr = 0.5f * c.r - 0.4187f * c.g - 0.0813f * c.b;
    const float cb = -0.1687f * c.r - 0.3313f * c.g + 0.5f * c.b;
    const float prob = smoothstep(0.005f, 0.04f, cr) * (1.0f - smoothstep(0.0f, 0.05f, cb));
    const float amount = prob * p.skin * s.maskLeft.r;
    if (amount > 0.0f) {
      const Rgbf d{c.r - face.r, c.g - face.g, c.b - face.b};
      const float keep = 1.0f - smoothstep(0.06f, 0.16f, std::fabs(luma(d)));
      const float k = 0.9f * amount * keep;
      c = {c.r - k * d.r, c.g - k * d.g, c.b - k * d.b};
    }
  }
  {  // under-eye lift towards the coarse copy's brightness
    const float amount = p.eyeBags * s.maskLeft.g;
    if (amount > 0.0f) {
      const float y = luma(c);
      const float lift = max0(luma(graded(s.coarse, p)) - y) * amount * 1.1f;
      const float k = 0.15f * amount;
      const float grey = y + lift;
      auto one = [&](float v) { return (v + lift) + k * (grey - (v + lift)); };
      c = {one(c.r), one(c.g), one(c.b)};
    }
  }
  {  // teeth whitening of the brighter tones
    const float y = luma(c);
    const float amount = smoothstep(0.25f, 0.45f, y) * p.teeth * s.maskLeft.b;
    if (amount > 0.0f) {
      const float k = 0.7f * amount;
      const float target = 1.06f * y;
      c = {c.r + k * (target - c.r), c.g + k * (target - c.g), c.b + k * (target - c.b)};
    }
  }
  {  // eyes: sharpen against the face-scale copy and brighten a little
    const float amount = p.eyes * s.maskRight;
    if (amount > 0.0f) {
      auto one = [&](float v, float f) { return v + amount * (0.6f * (v - f) + 0.03f); };
      c = {one(c.r, face.r), one(c.g, face.g), one(c.b, face.b)};
    }
  }
}

}  // namespace develop_detail

[[nodiscard]] inline Rgb8 develop_pixel(const DevelopParams& p, const PixelSamples& s) {
  Rgbf c = graded(s.src, p);
  if (s.retouch) develop_detail::retouch(c, p, s);
  if (p.clarity != 0.0f) {
    const float y = clamp01(luma(c));
    const float yb = clamp01(luma(graded(s.blur, p)));
    const float t = 2.0f * y - 1.0f;
    const float delta = p.clarity * (y - yb) * 1.2f * (1.0f - t * t);
    c = {c.r + delta, c.g + delta, c.b + delta};
  }
  {
    const float y = clamp01(luma(c));
    const float d = 0.25f * p.highlights * smoothstep(0.4f, 1.0f, y) +
                    0.25f * p.shadows * (1.0f - smoothstep(0.0f, 0.6f, y)) +
                    0.15f * p.whites * smoothstep(0.7f, 1.0f, y) +
                    0.12f * p.blacks * (1.0f - smoothstep(0.0f, 0.3f, y));
    const float k = 1.0f + 0.5f * p.contrast;
    auto one = [&](float v) { return (v + d - 0.5f) * k + 0.5f; };
    c = {one(c.r), one(c.g), one(c.b)};
  }
  {
    const float y = luma(c);
    if (p.grayscale) {
      c = {y, y, y};
    } else {
      const float hi = std::max(std::max(c.r, c.g), c.b);
      const float lo = std::min(std::min(c.r, c.g), c.b);
      const float s01 = clamp01(hi - lo);
      const float f = (1.0f + p.vibrance * (1.0f - s01)) * (1.0f + p.saturation);
      c = {y + (c.r - y) * f, y + (c.g - y) * f, y + (c.b - y) * f};
    }
  }
  if (p.vignette != 0.0f) {
    const float rho = std::sqrt(s.du * s.du + s.dv * s.dv) * 1.41421354f;
    const float m = 1.0f + 0.7f * p.vignette * smoothstep(0.35f, 1.0f, rho);
    c = {c.r * m, c.g * m, c.b * m};
  }
  return {to_byte(c.r), to_byte(c.g), to_byte(c.b)};
}

}  // namespace qx
