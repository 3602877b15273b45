#include "analysis/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis_support.hpp"

namespace qx {
namespace {

using img::Image;
using img::PixelFormat;

Image grey(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0) {
  Image im = img::make_image(w, h, PixelFormat::Grey);
  std::fill(im.pixels.begin(), im.pixels.end(), fill);
  return im;
}

TEST(Measures, AllBlack) {
  const Metrics m = measure_grey(grey(768, 576));
  EXPECT_EQ(m.brightness, 0.0f);
  EXPECT_EQ(m.contrast, 0.0f);
  EXPECT_EQ(m.highlights, 0.0f);
  EXPECT_EQ(m.shadows, 1.0f);
  EXPECT_EQ(m.sharpness, 0.0f);
  EXPECT_EQ(m.sharpnessGlobal, 0.0f);
  EXPECT_EQ(m.hash, "0000000000000000");
}

TEST(Measures, ExposureThresholdsAndMoments) {
  // 250/255 is the first highlight value and 5/255 the last shadow value.
  struct Case {
    std::uint8_t a, b, c, d;
    float highlights, shadows;
  };
  const Case cases[] = {
      {250, 255, 5, 0, 0.5f, 0.5f}, {249, 254, 6, 128, 0.25f, 0.0f}, {255, 255, 255, 255, 1.0f, 0.0f}};
  for (const auto& c : cases) {
    Image im = grey(2, 2);
    im.pixels = {c.a, c.b, c.c, c.d};
    const Metrics m = measure_grey(im);
    EXPECT_EQ(m.highlights, c.highlights) << int(c.a);
    EXPECT_EQ(m.shadows, c.shadows) << int(c.a);
    double mean = 0, dev = 0;
    for (auto g : im.pixels) mean += g / 255.0 / 4;
    for (auto g : im.pixels) dev += (g / 255.0 - mean) * (g / 255.0 - mean) / 4;
    EXPECT_NEAR(m.brightness, mean, 1e-6);
    EXPECT_NEAR(m.contrast, std::sqrt(dev), 1e-6);
  }
}

TEST(Measures, LaplacianGridByHand) {
  // 14 x 3: one interior row (cell row 2); pixels x = 1 and 2 fall in cell 12. A single bright
  // pixel at (1, 1) gives L = -1020 there and L = 255 at (2, 1); every other L is 0.
  Image im = grey(14, 3);
  *im.at(1, 1) = 255;
  const Metrics m = measure_grey(im);
  // Cell 12: mean -382.5, mean of squares 552712.5, variance 406406.25; the next two are 0.
  EXPECT_EQ(m.sharpness, float(406406.25 / 3));
  // All 12 interior pixels: sum -765, sum of squares 1105425.
  EXPECT_EQ(m.sharpnessGlobal, float(1105425.0 / 12 - (765.0 / 12) * (765.0 / 12)));
}

TEST(Measures, NoInteriorPixelsGiveZeroSharpness) {
  Image im = img::make_image(768, 2, PixelFormat::Grey);
  for (std::size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = std::uint8_t(i * 37);
  const Metrics m = measure_grey(im);
  EXPECT_EQ(m.sharpness, 0.0f);
  EXPECT_EQ(m.sharpnessGlobal, 0.0f);
  EXPECT_GT(m.contrast, 0.1f);
}

TEST(CellVariance, EmptyNegativeAndNaNCellsGiveZero) {
  std::array<double, kSharpnessCells> sums{}, squares{};
  std::array<std::uint32_t, kSharpnessCells> counts{};
  sums[0] = 6, squares[0] = 20, counts[0] = 2;    // mean 3, mean square 10: 1
  sums[1] = 4, squares[1] = 7.9, counts[1] = 2;   // rounding below zero: 0
  sums[2] = std::numeric_limits<double>::infinity(), squares[2] = std::numeric_limits<double>::infinity();
  counts[2] = 1;                                  // inf - inf = NaN: 0
  sums[3] = 5, squares[3] = 99;                   // count 0: 0
  const auto v = cell_variance(sums, squares, counts);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(v[3], 0.0);
}

TEST(CellVariance, SharpnessIsTheMeanOfTheThreeLargest) {
  std::array<double, kSharpnessCells> v{};
  v[5] = 3, v[30] = 9, v[0] = 6, v[7] = 1, v[35] = 9;
  EXPECT_EQ(top3_mean(v), 8.0f);
  std::array<double, kSharpnessCells> one{};
  one[20] = 4;  // the other two of the top three are empty cells
  EXPECT_EQ(top3_mean(one), float(4.0 / 3));
}

TEST(DifferenceHash, GradientsAndBitOrder) {
  EXPECT_EQ(measure_grey(img::to_grey(qxtest::make_scene(768, 384, qxtest::Scene::GradientRight))).hash,
            "ffffffffffffffff");
  EXPECT_EQ(measure_grey(img::to_grey(qxtest::make_scene(768, 384, qxtest::Scene::GradientLeft))).hash,
            "0000000000000000");
  // A 9 x 8 image is its own hash grid: only the chosen comparison is "less".
  Image first = grey(9, 8, 100);
  *first.at(1, 0) = 200;
  EXPECT_EQ(difference_hash(first), "8000000000000000");
  Image last = grey(9, 8, 100);
  *last.at(8, 7) = 200;
  EXPECT_EQ(difference_hash(last), "0000000000000001");
  Image equal = grey(9, 8, 100);  // equal neighbours are not "less"
  EXPECT_EQ(difference_hash(equal), "0000000000000000");
}

}  // namespace
}  // namespace qx
