#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "case_table.hpp"
#include "develop/pixel.hpp"

namespace qx {
namespace {

// A second, double-precision reading of the chain, written straight from the formulas with
// no shared helpers. The f32 chain must agree with it to within one byte everywhere; the
// table's "chain" cases were taken from the f32 chain only after this agreement held.
struct Ref {
  double r, g, b;
};

Rgb8 reference_pixel(const Edit& e, const PixelSamples& s) {
  auto c01 = [](double x) { return std::min(std::max(x, 0.0), 1.0); };
  auto ss = [&](double a, double b, double x) {
    const double t = c01((x - a) / (b - a));
    return t * t * (3 - 2 * t);
  };
  auto Y = [](Ref c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; };
  const double gr = 1 + e.temp / 100.0 * 0.3, gg = 1 - e.tint / 100.0 * 0.25, gb = 1 - e.temp / 100.0 * 0.3;
  const double m = std::pow(2.0, double(e.exposure));
  auto grade = [&](Rgbf x) {
    auto one = [&](double v, double gain) { return std::pow(std::pow(std::max(v, 0.0), 2.2) * gain * m, 1 / 2.2); };
    return Ref{one(x.r, gr), one(x.g, gg), one(x.b, gb)};
  };
  Ref c = grade(s.src);
  if (s.retouch) {
    const Ref face = grade(s.face), coarse = grade(s.coarse);
    const double cr = 0.5 * c.r - 0.4187 * c.g - 0.0813 * c.b;
    const double cb = -0.1687 * c.r - 0.3313 * c.g + 0.5 * c.b;
    double a = ss(0.005, 0.04, cr) * (1 - ss(0, 0.05, cb)) * e.skin / 100 * s.maskLeft.r;
    if (a > 0) {
      const Ref d{c.r - face.r, c.g - face.g, c.b - face.b};
      const double keep = 1 - ss(0.06, 0.16, std::abs(Y(d)));
      c = {c.r - 0.9 * a * keep * d.r, c.g - 0.9 * a * keep * d.g, c.b - 0.9 * a * keep * d.b};
    }
    a = e.eyeBags / 100 * s.maskLeft.g;
    if (a > 0) {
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
    const double d = e.clarity / 100 * (y - yb) * 1.2 * (1 - (2 * y - 1) * (2 * y - 1));
    c = {c.r + d, c.g + d, c.b + d};
  }
  {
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
    const double f = (1 + e.vibrance / 100 * (1 - sat)) * (1 + e.saturation / 100);
    c = {y + (c.r - y) * f, y + (c.g - y) * f, y + (c.b - y) * f};
  }
  if (e.vignette != 0) {
    const double rho = std::hypot(double(s.du), double(s.dv)) * std::sqrt(2.0);
    const double f = 1 + 0.7 * e.vignette / 100 * ss(0.35, 1, rho);
    c = {c.r * f, c.g * f, c.b * f};
  }
  auto byte = [&](double v) { return static_cast<std::uint8_t>(std::floor(c01(v) * 255 + 0.5)); };
  return {byte(c.r), byte(c.g), byte(c.b)};
}

testing::AssertionResult within_one(const Rgb8& a, const Rgb8& b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > 1)
      return testing::AssertionFailure() << "channel " << i << ": " << int(a[i]) << " vs " << int(b[i]);
  return testing::AssertionSuccess();
}

TEST(DevelopChain, SharedFunctions) {
  EXPECT_EQ(lin(-0.5f), 0.0f);
  EXPECT_EQ(enc(-0.5f), 0.0f);
  EXPECT_EQ(lin(std::nanf("")), 0.0f);
  EXPECT_EQ(lin(1.0f), 1.0f);
  EXPECT_NEAR(lin(0.5f), 0.21764, 1e-5);
  EXPECT_NEAR(enc(0.21764f), 0.5, 1e-5);
  EXPECT_FLOAT_EQ(luma(1.0f, 0.0f, 0.0f), 0.2126f);
  EXPECT_FLOAT_EQ(luma(0.0f, 0.0f, 1.0f), 0.0722f);
  EXPECT_EQ(smoothstep(0.4f, 1.0f, 0.2f), 0.0f);
  EXPECT_EQ(smoothstep(0.4f, 1.0f, 1.5f), 1.0f);
  EXPECT_FLOAT_EQ(smoothstep(0.0f, 1.0f, 0.25f), 0.15625f);
  EXPECT_EQ(clamp01(std::nanf("")), 0.0f);
  EXPECT_EQ(clamp01(1.5f), 1.0f);
}

TEST(DevelopChain, ParamsFromEdit) {
  Edit e;
  e.temp = 100;
  e.tint = -40;
  e.exposure = -2;
  e.contrast = 150;  // out of the page's range: carried, not clamped
  e.eyes = 30;
  e.grayscale = true;
  const DevelopParams p = develop_params(e);
  EXPECT_FLOAT_EQ(p.gainR, 1.3f);
  EXPECT_FLOAT_EQ(p.gainG, 1.1f);
  EXPECT_FLOAT_EQ(p.gainB, 0.7f);
  EXPECT_EQ(p.expGain, 0.25f);
  EXPECT_FLOAT_EQ(p.contrast, 1.5f);
  EXPECT_FLOAT_EQ(p.eyes, 0.3f);
  EXPECT_EQ(p.highlights, 0.0f);
  EXPECT_TRUE(p.grayscale);
}

TEST(DevelopChain, NeutralReturnsEveryByteUnchanged) {
  const DevelopParams p = develop_params(Edit{});
  for (int v = 0; v < 256; ++v) {
    PixelSamples s;
    s.src = {v / 255.0f, (255 - v) / 255.0f, ((v * 7) % 256) / 255.0f};
    s.blur = {0.5f, 0.1f, 0.9f};
    const Rgb8 out = develop_pixel(p, s);
    ASSERT_EQ(out, (Rgb8{std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t((v * 7) % 256)})) << v;
  }
}

// The shared table: "hand" cases were worked out on paper from the formulas (grey 128 with
// exposure 1 gives 175, and so on); "chain" cases are combinations whose bytes were taken from
// this f32 chain once reference_pixel agreed with it. Both must match exactly.
TEST(DevelopChain, CaseTable) {
  const auto cases = test::load_chain_cases();
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rgb8 got = develop_pixel(develop_params(c.edit), c.samples);
    EXPECT_EQ(got, c.expect);
    EXPECT_TRUE(within_one(got, reference_pixel(c.edit, c.samples)));
  }
}

// Eight table cases of one edit share a vector: every lane must give the table's bytes.
TEST(DevelopChain, CaseTableOnEightLanes) {
  const auto cases = test::load_chain_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PixelSamplesT<F8> s;
    s.retouch = c.samples.retouch;
    auto put = [](RgbT<F8>& v, int i, const Rgbf& x) { v.r[i] = x.r, v.g[i] = x.g, v.b[i] = x.b; };
    for (int i = 0; i < 8; ++i) {
      // lane i holds the case itself in lane 3, and its neighbours' samples elsewhere
      const auto& k = (i == 3) ? c : cases[(&c - cases.data() + i) % cases.size()];
      put(s.src, i, k.samples.src);
      put(s.blur, i, k.samples.blur);
      put(s.face, i, k.samples.face);
      put(s.coarse, i, k.samples.coarse);
      put(s.maskLeft, i, k.samples.maskLeft);
      s.maskRight[i] = k.samples.maskRight;
      s.du[i] = k.samples.du;
      s.dv[i] = k.samples.dv;
    }
    std::uint8_t out[24];
    develop_pixels8(develop_params(c.edit), s, out);
    EXPECT_EQ((Rgb8{out[9], out[10], out[11]}), c.expect);
  }
}

TEST(DevelopChain, AgreesWithDoubleReferenceOnRandomInputs) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0, 1), off(-0.5f, 0.5f);
  auto colour = [&] { return Rgbf{unit(rng), unit(rng), unit(rng)}; };
  for (int i = 0; i < 20000; ++i) {
    const Edit e = test::random_edit(rng);
    PixelSamples s;
    s.src = colour();
    s.blur = colour();
    s.retouch = rng() % 2;
    s.face = colour();
    s.coarse = colour();
    s.maskLeft = colour();
    s.maskRight = unit(rng);
    s.du = off(rng);
    s.dv = off(rng);
    ASSERT_TRUE(within_one(develop_pixel(develop_params(e), s), reference_pixel(e, s))) << "input " << i;
  }
}

TEST(DevelopChain, MaskZeroAndSkippedStagesChangeNothing) {
  Edit e;
  e.skin = e.eyeBags = e.teeth = e.eyes = 100;
  const DevelopParams p = develop_params(e);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 500; ++i) {
    PixelSamples s;
    s.src = {byte(rng) / 255.0f, byte(rng) / 255.0f, byte(rng) / 255.0f};
    s.face = {byte(rng) / 255.0f, byte(rng) / 255.0f, byte(rng) / 255.0f};
    s.coarse = {1, 1, 1};
    const Rgb8 plain = develop_pixel(p, s);  // no retouch samples: all four stages skipped
    s.retouch = true;                        // samples present, every mask value 0
    ASSERT_EQ(develop_pixel(p, s), plain);
    ASSERT_EQ(plain, (Rgb8{to_byte(s.src.r), to_byte(s.src.g), to_byte(s.src.b)}));
  }
}

TEST(DevelopChain, ClaritySparesBlackAndWhite) {
  Edit e;
  e.clarity = -100;
  const DevelopParams p = develop_params(e);
  for (float v : {0.0f, 1.0f}) {
    PixelSamples s;
    s.src = {v, v, v};
    for (float b : {0.0f, 0.3f, 1.0f}) {
      s.blur = {b, b, b};
      EXPECT_EQ(develop_pixel(p, s), (Rgb8{to_byte(v), to_byte(v), to_byte(v)}));
    }
  }
}

TEST(DevelopChain, NonFiniteSettingsStillGiveBytes) {
  Edit e;
  e.exposure = std::numeric_limits<float>::infinity();
  e.contrast = std::nanf("");
  PixelSamples s;
  s.src = {0.5f, 0.0f, 1.0f};
  const Rgb8 out = develop_pixel(develop_params(e), s);
  EXPECT_EQ(out, (Rgb8{0, 0, 0}));  // NaN all the way through clamps to 0
}

}  // namespace
}  // namespace qx
