#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "case_table.hpp"
#include "reference_chain.hpp"
#include "develop/pixel.hpp"
#include "develop/rows.hpp"

namespace qx {
namespace {

using test::reference_pixel;
using test::within_one;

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

// The AVX2 build's powers, for the comparison below.
[[gnu::target("avx2,fma")]] void pow8_avx2(const float* x, float e, float* out) {
  const F8 v = lanes::PowAvx2::pow(F8{x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]}, e);
  for (int i = 0; i < 8; ++i) out[i] = v[i];
}

// The bytes must not depend on the processor: both power variants give the same bits over
// the chain's inputs from the floors up (sampled here; every float was compared once), and
// lin and enc send what lies under the floors to 0.
TEST(DevelopChain, PowerVariantsAgreeFromTheFloorsUp) {
  EXPECT_EQ(lin(lanes::kLinFloor * 0.99f), 0.0f);
  EXPECT_GT(lin(lanes::kLinFloor), 0.0f);
  EXPECT_EQ(enc(lanes::kEncFloor * 0.99f), 0.0f);
  EXPECT_GT(enc(lanes::kEncFloor), 0.0f);
  EXPECT_EQ(enc(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
  if (!has_avx2()) GTEST_SKIP() << "no AVX2 and FMA here: only the four-lane variant runs";
  struct Range {
    float exponent, lo, hi;
  };
  for (const Range r : {Range{2.2f, lanes::kLinFloor, 64.0f}, Range{0.454545438f, lanes::kEncFloor, 3e38f}}) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, &r.lo, 4);
    std::memcpy(&hi, &r.hi, 4);
    // about 3 million inputs spread over the range, and every float of [1/255, 1/254]
    float x[8], a[8];
    std::size_t n = 0;
    auto check = [&](std::uint32_t first, std::uint32_t last, std::uint32_t stride) {
      for (std::uint32_t u = first; u <= last; u += 8 * stride) {
        for (std::uint32_t i = 0; i < 8; ++i) {
          const std::uint32_t v = std::min(u + i * stride, last);
          std::memcpy(&x[i], &v, 4);
        }
        pow8_avx2(x, r.exponent, a);
        const F8 b = lanes::PowSse::pow(F8{x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]}, r.exponent);
        for (int i = 0; i < 8; ++i, ++n)
          ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i]), std::bit_cast<std::uint32_t>(b[i]))
              << "x = " << x[i] << " ^ " << r.exponent;
      }
    };
    check(lo, hi, (hi - lo) / 3000000 + 1);
    const float a0 = 1 / 255.0f, a1 = 1 / 254.0f;
    check(std::bit_cast<std::uint32_t>(a0), std::bit_cast<std::uint32_t>(a1), 1);
    EXPECT_GT(n, 3000000u);
  }
}

// graded() on eight lanes with the AVX2 build's powers, for the table test below.
[[gnu::flatten, gnu::target("avx2,fma")]] void graded8_avx2(const float* x, float gain, float expGain, float* out) {
  const F8 v = graded<lanes::PowAvx2>(F8{x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]}, gain, expGain);
  for (int i = 0; i < 8; ++i) out[i] = v[i];
}

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// The first stage taken from the table must be the powers' own result to the bit: every byte
// value, every channel, on one pixel and on eight lanes, under either build's powers.
TEST(DevelopChain, GradedTableGivesThePowersBitsForEveryByte) {
  struct Case {
    float temp, tint, exposure;
  };
  for (const Case c : {Case{0, 0, 0}, Case{12, 0, 0.35f}, Case{-100, 100, -3}, Case{100, -100, 4}, Case{37, -12, -0.7f}}) {
    Edit e;
    e.temp = c.temp;
    e.tint = c.tint;
    e.exposure = c.exposure;
    const DevelopParams p = develop_params(e);
    const GradedTable t = graded_table(p);
    const std::array<float, 256>* tables[] = {&t.r, &t.g, &t.b};
    const float gains[] = {p.gainR, p.gainG, p.gainB};
    for (int ch = 0; ch < 3; ++ch) {
      const auto& table = *tables[ch];
      for (int k = 0; k < 256; ++k) {
        const float x = float(k) / 255.0f;
        int idx = -1;
        ASSERT_TRUE(develop_detail::byte_sample(x, idx)) << k;
        ASSERT_EQ(idx, k);
        ASSERT_EQ(bits(table[k]), bits(graded(x, gains[ch], p.expGain))) << "byte " << k << " channel " << ch;
      }
      for (int k0 = 0; k0 < 256; k0 += 8) {
        F8 x;
        for (int i = 0; i < 8; ++i) x[i] = float(k0 + i) / 255.0f;
        const F8 powered = graded<lanes::PowSse>(x, gains[ch], p.expGain);
        float avx[8] = {};
        if (has_avx2()) graded8_avx2(&x[0], gains[ch], p.expGain, avx);
        for (int i = 0; i < 8; ++i) {
          ASSERT_EQ(bits(table[k0 + i]), bits(powered[i])) << "byte " << k0 + i;
          if (has_avx2()) {
            ASSERT_EQ(bits(avx[i]), bits(table[k0 + i])) << "AVX2, byte " << k0 + i;
          }
        }
      }
    }
  }
}

// Only an exact byte sample is looked up; a tap between pixel centres, a value out of range or
// NaN is left to the powers.
TEST(DevelopChain, OnlyExactByteSamplesAreLookedUp) {
  const float others[] = {std::nextafter(128 / 255.0f, 1.0f), std::nextafter(1 / 255.0f, 0.0f), 0.5f, 1e-9f,
                          -1 / 255.0f, std::nextafter(1.0f, 2.0f), 2.0f, std::nanf(""),
                          std::numeric_limits<float>::infinity()};
  for (const float o : others) {
    int k = 0;
    EXPECT_FALSE(develop_detail::byte_sample(o, k)) << o;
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
