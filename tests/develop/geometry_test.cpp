/*
 * Checks the path from an output pixel back to a source colour. crop_geometry settles the crop and
 * output size, output_offset turns a pixel index into an offset from the crop's centre,
 * source_point rotates that into a fraction of the source, and sample_bilinear reads the colour
 * there. The tests cover each step with sizes and colours that can be worked out by hand, along
 * with NaN and out-of-range input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "develop/geometry.hpp"

namespace qx {
namespace {

TEST(CropGeometry, OutputSizes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::uint32_t w, h;
    float angle;
    std::optional<float> aspect;
    std::optional<std::uint32_t> limit;
    std::uint32_t outW, outH;
  };
  // A quarter turn keeps 3:2 but has only 200 pixels of width: 200 / 1.5 = 133.3, so 133. The
  // export scales 3333 by 2048 / 4999 to 1365.47, so 1365. The portrait crop is 400 * 0.8 = 320
  // wide. Sides that would round to nothing, as with the huge aspect, are held at 1.
  const Case cases[] = {
      {"no crop", 300, 200, 0, std::nullopt, std::nullopt, 300, 200},
      {"square on landscape", 300, 200, 0, 1.0f, std::nullopt, 200, 200},
      {"square on a thumbnail", 560, 373, 0, 1.0f, std::nullopt, 373, 373},
      {"turned a quarter", 300, 200, 90, std::nullopt, std::nullopt, 200, 133},
      {"limit above the crop", 300, 200, 0, std::nullopt, 5000, 300, 200},
      {"limit of zero", 300, 200, 0, std::nullopt, 0, 1, 1},
      {"long-edge export", 4999, 3333, 0, std::nullopt, 2048, 2048, 1365},
      {"portrait crop", 600, 400, 0, 0.8f, std::nullopt, 320, 400},
      {"aspect 0.05 means own", 300, 200, 0, 0.05f, std::nullopt, 300, 200},
      {"NaN aspect means own", 300, 200, 0, nan, std::nullopt, 300, 200},
      {"NaN angle", 300, 200, nan, std::nullopt, std::nullopt, 1, 1},
      {"huge aspect", 300, 200, 0, 1e30f, std::nullopt, 300, 1},
      {"one pixel", 1, 1, 33, std::nullopt, std::nullopt, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CropGeometry g = crop_geometry(c.w, c.h, c.angle, c.aspect, c.limit);
    EXPECT_EQ(g.outW, c.outW);
    EXPECT_EQ(g.outH, c.outH);
  }
}

TEST(CropGeometry, StraighteningKeepsTheCropInsideTheImage) {
  for (float angle : {-45.0f, -12.5f, 3.0f, 30.0f, 45.0f}) {
    const CropGeometry g = crop_geometry(600, 400, angle, std::nullopt, std::nullopt);
    // With no aspect requested, the crop keeps the source's own 600 / 400 at every angle.
    EXPECT_NEAR(g.cw / g.ch, 1.5, 1e-4);
    EXPECT_LT(g.outW, 600u);
    // Offsets of half a unit are the crop's corners. The mapping is linear, so if all four corners
    // lie inside the image, everything between them does too.
    for (float du : {-0.5f, 0.5f})
      for (float dv : {-0.5f, 0.5f}) {
        const SourcePoint p = source_point(g, du, dv);
        EXPECT_GE(p.sx, -1e-5f);
        EXPECT_LE(p.sx, 1 + 1e-5f);
        EXPECT_GE(p.sy, -1e-5f);
        EXPECT_LE(p.sy, 1 + 1e-5f);
      }
    // the crop touches the frame: some corner lies on its edge
    const SourcePoint tl = source_point(g, -0.5f, -0.5f), tr = source_point(g, 0.5f, -0.5f);
    // The crop turns about the image centre, so the bottom corners mirror the top ones. Measuring
    // the top two against all four edges therefore covers every corner.
    const float edge = std::min({tl.sx, tl.sy, tr.sx, tr.sy, 1 - tl.sx, 1 - tl.sy, 1 - tr.sx, 1 - tr.sy});
    EXPECT_NEAR(edge, 0.0f, 1e-4);
  }
}

TEST(CropGeometry, PixelCentresMapToCentredCropAndTurnClockwise) {
  const CropGeometry sq = crop_geometry(300, 200, 0, 1.0f, std::nullopt);
  // Pixel 0 has offset -0.5 + 0.5 / 200 = -0.4975; times 200 that is -99.5, and from the centre at
  // 150 it lands on 50.5.
  const SourcePoint first = source_point(sq, output_offset(0, sq.outW), output_offset(0, sq.outH));
  EXPECT_FLOAT_EQ(first.sx * 300, 50.5f);  // the square starts 50 pixels in
  EXPECT_FLOAT_EQ(first.sy * 200, 0.5f);
  EXPECT_FLOAT_EQ(first.du, -0.5f + 0.5f / 200);
  // with y downwards, a positive angle moves the output's right neighbour downwards in the source
  const CropGeometry t = crop_geometry(300, 200, 10, std::nullopt, std::nullopt);
  // The offset is purely horizontal, so a vertical shift can come only from the rotation.
  const SourcePoint right = source_point(t, 0.4f, 0.0f);
  EXPECT_GT(right.sx, 0.5f);
  EXPECT_GT(right.sy, 0.5f);
}

// Negative, NaN and oversized floats have no defined direct conversion to an unsigned integer in
// C++, so the helpers must give them fixed results.
TEST(RoundToU32, HalfAwayAndSaturating) {
  EXPECT_EQ(round_to_u32(1364.5f), 1365u);
  EXPECT_EQ(round_to_u32(2.4999f), 2u);
  EXPECT_EQ(round_to_u32(-3.0f), 0u);
  EXPECT_EQ(round_to_u32(std::nanf("")), 0u);
  EXPECT_EQ(round_to_u32(1e20f), UINT32_MAX);
  EXPECT_EQ(trunc_to_u32(2.99f), 2u);
}

// 3x2 RGBA with two bytes of padding per row, all padding and alpha set to 255.
struct Tiny {
  std::vector<std::uint8_t> bytes;
  // The stride of 14 is three 4-byte pixels plus 2 bytes of padding. The view borrows the vector's
  // memory, so the Tiny must outlive it.
  PixelView view() const { return {3, 2, 14, bytes.data()}; }
};
Tiny tiny() {
  Tiny t;
  // Two rows of 14 bytes. The 255 filler makes a stray read of padding or alpha show up as a
  // colour that is too bright.
  t.bytes.assign(28, 255);
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = t.bytes.data() + y * 14 + x * 4;
    p[0] = r, p[1] = g, p[2] = b;
  };
  set(0, 0, 0, 10, 20);
  set(1, 0, 100, 110, 120);
  set(2, 0, 200, 210, 220);
  set(0, 1, 30, 40, 50);
  set(1, 1, 130, 140, 150);
  set(2, 1, 230, 240, 250);
  return t;
}

// Coordinates are fractions of the image, and pixel i has its centre at (i + 0.5) / size.
TEST(SampleBilinear, CentresEdgesAndMidpoints) {
  const Tiny t = tiny();
  const PixelView v = t.view();
  struct Case {
    const char* what;
    float u, v;
    Rgbf expect;
  };
  // For the middle of four, x = 2 / 3 * 3 - 0.5 = 1.5 and y = 0.5, so red is the mean of 100, 200,
  // 130 and 230, which is 165.
  const Case cases[] = {
      {"centre of (1,0)", 1.5f / 3, 0.5f / 2, {100 / 255.f, 110 / 255.f, 120 / 255.f}},
      {"centre of (2,1)", 2.5f / 3, 1.5f / 2, {230 / 255.f, 240 / 255.f, 250 / 255.f}},
      {"between (0,0) and (1,0)", 1.0f / 3, 0.25f, {50 / 255.f, 60 / 255.f, 70 / 255.f}},
      {"middle of four", 2.0f / 3, 0.5f, {165 / 255.f, 175 / 255.f, 185 / 255.f}},
      {"left of the image repeats the edge", -3.0f, 0.25f, {0, 10 / 255.f, 20 / 255.f}},
      {"below the image repeats the edge", 0.5f, 9.0f, {130 / 255.f, 140 / 255.f, 150 / 255.f}},
      {"corner beyond the end", 2.0f, 2.0f, {230 / 255.f, 240 / 255.f, 250 / 255.f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Rgbf got = sample_bilinear(v, c.u, c.v);
    EXPECT_FLOAT_EQ(got.r, c.expect.r);
    EXPECT_FLOAT_EQ(got.g, c.expect.g);
    EXPECT_FLOAT_EQ(got.b, c.expect.b);
  }
  // exact at a pixel centre, as the neutral render relies on
  EXPECT_EQ(sample_bilinear(v, 0.5f / 3, 1.5f / 2), (Rgbf{30 / 255.f, 40 / 255.f, 50 / 255.f}));
  const Rgbf nan = sample_bilinear(v, std::nanf(""), 0.5f);  // must not read out of bounds
  // The NaN must reach the colour instead of being replaced by some pixel's value.
  EXPECT_TRUE(std::isnan(nan.r));
}

}  // namespace
}  // namespace qx
