#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "analysis/codecs.hpp"
#include "develop/render.hpp"
#include "develop/rows.hpp"

namespace qx {
namespace {

img::Image noise(std::uint32_t w, std::uint32_t h, img::PixelFormat f, unsigned seed) {
  img::Image im = img::make_image(w, h, f);
  std::mt19937 rng(seed);
  for (auto& b : im.pixels) b = std::uint8_t(rng());
  return im;
}

TEST(RenderDevelop, NeutralEditGivesTheSourceBytes) {
  std::mt19937 rng(2);
  for (auto f : {img::PixelFormat::Rgb, img::PixelFormat::Rgba, img::PixelFormat::Grey}) {
    const img::Image src = noise(1 + rng() % 400, 1 + rng() % 400, f, rng());
    Edit neutral;
    neutral.auto_ = true;
    neutral.preset = "vibrante";
    neutral.angle = -0.0f;
    EXPECT_EQ(render_develop(src, neutral, std::nullopt, std::nullopt), img::to_rgb(src));
    EXPECT_EQ(render_develop(src, neutral, 100000, std::nullopt), img::to_rgb(src));
  }
}

TEST(RenderDevelop, OutputSizes) {
  const img::Image src = noise(300, 200, img::PixelFormat::Rgb, 1);
  struct Case {
    const char* what;
    float angle;
    std::optional<float> aspect;
    std::optional<std::uint32_t> limit;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"square crop", 0, 1.0f, std::nullopt, 200, 200},
      {"turned a quarter", 90, std::nullopt, std::nullopt, 200, 133},
      {"limit of zero", 0, std::nullopt, 0, 1, 1},
      {"limit with a crop", 0, 1.0f, 50, 50, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Edit e;
    e.angle = c.angle;
    e.aspect = c.aspect;
    const img::Image out = render_develop(src, e, c.limit, std::nullopt);
    EXPECT_EQ(out.format, img::PixelFormat::Rgb);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
  }
}

TEST(RenderDevelop, SquareCropIsTheCentreOfTheSource) {
  const img::Image src = noise(300, 200, img::PixelFormat::Rgb, 4);
  Edit e;
  e.aspect = 1.0f;
  const img::Image out = render_develop(src, e, std::nullopt, std::nullopt);
  for (std::uint32_t y = 0; y < 200; y += 37)
    for (std::uint32_t x = 0; x < 200; x += 23)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(out.at(x, y)[k], src.at(x + 50, y)[k]) << x << "," << y;
}

TEST(RenderDevelop, StrongReductionAveragesInsteadOfAliasing) {
  // one-pixel black and white columns: 2x2 taps at a 0.3 scale would land on runs of one
  // colour; the area-averaged copy keeps every output pixel near mid-grey
  img::Image src = img::make_image(1000, 600, img::PixelFormat::Rgb);
  for (std::uint32_t y = 0; y < 600; ++y)
    for (std::uint32_t x = 0; x < 1000; ++x)
      for (int k = 0; k < 3; ++k) src.at(x, y)[k] = (x % 2) ? 255 : 0;
  const img::Image out = render_develop(src, Edit{}, 300, std::nullopt);
  ASSERT_EQ(out.width, 300u);
  ASSERT_EQ(out.height, 180u);
  // (blocks of 3 or 4 columns give 85 to 170; plain taps here give 42 and 212)
  for (std::uint8_t b : out.pixels) ASSERT_NEAR(int(b), 128, 50);
}

TEST(RenderDevelop, ClarityAgainstTheBlurCopy) {
  // left half grey 90, right half grey 170: clarity pushes each side away from the blurred mean
  img::Image src = img::make_image(200, 100, img::PixelFormat::Rgb);
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 200; ++x)
      for (int k = 0; k < 3; ++k) src.at(x, y)[k] = x < 100 ? 90 : 170;
  Edit plain;
  plain.exposure = 0.01f;  // not neutral, so the chain runs
  Edit clear = plain;
  clear.clarity = 100;
  const img::Image a = render_develop(src, plain, std::nullopt, std::nullopt);
  const img::Image b = render_develop(src, clear, std::nullopt, std::nullopt);
  int left = 0, right = 0;  // change next to the edge, where the blur copy mixes both sides
  for (std::uint32_t x = 90; x < 100; ++x) left += int(b.at(x, 50)[0]) - int(a.at(x, 50)[0]);
  for (std::uint32_t x = 100; x < 110; ++x) right += int(b.at(x, 50)[0]) - int(a.at(x, 50)[0]);
  EXPECT_LT(left, 0);
  EXPECT_GT(right, 0);
  EXPECT_EQ(b.at(20, 50)[0], a.at(20, 50)[0]);  // far from the edge the blur equals the pixel
  // a uniform image equals its blur: nothing changes
  img::Image flat = img::make_image(90, 60, img::PixelFormat::Rgb);
  for (auto& v : flat.pixels) v = 120;
  EXPECT_EQ(render_develop(flat, clear, std::nullopt, std::nullopt),
            render_develop(flat, plain, std::nullopt, std::nullopt));
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/qx-develop-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

Photo photo_with_mask(const std::string& maskPath, bool landmarks) {
  Photo p;
  p.id = "0123456789abcdef";
  p.mask = maskPath;
  Face f;
  f.w = 0.3f;
  if (landmarks) f.landmarks = {0.1f, 0.2f};
  Face small = f;
  small.w = 0.1f;
  p.faces = std::vector<Face>{small, f};
  return p;
}

TEST(RenderDevelop, MaskLoadingAndRetouch) {
  TempDir dir;
  img::Image mask = img::make_image(200, 100, img::PixelFormat::Rgb);
  for (auto& b : mask.pixels) b = 255;
  const std::string maskPath = (dir.path / "m.jpg").string();
  ASSERT_TRUE(img::write_jpeg_file_in_place(mask, maskPath, 95));

  const auto loaded = load_mask(photo_with_mask(maskPath, true));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->faceWidth, 0.3f);
  EXPECT_EQ(loaded->image.width, 200u);
  EXPECT_EQ(loaded->image.format, img::PixelFormat::Rgb);
  EXPECT_FALSE(load_mask(photo_with_mask(maskPath, false)));  // no face with landmarks
  EXPECT_FALSE(load_mask(photo_with_mask((dir.path / "missing.png").string(), true)));
  Photo noFaces = photo_with_mask(maskPath, true);
  noFaces.faces.reset();
  EXPECT_FALSE(load_mask(noFaces));
  Photo noMask = photo_with_mask(maskPath, true);
  noMask.mask.reset();
  EXPECT_FALSE(load_mask(noMask));

  // a skin-toned, detailed source: smoothing changes it, zero amounts leave it alone
  img::Image src = img::make_image(120, 80, img::PixelFormat::Rgb);
  std::mt19937 rng(8);
  for (std::uint32_t i = 0; i < 120 * 80; ++i) {
    const int n = int(rng() % 20);
    src.pixels[i * 3] = std::uint8_t(200 + n), src.pixels[i * 3 + 1] = std::uint8_t(150 + n),
    src.pixels[i * 3 + 2] = std::uint8_t(120 + n);
  }
  Edit off;
  off.exposure = 0.2f;
  const img::Image plain = render_develop(src, off, std::nullopt, std::nullopt);
  EXPECT_EQ(render_develop(src, off, std::nullopt, loaded), plain);
  Edit skin = off;
  skin.skin = 100;
  EXPECT_NE(render_develop(src, skin, std::nullopt, loaded), plain);
  EXPECT_EQ(render_develop(src, skin, std::nullopt, std::nullopt), plain);
}

// The retouch reads the source scaled so that the widest face is about 25 pixels wide, and a
// coarse copy 2^1.5 times smaller again: a 400 x 200 photo whose face is a quarter of its
// width gives copies of 100 x 50 and 35 x 18 (400 / 11.31 and 200 / 11.31, rounded).
TEST(RenderDevelop, RetouchCopiesAtTheFaceScale) {
  const img::Image src = noise(400, 200, img::PixelFormat::Rgb, 12);
  img::Image white = img::make_image(64, 32, img::PixelFormat::Rgb);
  for (auto& b : white.pixels) b = 255;
  const RetouchMask mask{white, 0.25f};
  Edit e;
  e.skin = 100;
  e.eyeBags = 100;
  e.eyes = 100;
  const img::Image got = render_develop(src, e, std::nullopt, mask);

  auto view = [](const img::Image& im) { return PixelView{im.width, im.height, im.stride(), im.pixels.data(), 3}; };
  auto with_copies = [&](img::Size face, img::Size coarse) {
    const img::Image f = img::resize_triangle(src, face.width, face.height);
    const img::Image c = img::resize_triangle(src, coarse.width, coarse.height);
    RenderContext ctx;
    ctx.geo = crop_geometry(src.width, src.height, 0.0f, std::nullopt, std::nullopt);
    ctx.params = develop_params(e);
    ctx.src = view(src);
    ctx.retouch = RetouchViews{view(f), view(c), view(white)};
    img::Image out = img::make_image(ctx.geo.outW, ctx.geo.outH, img::PixelFormat::Rgb);
    develop_all_rows(ctx, out.pixels.data(), out.stride());
    return out.pixels;
  };
  ASSERT_EQ(got.width, 400u);
  EXPECT_TRUE(got.pixels == with_copies({100, 50}, {35, 18})) << "retouch copies at another scale";
  // Neighbouring scales give other bytes, so the comparison above tells them apart.
  EXPECT_FALSE(got.pixels == with_copies({96, 48}, {34, 17}));
  EXPECT_FALSE(got.pixels == with_copies({100, 50}, {50, 25}));
}

}  // namespace
}  // namespace qx
