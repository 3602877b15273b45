#pragma once
// The develop colour chain: the per-pixel arithmetic of the render, in 32-bit floats.
// Settings are turned into constants once per render (DevelopParams); develop_pixel is then
// a pure function of one pixel's samples. Every operation order below is part of the result:
// the edited thumbnails are named after the settings and the page's preview repeats these
// formulas, so a reordered sum is a visible change. Built with -ffp-contract=off.
//
// The chain is written once, over a lane type F: `float` for one pixel, `F8` for eight
// pixels at a time. Both run the same IEEE operations in the same order, and the powers come
// from glibc's vector library (libmvec) in every lane, so the eight-lane chain gives exactly
// the bytes of the one-pixel chain. Per-pixel skip conditions become per-lane selects.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "records/records.hpp"

namespace qx {

// Eight float lanes and their comparison masks (GCC vector extensions).
typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t M8 __attribute__((vector_size(32)));

namespace lanes {

template <class F>
using Mask = std::conditional_t<std::is_same_v<F, float>, bool, M8>;

template <class F>
[[nodiscard]] inline F splat(float v) {
  if constexpr (std::is_same_v<F, float>) {
    return v;
  } else {
    return F{} + v;
  }
}
[[nodiscard]] inline float select(bool m, float a, float b) { return m ? a : b; }
[[nodiscard]] inline F8 select(M8 m, F8 a, F8 b) { return m ? a : b; }

// max(x, 0) that maps NaN to 0, as the chain's clamps do.
template <class F>
[[nodiscard]] inline F max0(F x) {
  return select(x > 0.0f, x, F{});
}
template <class F>
[[nodiscard]] inline F clamp01(F x) {
  return select(x > 0.0f, select(x < 1.0f, x, splat<F>(1.0f)), F{});
}
// std::max and std::min, lane by lane.
template <class F>
[[nodiscard]] inline F vmax(F a, F b) {
  return select(a < b, b, a);
}
template <class F>
[[nodiscard]] inline F vmin(F a, F b) {
  return select(b < a, b, a);
}
[[nodiscard]] inline float vabs(float x) { return std::fabs(x); }
[[nodiscard]] inline F8 vabs(F8 x) { return (F8)((M8)x & 0x7fffffff); }
[[nodiscard]] inline float vsqrt(float x) { return std::sqrt(x); }
[[nodiscard]] inline F8 vsqrt(F8 x) {
  for (int i = 0; i < 8; ++i) x[i] = std::sqrt(x[i]);
  return x;
}

}  // namespace lanes

}  // namespace qx

// glibc's vector powf: four lanes for SSE4.1, eight for AVX2 with FMA. Its headers declare
// them only under -ffast-math, so they are declared here.
extern "C" __m128 _ZGVbN4vv_powf(__m128, __m128);
extern "C" __attribute__((target("avx2,fma"))) __m256 _ZGVdN8vv_powf(__m256, __m256);

namespace qx::lanes {

// Where the chain takes its powers. For the chain's two exponents the two variants below
// give the same bits for every input from the exponent's floor up to 64 for x^2.2 (whose
// inputs are samples, at most 1) and up to infinity for x^(1/2.2); checked over every float
// once, and by a sampled test on each build. Under the floors they part in 24 inputs, none
// of which gives as much as 0.008 of a byte step. So lin and enc send inputs under their
// floor (zero, negatives, NaN as well) to 0 without asking either, which also keeps those
// lanes out of the library's slow path for special inputs.
inline constexpr float kLinFloor = 0x1p-26f;  // for x^2.2: gives under 2^-57
inline constexpr float kEncFloor = 0x1p-33f;  // for x^(1/2.2): gives under 2^-15

// Four lanes at a time: runs on any x86-64 processor (glibc picks the SSE4.1 code where the
// processor has it, which every AVX2 processor does).
struct PowSse {
  [[nodiscard]] static float pow(float x, float e) { return _ZGVbN4vv_powf(_mm_set1_ps(x), _mm_set1_ps(e))[0]; }
  [[nodiscard]] static F8 pow(F8 x, float e) {
    const __m128 ee = _mm_set1_ps(e);
    const __m128 lo = _ZGVbN4vv_powf(__m128{x[0], x[1], x[2], x[3]}, ee);
    const __m128 hi = _ZGVbN4vv_powf(__m128{x[4], x[5], x[6], x[7]}, ee);
    return F8{lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
  }
};

// Eight lanes in one call; usable only inside code built for AVX2 and FMA.
struct PowAvx2 {
  [[nodiscard]] static float pow(float x, float e) { return PowSse::pow(x, e); }
  [[nodiscard, gnu::target("avx2,fma")]] static inline F8 pow(F8 x, float e) {
    return (F8)_ZGVdN8vv_powf((__m256)x, _mm256_set1_ps(e));
  }
};

// x^e for x of at least `floor`, else 0.
template <class P, class F>
[[nodiscard]] inline F floored_pow(F x, float e, float floor) {
  const Mask<F> use = x >= floor;
  return select(use, P::pow(select(use, x, splat<F>(1.0f)), e), F{});
}

}  // namespace qx::lanes

namespace qx {

template <class F>
struct RgbT {
  F r{}, g{}, b{};
};
using Rgbf = RgbT<float>;
inline bool operator==(const Rgbf& a, const Rgbf& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
using Rgb8 = std::array<std::uint8_t, 3>;

[[nodiscard]] inline float max0(float x) { return lanes::max0(x); }
[[nodiscard]] inline float clamp01(float x) { return lanes::clamp01(x); }

// Gamma 2.2 decode and encode. P is the power variant (see lanes::PowSse).
template <class P = lanes::PowSse, class F>
[[nodiscard]] inline F lin(F x) {
  return lanes::floored_pow<P>(x, 2.2f, lanes::kLinFloor);
}
template <class P = lanes::PowSse, class F>
[[nodiscard]] inline F enc(F x) {
  return lanes::floored_pow<P>(x, 0.454545438f, lanes::kEncFloor);
}

// Rec. 709 weights, summed left to right.
template <class F>
[[nodiscard]] inline F luma(F r, F g, F b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}
template <class F>
[[nodiscard]] inline F luma(const RgbT<F>& c) {
  return luma(c.r, c.g, c.b);
}

template <class F>
[[nodiscard]] inline F smoothstep(float e0, float e1, F x) {
  const F t = lanes::clamp01((x - e0) / (e1 - e0));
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

// The samples of one output pixel (or of eight); colours in 0..1 as sample_bilinear gives them.
template <class F>
struct PixelSamplesT {
  RgbT<F> src;
  RgbT<F> blur;
  // The retouch samples are read only when `retouch` is set.
  bool retouch = false;
  RgbT<F> face;
  RgbT<F> coarse;
  RgbT<F> maskLeft;
  F maskRight{};
  // Offset of the pixel centre from the crop centre, as fractions of the output size.
  F du{}, dv{};
};
using PixelSamples = PixelSamplesT<float>;

// White balance and exposure in linear light: the chain's first stage.
template <class P = lanes::PowSse, class F>
[[nodiscard]] inline F graded(F x, float gain, float expGain) {
  return enc<P>(lin<P>(x) * gain * expGain);
}
template <class P = lanes::PowSse, class F>
[[nodiscard]] inline RgbT<F> graded(const RgbT<F>& c, const DevelopParams& p) {
  return {graded<P>(c.r, p.gainR, p.expGain), graded<P>(c.g, p.gainG, p.expGain), graded<P>(c.b, p.gainB, p.expGain)};
}

// The first stage for each byte value's own sample k / 255 (a tap at a pixel centre), per
// channel, for one render's settings: computed once with the chain's own graded(), so a sample
// found in it gives the very bits graded() would.
struct GradedTable {
  std::array<float, 256> r, g, b;
};
[[nodiscard]] GradedTable graded_table(const DevelopParams& p);

namespace develop_detail {

// Index k when x is exactly k / 255 for a byte k, as sample_bilinear gives it at a pixel centre.
[[nodiscard]] inline bool byte_sample(float x, int& k) {
  if (!(x >= 0.0f && x <= 1.0f)) return false;
  k = int(x * 255.0f + 0.5f);
  return float(k) / 255.0f == x;
}

template <class F>
inline RgbT<F> where(lanes::Mask<F> m, const RgbT<F>& a, const RgbT<F>& b) {
  return {lanes::select(m, a.r, b.r), lanes::select(m, a.g, b.g), lanes::select(m, a.b, b.b)};
}

template <class P, class F>
inline void retouch(RgbT<F>& c, const DevelopParams& p, const PixelSamplesT<F>& s) {
  const RgbT<F> face = graded<P>(s.face, p);
  {  // skin smoothing: pull skin-coloured pixels towards the face-scale copy, sparing edges
    const F cr = 0.5f * c.r - 0.4187f * c.g - 0.0813f * c.b;
    const F cb = -0.1687f * c.r - 0.3313f * c.g + 0.5f * c.b;
    const F prob = smoothstep(0.005f, 0.04f, cr) * (1.0f - smoothstep(0.0f, 0.05f, cb));
    const F amount = prob * p.skin * s.maskLeft.r;
    const RgbT<F> d{c.r - face.r, c.g - face.g, c.b - face.b};
    const F keep = 1.0f - smoothstep(0.06f, 0.16f, lanes::vabs(luma(d)));
    const F k = 0.9f * amount * keep;
    c = where<F>(amount > 0.0f, {c.r - k * d.r, c.g - k * d.g, c.b - k * d.b}, c);
  }
  {  // under-eye lift towards the coarse copy's brightness
    const F amount = p.eyeBags * s.maskLeft.g;
    const F y = luma(c);
    const F lift = lanes::max0(luma(graded<P>(s.coarse, p)) - y) * amount * 1.1f;
    const F k = 0.15f * amount;
    const F grey = y + lift;
    auto one = [&](F v) { return (v + lift) + k * (grey - (v + lift)); };
    c = where<F>(amount > 0.0f, {one(c.r), one(c.g), one(c.b)}, c);
  }
  {  // teeth whitening of the brighter tones
    const F y = luma(c);
    const F amount = smoothstep(0.25f, 0.45f, y) * p.teeth * s.maskLeft.b;
    const F k = 0.7f * amount;
    const F target = 1.06f * y;
    c = where<F>(amount > 0.0f, {c.r + k * (target - c.r), c.g + k * (target - c.g), c.b + k * (target - c.b)}, c);
  }
  {  // eyes: sharpen against the face-scale copy and brighten a little
    const F amount = p.eyes * s.maskRight;
    auto one = [&](F v, F f) { return v + amount * (0.6f * (v - f) + 0.03f); };
    c = where<F>(amount > 0.0f, {one(c.r, face.r), one(c.g, face.g), one(c.b, face.b)}, c);
  }
}

// The chain after its first stage, from c = graded(s.src), up to the output step: each channel
// as clamp01(C) * 255 + 0.5.
template <class P, class F>
inline RgbT<F> develop_from_graded(const DevelopParams& p, const PixelSamplesT<F>& s, RgbT<F> c) {
  if (s.retouch) retouch<P>(c, p, s);
  if (p.clarity != 0.0f) {
    const F y = lanes::clamp01(luma(c));
    const F yb = lanes::clamp01(luma(graded<P>(s.blur, p)));
    const F t = 2.0f * y - 1.0f;
    const F delta = p.clarity * (y - yb) * 1.2f * (1.0f - t * t);
    c = {c.r + delta, c.g + delta, c.b + delta};
  }
  {
    const F y = lanes::clamp01(luma(c));
    // d = hl term + sh term + wh term + bl term, summed in that order. A term whose setting is
    // 0 is a zero, and adding a zero changes at most the sign of a zero d, which the next
    // step's "- 0.5" erases: skipping it leaves every byte as it is.
    F d{};
    if (p.highlights != 0.0f) d = d + 0.25f * p.highlights * smoothstep(0.4f, 1.0f, y);
    if (p.shadows != 0.0f) d = d + 0.25f * p.shadows * (1.0f - smoothstep(0.0f, 0.6f, y));
    if (p.whites != 0.0f) d = d + 0.15f * p.whites * smoothstep(0.7f, 1.0f, y);
    if (p.blacks != 0.0f) d = d + 0.12f * p.blacks * (1.0f - smoothstep(0.0f, 0.3f, y));
    const float k = 1.0f + 0.5f * p.contrast;
    auto one = [&](F v) { return (v + d - 0.5f) * k + 0.5f; };
    c = {one(c.r), one(c.g), one(c.b)};
  }
  {
    const F y = luma(c);
    if (p.grayscale) {
      c = {y, y, y};
    } else {
      const F hi = lanes::vmax(lanes::vmax(c.r, c.g), c.b);
      const F lo = lanes::vmin(lanes::vmin(c.r, c.g), c.b);
      const F s01 = lanes::clamp01(hi - lo);
      const F f = (1.0f + p.vibrance * (1.0f - s01)) * (1.0f + p.saturation);
      c = {y + (c.r - y) * f, y + (c.g - y) * f, y + (c.b - y) * f};
    }
  }
  if (p.vignette != 0.0f) {
    const F rho = lanes::vsqrt(s.du * s.du + s.dv * s.dv) * 1.41421354f;
    const F m = 1.0f + 0.7f * p.vignette * smoothstep(0.35f, 1.0f, rho);
    c = {c.r * m, c.g * m, c.b * m};
  }
  auto scaled = [](F v) { return lanes::clamp01(v) * 255.0f + 0.5f; };
  return {scaled(c.r), scaled(c.g), scaled(c.b)};
}

template <class P, class F>
inline RgbT<F> develop_scaled(const DevelopParams& p, const PixelSamplesT<F>& s) {
  return develop_from_graded<P>(p, s, graded<P>(s.src, p));
}

}  // namespace develop_detail

[[nodiscard]] inline std::uint8_t to_byte(float x) {
  return static_cast<std::uint8_t>(std::floor(clamp01(x) * 255.0f + 0.5f));
}

[[nodiscard]] inline Rgb8 develop_pixel(const DevelopParams& p, const PixelSamples& s) {
  const Rgbf v = develop_detail::develop_scaled<lanes::PowSse>(p, s);
  return {std::uint8_t(std::floor(v.r)), std::uint8_t(std::floor(v.g)), std::uint8_t(std::floor(v.b))};
}

// Eight pixels at once, as eight calls of develop_pixel would give them; bytes interleaved
// R, G, B into out[0..23]. P is the power variant the calling code's instruction set allows.
// The same from the first stage's result c = graded(s.src), found by other means.
template <class P = lanes::PowSse>
inline void develop_pixels8(const DevelopParams& p, const PixelSamplesT<F8>& s, std::uint8_t* out,
                            const RgbT<F8>* graded_src = nullptr) {
  const RgbT<F8> v = graded_src ? develop_detail::develop_from_graded<P>(p, s, *graded_src)
                                : develop_detail::develop_scaled<P>(p, s);
  // every value is in 0.5..255.5, where truncation is floor
  typedef std::int32_t I8 __attribute__((vector_size(32)));
  const I8 px = __builtin_convertvector(v.r, I8) | __builtin_convertvector(v.g, I8) << 8 |
                __builtin_convertvector(v.b, I8) << 16;
  // each pixel's fourth byte left out, in one shuffle
  typedef std::uint8_t B32 __attribute__((vector_size(32)));
#if defined(__clang__)  // the fuzz build; clang has only the constant-index form
  const B32 packed = __builtin_shufflevector((B32)px, (B32)px, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20,
                                             21, 22, 24, 25, 26, 28, 29, 30, 0, 0, 0, 0, 0, 0, 0, 0);
#else
  const B32 packed = __builtin_shuffle((B32)px, B32{0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20,
                                                    21, 22, 24, 25, 26, 28, 29, 30, 0,  0,  0,  0,  0,  0,  0,  0});
#endif
  typedef std::uint64_t Q4 __attribute__((vector_size(32)));
  const Q4 words = (Q4)packed;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t w = words[i];
    std::memcpy(out + i * 8, &w, 8);
  }
}

}  // namespace qx
