#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "analysis/codecs.hpp"
#include "develop/auto_edit.hpp"

namespace qx {
namespace {

WorkingImage filled(std::uint32_t w, std::uint32_t h, const std::function<std::uint8_t(std::uint32_t)>& byte) {
  WorkingImage img{w, h, {}};
  for (std::uint32_t n = 0; n < w * h; ++n) {
    const float v = byte(n) / 255.0f;
    img.px.push_back({v, v, v});
  }
  return img;
}

Face face(float x, float y, float w, float h, float score) {
  Face f;
  f.x = x, f.y = y, f.w = w, f.h = h, f.score = score;
  return f;
}

TEST(AutoEdit, UniformGrey) {
  const Edit e = estimate_auto_settings(filled(256, 256, [](auto) { return 128; }), {});
  EXPECT_EQ(e.temp, 0.0f);
  EXPECT_EQ(e.tint, 0.0f);
  EXPECT_EQ(e.exposure, -0.34f);
  EXPECT_EQ(e.highlights, 0.0f);
  EXPECT_TRUE(std::signbit(e.highlights));  // the negation of a zero share
  EXPECT_EQ(e.shadows, 0.0f);
  EXPECT_EQ(e.whites, 20.0f);
  EXPECT_EQ(e.contrast, 20.0f);
  EXPECT_EQ(e.blacks, -30.0f);
  EXPECT_EQ(e.vibrance, 10.0f);
  EXPECT_EQ(e.skin + e.eyeBags + e.teeth + e.eyes + e.saturation + e.clarity + e.vignette + e.angle, 0.0f);
  EXPECT_FALSE(e.grayscale);
  EXPECT_TRUE(e.auto_);
  EXPECT_FALSE(e.aspect);
  EXPECT_FALSE(e.preset);
}

TEST(AutoEdit, WhiteBalance) {
  auto tinted = [](Rgbf c) {
    WorkingImage img{16, 16, std::vector<Rgbf>(256, c)};
    return estimate_white_balance(img);
  };
  // a bluish grey asks for warmth, a greenish one for magenta; both stay in their limits
  const WhiteBalance blue = tinted({0.45f, 0.5f, 0.56f});
  EXPECT_GT(blue.temp, 0.0f);
  EXPECT_LE(blue.temp, 20.0f);
  const WhiteBalance green = tinted({0.5f, 0.56f, 0.5f});
  EXPECT_EQ(green.temp, 0.0f);
  EXPECT_EQ(green.tint, 12.0f);  // q is clamped to 0.5 before scaling: 25, then to 12
  // a saturated field has no near-neutral mid-tones
  const WhiteBalance red = tinted({0.9f, 0.1f, 0.1f});
  EXPECT_EQ(red.temp, 0.0f);
  EXPECT_EQ(red.tint, 0.0f);
  const WhiteBalance grey = tinted({0.5f, 0.5f, 0.5f});
  EXPECT_EQ(grey.temp, 0.0f);
  EXPECT_EQ(grey.tint, 0.0f);
}

TEST(AutoEdit, ExposureLimitsAndDeadBand) {
  const WhiteBalanceGains g;
  struct Case {
    std::uint8_t byte;
    float expect;
  };
  // 0.42 is the target median; near it nothing changes, far from it the estimate is capped
  const Case cases[] = {{110, 0.0f}, {8, 1.0f}, {255, -1.0f}, {128, -0.34f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte));
    const WorkingImage img = filled(64, 64, [&](auto) { return c.byte; });
    EXPECT_FLOAT_EQ(estimate_exposure(img, g, {}), c.expect);
  }
  // a lift is held back so that p97 stays below 0.96: 3% bright pixels (the list counts the
  // centre twice, so they sit in the corner) cap the exposure of a dark frame
  const WorkingImage dark = filled(100, 100, [](std::uint32_t n) { return (n % 100) < 30 && n / 100 < 20 ? 200 : 40; });
  EXPECT_FLOAT_EQ(estimate_exposure(dark, g, {}), 0.64f);  // log2(0.96 / (200/255)) * 2.2, not 1
}

// 100 x 100 gives 14200 luminances, the 60 x 70 centre counted twice; p97 is element
// 97 * 14199 / 100 = 13773 of them sorted. The bright pixels lie in the top rows, outside
// the centre, so each counts once: 427 of them reach that element, 426 do not.
TEST(AutoEdit, BrightCapReadsTheNinetySeventhPercentile) {
  const WhiteBalanceGains g;
  auto ev = [&](std::uint32_t bright) {
    return estimate_exposure(filled(100, 100, [&](std::uint32_t n) { return n < bright ? 200 : 40; }), g, {});
  };
  EXPECT_FLOAT_EQ(ev(427), 0.64f);  // held back to log2(0.96 / (200/255)) * 2.2
  EXPECT_FLOAT_EQ(ev(426), 1.0f);   // p97 is dark: the full lift
}

// The centre counted twice is columns [0.2, 0.8) and rows [0.15, 0.85) of the frame: on
// 100 x 100, columns 20-79 give 170 entries each, the others 100, 14200 in all, the median
// being element 7100. Lighter columns are laid so that the median is light exactly when the
// edge columns count as that box says.
TEST(AutoEdit, MedianCountsTheCentreBoxTwice) {
  const WhiteBalanceGains g;
  constexpr std::uint8_t kDark = 90, kLight = 160;
  // 100 entries of a column: its 30 rows outside the centre rows and 35 inside them
  auto part = [](std::uint32_t y) { return y < 50 || y >= 85; };
  struct Case {
    const char* what;
    std::function<bool(std::uint32_t, std::uint32_t)> light;
    std::uint8_t median;
  };
  const Case cases[] = {
      {"columns 0-49: 2000 + 30 x 170 = 7100 light, column 20 counts twice", [](auto x, auto) { return x < 50; }, kLight},
      {"columns 50-99: 30 x 170 + 2000 = 7100 light, column 79 counts twice", [](auto x, auto) { return x >= 50; }, kLight},
      {"columns 0-48 and part of 49: 7030 light, column 19 counts once",
       [&](auto x, auto y) { return x < 49 || (x == 49 && part(y)); }, kDark},
      {"columns 51-99 and part of 50: 7030 light, column 80 counts once",
       [&](auto x, auto y) { return x > 50 || (x == 50 && part(y)); }, kDark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const WorkingImage img = filled(100, 100, [&](std::uint32_t n) { return c.light(n % 100, n / 100) ? kLight : kDark; });
    const WorkingImage uniform = filled(100, 100, [&](auto) { return c.median; });
    EXPECT_EQ(estimate_exposure(img, g, {}), estimate_exposure(uniform, g, {}));
  }
  EXPECT_NE(estimate_exposure(filled(8, 8, [](auto) { return kDark; }), g, {}),
            estimate_exposure(filled(8, 8, [](auto) { return kLight; }), g, {}));
}

TEST(AutoEdit, FaceThresholds) {
  const WhiteBalanceGains g;
  // grey 128 everywhere but a dark square around the face's middle
  const WorkingImage img = filled(256, 256, [](std::uint32_t n) {
    const std::uint32_t x = n % 256, y = n / 256;
    return (x >= 100 && x < 140 && y >= 100 && y < 160) ? 40 : 128;
  });
  const float byMedian = estimate_exposure(img, g, {});
  EXPECT_FLOAT_EQ(byMedian, -0.34f);
  struct Case {
    const char* what;
    Face f;
    bool fromFace;
    bool retouch;
  };
  const Case cases[] = {
      {"w 0.05 sets the exposure", face(0.42f, 0.4f, 0.05f, 0.2f, 0.9f), true, false},
      {"w 0.049 is ignored", face(0.42f, 0.4f, 0.049f, 0.2f, 0.9f), false, false},
      {"w 0.06 exposure but no retouch", face(0.42f, 0.4f, 0.06f, 0.2f, 0.9f), true, false},
      {"w 0.08 gives the retouch defaults", face(0.42f, 0.4f, 0.08f, 0.2f, 0.9f), true, true},
      {"low score is ignored", face(0.42f, 0.4f, 0.1f, 0.2f, 0.4f), false, false},
      {"box under 12 pixels falls back", face(0.42f, 0.45f, 0.05f, 0.004f, 0.9f), false, false},
      {"box off the image", face(1.2f, 0.4f, 0.3f, 0.2f, 0.9f), false, true},
      {"negative position saturates to 0", face(-0.5f, 0.4f, 0.1f, 0.2f, 0.9f), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const float ev = estimate_exposure(img, g, {c.f});
    if (c.fromFace)
      EXPECT_EQ(ev, 1.0f);  // the face box is dark: lifted as far as allowed
    else
      EXPECT_EQ(ev, byMedian);
    Edit e;
    retouch_defaults({c.f}, e);
    EXPECT_EQ(e.skin, c.retouch ? 35.0f : 0.0f);
    EXPECT_EQ(e.eyeBags, c.retouch ? 35.0f : 0.0f);
    EXPECT_EQ(e.teeth, c.retouch ? 25.0f : 0.0f);
    EXPECT_EQ(e.eyes, c.retouch ? 15.0f : 0.0f);
  }
}

TEST(AutoEdit, TonePercentileIndices) {
  // 256 x 256: p99 is element 64879 and p1 element 655 of the sorted luminances
  const WhiteBalanceGains g;
  auto tone = [&](std::uint32_t darkCount, std::uint8_t dark, std::uint8_t bright) {
    Edit e;
    estimate_tone(filled(256, 256, [&](std::uint32_t n) { return n < darkCount ? dark : bright; }), g, 0.0f, e);
    return e;
  };
  EXPECT_EQ(tone(64880, 0, 255).whites, 20.0f);  // element 64879 is dark
  EXPECT_EQ(tone(64879, 0, 255).whites, -5.0f);  // element 64879 is white: (0.96 - 1) * 120
  EXPECT_EQ(tone(655, 0, 128).blacks, -30.0f);   // element 655 is grey
  EXPECT_EQ(tone(656, 0, 128).blacks, 0.0f);     // element 655 is black
}

TEST(AutoEdit, ToneShares) {
  const WhiteBalanceGains g;
  Edit e;
  // a tenth white and a tenth black over grey
  estimate_tone(filled(100, 100, [](std::uint32_t n) { return n < 1000 ? 255 : n < 2000 ? 0 : 128; }), g, 0.0f, e);
  EXPECT_EQ(e.highlights, -30.0f);  // 0.1 * 300
  EXPECT_EQ(e.shadows, 20.0f);      // 0.1 * 200
  EXPECT_EQ(e.whites, -5.0f);
  // the mix's std is about 0.2236: (0.22 - std) * 150 rounds to -1
  EXPECT_EQ(e.contrast, -1.0f);
  EXPECT_EQ(e.blacks, 0.0f);
}

TEST(AutoEdit, FromThePhotosPreview) {
  char tmpl[] = "/tmp/qx-auto-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  img::Image grey = img::make_image(600, 400, img::PixelFormat::Rgb);
  for (auto& b : grey.pixels) b = 128;
  Photo p;
  p.id = "0123456789abcdef";
  p.preview = (dir / "p.jpg").string();
  ASSERT_TRUE(img::write_jpeg_file_in_place(grey, *p.preview, 90));
  const auto got = auto_edit_photo(p);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, p.id);
  EXPECT_EQ(got->second.exposure, -0.34f);  // the 600 x 400 preview is reduced to 256 x 171 first
  EXPECT_TRUE(got->second.auto_);

  Photo none = p;
  none.preview.reset();
  EXPECT_FALSE(auto_edit_photo(none));
  Photo broken = p;
  broken.preview = (dir / "broken.jpg").string();
  std::ofstream(*broken.preview) << "not a jpeg";
  EXPECT_FALSE(auto_edit_photo(broken));
  std::filesystem::remove_all(dir);
}

TEST(AutoEdit, WorkingImageFitsIn256) {
  for (auto [w, h, ew, eh] : {std::array<std::uint32_t, 4>{600, 400, 256, 171}, {256, 256, 256, 256},
                              {100, 50, 256, 128}, {3, 900, 1, 256}}) {
    const WorkingImage wi = working_image(img::make_image(w, h, img::PixelFormat::Grey));
    EXPECT_EQ(wi.width, ew);
    EXPECT_EQ(wi.height, eh);
    EXPECT_EQ(wi.px.size(), std::size_t(ew) * eh);
  }
}

}  // namespace
}  // namespace qx
