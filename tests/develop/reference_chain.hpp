/*
 * Computes a developed pixel independently and compares two results channel by channel. The colour
 * passes through grading, optional retouching, clarity, tone and contrast, colour or grey, and
 * vignette before it is rounded to bytes. Each stage reads what the one before left, so their
 * order is part of the result.
 */
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "develop/pixel.hpp"

namespace qx::test {

// A second, double-precision reading of the chain, written straight from the formulas with
// no shared helpers. The f32 chain must agree with it to within one byte everywhere; the
// table's "chain" cases were taken from the f32 chain only after this agreement held.
struct Ref {
  // Values may leave 0 to 1 between stages; clamping here would lose highlights that a later stage
  // can bring back.
  double r, g, b;
};

inline Rgb8 reference_pixel(const Edit& e, const PixelSamples& s) {
  // With this argument order std::max and std::min let NaN through, whereas clamp01 gives 0, so
  // inputs must be finite.
  auto c01 = [](double x) { return std::min(std::max(x, 0.0), 1.0); };
  auto ss = [&](double a, double b, double x) {
    const double t = c01((x - a) / (b - a));
    return t * t * (3 - 2 * t);
  };
  auto Y = [](Ref c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; };
  const double gr = 1 + e.temp / 100.0 * 0.3, gg = 1 - e.tint / 100.0 * 0.25, gb = 1 - e.temp / 100.0 * 0.3;
  const double m = std::pow(2.0, double(e.exposure));
  auto grade = [&](Rgbf x) {
    // Gains apply in linear light, between the two powers. Grey 128 at exposure 1 becomes 128 *
    // 2^(1/2.2) = 175.4, so 175.
    auto one = [&](double v, double gain) { return std::pow(std::pow(std::max(v, 0.0), 2.2) * gain * m, 1 / 2.2); };
    return Ref{one(x.r, gr), one(x.g, gg), one(x.b, gb)};
  };
  Ref c = grade(s.src);
  if (s.retouch) {
    // These are compared with the graded pixel, so they need the same grading.
    const Ref face = grade(s.face), coarse = grade(s.coarse);
    const double cr = 0.5 * c.r - 0.4187 * c.g - 0.0813 * c.b;
    const double cb = -0.1687 * c.r - 0.3313 * c.g + 0.5 * c.b;
    // The chroma windows limit smoothing to reddish, not bluish colours; the slider and mask then
    // scale it.
    double a = ss(0.005, 0.04, cr) * (1 - ss(0, 0.05, cb)) * e.skin / 100 * s.maskLeft.r;
    if (a > 0) {
      const Ref d{c.r - face.r, c.g - face.g, c.b - face.b};
      // Small differences from the face sample are smoothed by up to 90 percent, while luma steps
      // above 0.16 are kept whole.
      const double keep = 1 - ss(0.06, 0.16, std::abs(Y(d)));
      c = {c.r - 0.9 * a * keep * d.r, c.g - 0.9 * a * keep * d.g, c.b - 0.9 * a * keep * d.b};
    }
    a = e.eyeBags / 100 * s.maskLeft.g;
    if (a > 0) {
      // A coarse sample darker than the pixel gives no lift, so this step never darkens.
      const double y = Y(c), lift = std::max(0.0, Y(coarse) - y) * a * 1.1;
      // brightened by the lift, then 0.15 * amount of the way to the lifted grey
      auto one = [&](double v) { return v + lift + 0.15 * a * (y - v); };
      c = {one(c.r), one(c.g), one(c.b)};
    }
    a = ss(0.25, 0.45, Y(c)) * e.teeth / 100 * s.maskLeft.b;
    if (a > 0) {
      const double t = 1.06 * Y(c);
      c = {c.r + 0.7 * a * (t - c.r), c.g + 0.7 * a * (t - c.g), c.b + 0.7 * a * (t - c.b)};
    }
    a = e.eyes / 100 * s.maskRight;
    if (a > 0) c = {c.r + a * (0.6 * (c.r - face.r) + 0.03), c.g + a * (0.6 * (c.g - face.g) + 0.03),
                    c.b + a * (0.6 * (c.b - face.b) + 0.03)};
  }
  if (e.clarity != 0) {
    const double y = c01(Y(c)), yb = c01(Y(grade(s.blur)));
    // The last factor is 1 at mid grey and 0 at black and white. With clarity 100, y 0.5 and yb
    // 0.4, d is 0.12.
    const double d = e.clarity / 100 * (y - yb) * 1.2 * (1 - (2 * y - 1) * (2 * y - 1));
    c = {c.r + d, c.g + d, c.b + d};
  }
  {
    // All four tone offsets use this one luma, so none shifts the range another acts on.
    const double y = c01(Y(c));
    const double d = 0.25 * e.highlights / 100 * ss(0.4, 1, y) + 0.25 * e.shadows / 100 * (1 - ss(0, 0.6, y)) +
                     0.15 * e.whites / 100 * ss(0.7, 1, y) + 0.12 * e.blacks / 100 * (1 - ss(0, 0.3, y));
    const double k = 1 + 0.5 * e.contrast / 100;
    c = {(c.r + d - 0.5) * k + 0.5, (c.g + d - 0.5) * k + 0.5, (c.b + d - 0.5) * k + 0.5};
  }
  const double y = Y(c);
  if (e.grayscale) {
    c = {y, y, y};
  } else {
    const double sat = c01(std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}));
    // Vibrance acts most on pale colours; saturation -100 makes f 0, leaving grey.
    const double f = (1 + e.vibrance / 100 * (1 - sat)) * (1 + e.saturation / 100);
    c = {y + (c.r - y) * f, y + (c.g - y) * f, y + (c.b - y) * f};
  }
  if (e.vignette != 0) {
    // The square root of 2 scales a corner, at offsets of 0.5, to a radius of 1. Vignette -100
    // multiplies it by 0.3.
    const double rho = std::hypot(double(s.du), double(s.dv)) * std::sqrt(2.0);
    const double f = 1 + 0.7 * e.vignette / 100 * ss(0.35, 1, rho);
    c = {c.r * f, c.g * f, c.b * f};
  }
  auto byte = [&](double v) { return static_cast<std::uint8_t>(std::floor(c01(v) * 255 + 0.5)); };
  return {byte(c.r), byte(c.g), byte(c.b)};
}

// The bytes are widened to int so the difference can be negative; the first channel off by more
// than one is reported.
inline testing::AssertionResult within_one(const Rgb8& a, const Rgb8& b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > 1)
      return testing::AssertionFailure() << "channel " << i << ": " << int(a[i]) << " vs " << int(b[i]);
  return testing::AssertionSuccess();
}

}  // namespace qx::test
