/*
 * Checks the pixel operations on small images whose results can be worked out by hand: fitting a
 * size into a box, orientation, format conversion, two ways of resizing, and the reuse of pixel
 * buffers. The tests build an Image from literal bytes or a simple fill, run one operation and
 * compare the size and the bytes, with ranges where the exact filter weights don't matter. The
 * buffer test differs in that it depends on state shared between images, so the order of its steps
 * is part of what it checks.
 */
#include "analysis/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace qx::img {
namespace {

// The vector must hold w * h bytes, row by row; nothing here checks it.
Image grey_from(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> v) {
  Image im{w, h, PixelFormat::Grey, std::move(v)};
  return im;
}

TEST(FitBox, SizesOfTheAnalysisBoxes) {
  // Source size, box size and expected size, in that order.
  struct Case {
    std::uint32_t w, h, bw, bh, ew, eh;
  };
  // One scale, the smaller of the two ratios, applies to both sides, and the result is rounded:
  // 2000 * 2048 / 3000 = 1365.3 gives 1365, and 1536 * 2048 / 2049 = 1535.3 gives 1535.
  const Case cases[] = {
      {4000, 3000, 2048, 2048, 2048, 1536}, {4000, 3000, 560, 560, 560, 420}, {4000, 3000, 768, 768, 768, 576},
      {3000, 2000, 2048, 2048, 2048, 1365}, {2049, 1536, 2048, 2048, 2048, 1535},
      {300, 200, 560, 560, 560, 373},       // enlarged to the box
      {300, 200, 768, 768, 768, 512},       {560, 560, 560, 560, 560, 560},
      {1, 10000, 560, 560, 1, 560},         // never below 1
      {3, 2, 1, 1, 1, 1},
      {5, 2, 3, 3, 3, 1},                   // 1.2 rounds to 1
      {4, 3, 6, 6, 6, 5},                   // 4.5 rounds away from zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_box_size(c.w, c.h, c.bw, c.bh), (Size{c.ew, c.eh})) << c.w << "x" << c.h << " in " << c.bw;
  }
}

TEST(Orientation, EightTransformsOnA3x2Image) {
  const Image src = grey_from(3, 2, {1, 2, 3, 4, 5, 6});
  struct Case {
    unsigned o;
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
  };
  // Values 5 to 8 swap width and height. For 6, a clockwise quarter turn, the rows 1 2 3 and 4 5 6
  // become 4 1, 5 2 and 6 3. Values outside 1 to 8, here 0 and 9, leave the image as it is.
  const Case cases[] = {
      {0, 3, 2, {1, 2, 3, 4, 5, 6}}, {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}},
      {3, 3, 2, {6, 5, 4, 3, 2, 1}}, {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}},
      {6, 2, 3, {4, 1, 5, 2, 6, 3}}, {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}},
      {9, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    const Image out = apply_orientation(src, c.o);
    EXPECT_EQ(out.width, c.w) << c.o;
    EXPECT_EQ(out.height, c.h) << c.o;
    EXPECT_EQ(out.pixels, c.px) << "orientation " << c.o;
  }
}

TEST(Orientation, KeepsMultiChannelPixelsWhole) {
  Image src = make_image(2, 1, PixelFormat::Rgba);
  src.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  const Image out = apply_orientation(src, 6);
  ASSERT_EQ(out.width, 1u);
  ASSERT_EQ(out.height, 2u);
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Turning a 2 x 1 image leaves the bytes in the same order, so the mirror is what shows that
  // pixels move as groups of four and that the channels inside them aren't reversed.
  EXPECT_EQ(apply_orientation(src, 2).pixels, (std::vector<std::uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(Convert, GreyUsesRec709Weights) {
  Image rgb = make_image(5, 1, PixelFormat::Rgb);
  // Red, green, blue, white and one mixed pixel. White must stay exactly 255, which holds because
  // the three weights add up to 1.
  rgb.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 10, 200, 30};
  const Image g = to_grey(rgb);
  ASSERT_EQ(g.format, PixelFormat::Grey);
  // 0.2126*255 = 54.2, 0.7152*255 = 182.4, 0.0722*255 = 18.4; 2.126 + 143.04 + 2.166 = 147.3
  EXPECT_EQ(g.pixels, (std::vector<std::uint8_t>{54, 182, 18, 255, 147}));
}

TEST(Convert, AlphaAndGreyChannels) {
  Image rgba = make_image(1, 1, PixelFormat::Rgba);
  rgba.pixels = {10, 20, 30, 40};
  // Alpha is dropped, not blended: an alpha of 40 leaves the colours untouched.
  EXPECT_EQ(to_rgb(rgba).pixels, (std::vector<std::uint8_t>{10, 20, 30}));
  Image ga = make_image(1, 1, PixelFormat::GreyAlpha);
  ga.pixels = {77, 9};
  EXPECT_EQ(to_rgba(ga).pixels, (std::vector<std::uint8_t>{77, 77, 77, 9}));
  EXPECT_EQ(to_rgb(ga).pixels, (std::vector<std::uint8_t>{77, 77, 77}));
  Image rgb = make_image(1, 1, PixelFormat::Rgb);
  rgb.pixels = {1, 2, 3};
  // A source without alpha becomes fully opaque.
  EXPECT_EQ(to_rgba(rgb).pixels, (std::vector<std::uint8_t>{1, 2, 3, 255}));
  // 2.126 + 14.304 + 2.166 = 18.6 rounds to 19, and the alpha of 40 passes through.
  EXPECT_EQ(to_format(rgba, PixelFormat::GreyAlpha).pixels, (std::vector<std::uint8_t>{19, 40}));
}

TEST(ReduceArea, EverySourcePixelCountsOnce) {
  // 5 -> 2 columns: blocks [0,2) and [2,5).
  const Image src = grey_from(5, 1, {10, 20, 30, 40, 50});
  // (10 + 20) / 2 = 15 and (30 + 40 + 50) / 3 = 40: the blocks differ in width, so each sum needs
  // its own divisor.
  EXPECT_EQ(reduce_area(src, 2, 1).pixels, (std::vector<std::uint8_t>{15, 40}));
  // 2x2 blocks, means rounded: (0+1+1+1)/4 = 0.75 -> 1, (0+0+0+2)/4 = 0.5 -> 1.
  const Image sq = grey_from(4, 2, {0, 1, 0, 0, 1, 1, 0, 2});
  EXPECT_EQ(reduce_area(sq, 2, 1).pixels, (std::vector<std::uint8_t>{1, 1}));
}

TEST(ReduceArea, HugeBlocksDoNotOverflow) {
  // 20 million pixels of 255 into one: beyond 32-bit sums.
  Image g = make_image(5000, 4000, PixelFormat::Grey);
  std::fill(g.pixels.begin(), g.pixels.end(), 255);
  g.pixels[0] = 0;
  // The sum is about 5.1 billion, above the unsigned limit of 4294967295. The one black pixel is
  // too little to pull the rounded mean below 255.
  EXPECT_EQ(reduce_area(g, 1, 1).pixels, (std::vector<std::uint8_t>{255}));
  // Half the image sums to about 2.55 billion, which would still overflow a signed 32-bit total.
  EXPECT_EQ(reduce_area(g, 2, 1).pixels, (std::vector<std::uint8_t>{255, 255}));
}

TEST(ReduceArea, ChannelsAveragedSeparately) {
  Image src = make_image(2, 2, PixelFormat::Rgb);
  src.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  // Every channel holds 255 twice among its four values: 510 / 4 = 127.5 rounds to 128.
  EXPECT_EQ(reduce_area(src, 1, 1).pixels, (std::vector<std::uint8_t>{128, 128, 128}));
}

TEST(ResizeTriangle, ReductionAveragesInsteadOfSkipping) {
  // One bright pixel in four; an unwidened bilinear filter would sample only the dark ones.
  std::vector<std::uint8_t> v(32, 0);
  for (std::size_t i = 0; i < v.size(); i += 4) v[i] = 255;
  const Image out = resize_triangle(grey_from(32, 1, v), 8, 1);
  // The mean is 255 / 4 = 63.75, and the range leaves room for the filter's weighting. The first
  // and last columns are skipped because the filter is cut off at the borders there.
  for (std::uint32_t x = 1; x + 1 < out.width; ++x) {
    EXPECT_GT(out.pixels[x], 40) << x;
    EXPECT_LT(out.pixels[x], 90) << x;
  }
}

TEST(ResizeTriangle, ConstantStaysConstantAndSameSizeIsIdentity) {
  Image c = make_image(7, 5, PixelFormat::Rgb);
  std::fill(c.pixels.begin(), c.pixels.end(), 200);
  for (auto [w, h] : {std::pair{3u, 2u}, {16u, 11u}, {1u, 1u}, {9u, 8u}}) {
    const Image r = resize_triangle(c, w, h);
    ASSERT_EQ(r.pixels.size(), std::size_t(w) * h * 3);
    // The weights of every output pixel must add up to one, also where the border cuts the filter;
    // otherwise 200 would drift.
    EXPECT_TRUE(std::all_of(r.pixels.begin(), r.pixels.end(), [](std::uint8_t p) { return p == 200; })) << w << "x" << h;
  }
  Image g = make_image(6, 4, PixelFormat::Grey);
  std::iota(g.pixels.begin(), g.pixels.end(), 0);
  // Rows of distinct values would show any blur or shift at equal size.
  EXPECT_EQ(resize_triangle(g, 6, 4), g);
}

TEST(ResizeTriangle, EnlargingAGradientKeepsItMonotonic) {
  const Image src = grey_from(4, 1, {0, 80, 160, 240});
  const Image out = resize_triangle(src, 13, 3);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 1; x < out.width; ++x) EXPECT_LE(out.at(x - 1, y)[0], out.at(x, y)[0]);
  // Both ends keep their exact source values: the filter neither reaches past the border nor
  // overshoots.
  EXPECT_EQ(out.at(0, 0)[0], 0);
  EXPECT_EQ(out.at(12, 0)[0], 240);
}

TEST(Fit, CopyWhenAlreadyTheFittedSize) {
  Image g = make_image(560, 560, PixelFormat::Grey);
  // One odd pixel, so that a blank image of the right size can't pass for a copy.
  g.pixels[12345] = 99;
  EXPECT_EQ(fit_triangle(g, 560, 560), g);
  EXPECT_EQ(fit_area(g, 560, 560), g);
  const Image t = fit_triangle(g, 768, 768);
  EXPECT_EQ(t.width, 768u);
  EXPECT_EQ(t.height, 768u);
}

// Inside a run the buffers handed back serve the next image of about their size: a zero-filled
// image is still all zeros, an image for overwriting keeps the buffer as it is, a much smaller
// image gets its own, and the last run's end frees what is kept.
TEST(PixelReuse, BuffersPassFromImageToImageWithinARun) {
  Image outside = make_image(1024, 1024, PixelFormat::Rgb);
  reuse_pixels(outside);
  EXPECT_EQ(kept_pixel_buffers(), 0u) << "nothing is kept outside a run";
  EXPECT_TRUE(outside.pixels.empty());
  {
    const PixelReuse run;
    Image a = make_image_for_overwrite(1024, 1024, PixelFormat::Rgb);
    // Filled with a non-zero value so that the later check for zeros proves that the buffer was
    // cleared.
    std::fill(a.pixels.begin(), a.pixels.end(), std::uint8_t(7));
    // Kept to compare addresses, never to read through, since the buffer changes owners below.
    const std::uint8_t* buffer = a.pixels.data();
    reuse_pixels(a);
    EXPECT_EQ(kept_pixel_buffers(), 1u);
    Image small = make_image(600, 600, PixelFormat::Rgb);  // a third of it: not served by it
    EXPECT_NE(small.pixels.data(), buffer);
    EXPECT_EQ(kept_pixel_buffers(), 1u);
    // 3072000 bytes fit in the kept 3145728, close enough in size to be served by that buffer.
    Image b = make_image(1000, 1024, PixelFormat::Rgb);
    EXPECT_EQ(b.pixels.data(), buffer);
    EXPECT_EQ(b.pixels.size(), 1000u * 1024 * 3);
    EXPECT_TRUE(std::all_of(b.pixels.begin(), b.pixels.end(), [](std::uint8_t v) { return v == 0; }));
    std::fill(b.pixels.begin(), b.pixels.end(), std::uint8_t(9));
    reuse_pixels(b);
    {
      const PixelReuse nested;  // a second run at the same time shares what is kept
    }
    // The end of the inner run must not free the buffer while the outer one is still active.
    EXPECT_EQ(kept_pixel_buffers(), 1u);
    Image c;
    reshape(c, 1024, 1000, PixelFormat::Rgb);
    EXPECT_EQ(c.pixels.data(), buffer);
    // The 9 was written through b, so seeing it here shows that the same memory came back
    // untouched.
    EXPECT_EQ(c.pixels[0], 9) << "an image for overwriting is not cleared";
    // Handed back once more so that the end of the run has a buffer to free; without this the
    // final count of zero would prove nothing.
    reuse_pixels(c);
  }
  EXPECT_EQ(kept_pixel_buffers(), 0u);
}

}  // namespace
}  // namespace qx::img
