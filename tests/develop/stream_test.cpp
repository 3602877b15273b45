/*
 * Checks that developing a photo in bands of rows gives the same bytes as render_develop on the
 * whole image. In-memory tests get a plan from plan_streamed, then let develop_streamed pull rows
 * from an ImageSource and push the results into an ImageTarget; both count their rows and can be
 * told to fail. File tests run develop_jpeg_file_streamed on files in a temporary directory and
 * compare it with decoding, rendering and encoding in turn. The rest pins down which settings and
 * files are turned away from streaming, and which error comes back when one side fails.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <fstream>
#include <random>

#include "analysis/codecs.hpp"
#include "analysis/open_photo.hpp"
#include "develop/stream.hpp"
#include "support/fixtures.hpp"

namespace qx {
namespace {

// A smooth picture with grain, so that neighbouring taps differ and taps between pixels miss
// the byte table.
img::Image picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
  img::Image im = img::make_image(w, h, img::PixelFormat::Rgb);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = im.at(x, y);
      // Grain from -15 to 15, added to red and taken from green. At x = 0 red can come to -15,
      // which would wrap to 241 as a byte, hence the clamps.
      const int n = int(rng() % 31) - 15;
      p[0] = std::uint8_t(std::clamp(int(x * 255 / w) + n, 0, 255));
      p[1] = std::uint8_t(std::clamp(int(y * 255 / h) - n, 0, 255));
      p[2] = std::uint8_t(rng());
    }
  return im;
}

// Rows of an image in order; counts them and can fail at a given row.
struct ImageSource final : RowSource {
  // Held by reference, so the image must outlive the source.
  const img::Image& im;
  std::uint32_t next = 0;
  std::uint32_t failAt = UINT32_MAX;
  explicit ImageSource(const img::Image& i) : im(i) {}
  Result<void> read(std::uint8_t* dst, std::size_t stride, std::uint32_t n) override {
    // Tested before any copying, so a request that runs over the end moves nothing.
    if (next + n > im.height) return fail("read past the last row");
    for (std::uint32_t i = 0; i < n; ++i, ++next) {
      // Can fail partway through a request: with failAt at 40, a read of rows 32 to 47 copies 32
      // to 39, leaves next at 40 and then reports the error.
      if (next == failAt) return fail("source broke");
      std::copy(im.row(next), im.row(next) + im.stride(), dst + i * stride);
    }
    return {};
  }
};

// Collects the rows in the order they are written. Nothing passes a row number, so bands handed
// over out of order would land in the wrong place and show up in the comparison.
struct ImageTarget final : RowTarget {
  img::Image im;
  std::uint32_t next = 0;
  std::uint32_t failAt = UINT32_MAX;
  ImageTarget(std::uint32_t w, std::uint32_t h) : im(img::make_image(w, h, img::PixelFormat::Rgb)) {}
  Result<void> write(const std::uint8_t* rows, std::size_t stride, std::uint32_t n) override {
    if (next + n > im.height) return fail("written past the last row");
    // Refuses a whole block, unlike the source: with failAt at 50, a block ending with row 49 is
    // taken, and one reaching further is dropped before any row is copied.
    if (next + n > failAt) return fail("target broke");
    for (std::uint32_t i = 0; i < n; ++i, ++next) std::copy(rows + i * stride, rows + i * stride + im.stride(), im.row(next));
    return {};
  }
};

// Not neutral, so the chain has work to do, yet free of clarity, retouch, crop and turn. Tests add
// the one setting they are about.
Edit typical() {
  Edit e;
  e.exposure = 0.35f;
  e.contrast = 15;
  e.temp = 12;
  e.vibrance = 20;
  return e;
}

struct StreamCase {
  const char* what;
  std::uint32_t w, h;
  Edit edit;
  std::optional<std::uint32_t> limit;
};

std::vector<StreamCase> stream_cases() {
  std::vector<StreamCase> cases;
  const auto with = [](auto change) {
    Edit e = typical();
    change(e);
    return e;
  };
  cases.push_back({"typical, rows a multiple of the band", 64, 48, typical(), std::nullopt});
  cases.push_back({"typical, odd sizes", 101, 37, typical(), std::nullopt});
  cases.push_back({"one row", 70, 1, typical(), std::nullopt});
  cases.push_back({"one column", 1, 45, typical(), std::nullopt});
  cases.push_back({"neutral: the source's rows", 53, 35, Edit{}, std::nullopt});
  // Resets to a neutral edit first, because the helper starts from typical(); only the crop is
  // left to rule out copying the source rows.
  cases.push_back({"neutral, but a crop", 53, 35, with([](Edit& e) { e = Edit{}, e.aspect = 1.0f; }), std::nullopt});
  cases.push_back({"square crop", 120, 81, with([](Edit& e) { e.aspect = 1.0f; }), std::nullopt});
  cases.push_back({"tall crop", 120, 81, with([](Edit& e) { e.aspect = 0.5f; }), std::nullopt});
  cases.push_back({"straightened: a shared source", 160, 107, with([](Edit& e) { e.angle = 2.5f; }), std::nullopt});
  cases.push_back({"turned the other way", 97, 150, with([](Edit& e) { e.angle = -30.0f; }), std::nullopt});
  cases.push_back({"a quarter turn", 90, 60, with([](Edit& e) { e.angle = 90.0f; }), std::nullopt});
  // The first output row samples the bottom of the source, so no output can be finished until the
  // source has been read almost to its end.
  cases.push_back({"upside down: rows come bottom first", 75, 50, with([](Edit& e) { e.angle = 180.0f; }),
                   std::nullopt});
  // 110 of 150 is a scale of about 0.73, which must still stream; the 100 of 300 in
  // WholeImageSettingsAreNotStreamed must not.
  cases.push_back({"limited long edge", 150, 100, typical(), 110});
  cases.push_back({"limited with a crop and a turn", 150, 100, with([](Edit& e) { e.angle = 7, e.aspect = 1.3f; }), 90});
  cases.push_back({"vignette, grayscale, tones",
                   99, 66,
                   with([](Edit& e) {
                     e.vignette = -60, e.grayscale = true, e.highlights = -40, e.shadows = 30, e.whites = 10,
                     e.blacks = -20;
                   }),
                   std::nullopt});
  cases.push_back({"strong exposure and white balance", 77, 51,
                   with([](Edit& e) { e.exposure = -2.5f, e.temp = -80, e.tint = 60, e.saturation = 40; }),
                   std::nullopt});
  return cases;
}

TEST(DevelopStreamed, GivesTheWholeImageRendersBytes) {
  // One thread shows that a run finishes without a second worker; four let bands overlap in time,
  // which must not change the bytes.
  for (int threads : {1, 4}) {
    tbb::task_arena arena(threads);
    // Restarts for each thread count, so a case sees the same picture in both.
    unsigned seed = 1;
    for (const StreamCase& c : stream_cases()) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      const img::Image src = picture(c.w, c.h, seed++);
      const img::Image want = render_develop(src, c.edit, c.limit, std::nullopt);
      const auto plan = plan_streamed({c.w, c.h}, c.edit, c.limit, std::nullopt);
      ASSERT_TRUE(plan);
      // The sizes must agree before the run, since the target is made to the wanted size and
      // copies its own row length from each row it is given.
      ASSERT_EQ(plan->ctx.geo.outW, want.width);
      ASSERT_EQ(plan->ctx.geo.outH, want.height);
      ImageSource in(src);
      ImageTarget out(want.width, want.height);
      // A failed ASSERT inside the lambda leaves only the lambda; the checks below still run.
      arena.execute([&] { ASSERT_TRUE(develop_streamed(*plan, in, out)); });
      EXPECT_EQ(in.next, c.h) << "every source row is read";
      EXPECT_EQ(out.next, want.height);
      EXPECT_EQ(out.im, want);
    }
  }
}

TEST(DevelopStreamed, WholeImageSettingsAreNotStreamed) {
  RetouchMask mask{img::make_image(8, 4, img::PixelFormat::Rgb), 0.2f};
  Edit clarity = typical(), skin = typical(), turned = typical();
  clarity.clarity = 20;
  skin.skin = 30;
  turned.angle = NAN;
  EXPECT_FALSE(plan_streamed({300, 200}, clarity, std::nullopt, std::nullopt));
  // The same edit is refused with a mask and accepted without one, so it is the mask and slider
  // together that decide.
  EXPECT_FALSE(plan_streamed({300, 200}, skin, std::nullopt, mask));
  EXPECT_TRUE(plan_streamed({300, 200}, skin, std::nullopt, std::nullopt)) << "no mask, no retouch copies";
  EXPECT_FALSE(plan_streamed({300, 200}, typical(), 100, std::nullopt)) << "a reduction reads an area copy";
  EXPECT_FALSE(plan_streamed({300, 200}, turned, std::nullopt, std::nullopt));
  EXPECT_FALSE(plan_streamed({0, 200}, typical(), std::nullopt, std::nullopt));
}

TEST(DevelopStreamed, FirstErrorOfEitherSideEndsIt) {
  const img::Image src = picture(64, 100, 9);
  // One const plan serves all the runs below: progress is kept in the source and target, which are
  // made anew each time.
  const auto plan = plan_streamed({64, 100}, typical(), std::nullopt, std::nullopt);
  ASSERT_TRUE(plan);
  for (int threads : {1, 3}) {
    tbb::task_arena arena(threads);
    {
      ImageSource in(src);
      in.failAt = 40;
      ImageTarget out(64, 100);
      Result<void> r;
      arena.execute([&] { r = develop_streamed(*plan, in, out); });
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "source broke");
      // The strict bound relies on no band ending exactly at row 40, as such a band could be
      // written before the failure. One covering rows 32 to 47 cannot be.
      EXPECT_LT(out.next, 40u) << "no band past the broken row is written";
    }
    {
      ImageSource in(src);
      ImageTarget out(64, 100);
      out.failAt = 50;
      Result<void> r;
      arena.execute([&] { r = develop_streamed(*plan, in, out); });
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "target broke");
    }
  }
}

struct JpegFiles : ::testing::Test {
  fixtures::TempDir tmp;
  std::string write(const char* name, const fixtures::Bytes& bytes) {
    const auto path = (tmp.path / name).string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  // The whole-image way the callers took before: decode, render, encode.
  static std::vector<std::uint8_t> whole(const std::string& path, const Edit& e, std::optional<std::uint32_t> limit) {
    // The quality of 90 must match the one given to the streamed call, or the bytes would differ
    // for that reason alone.
    return img::encode_jpeg(render_develop(decode_image_file(path).value(), e, limit, std::nullopt), 90).value();
  }
};

TEST_F(JpegFiles, StreamedFileGivesTheWholeWaysBytes) {
  const img::Image src = picture(203, 130, 4);
  fixtures::Bytes truncated = fixtures::encode_jpeg_image(src, 92);
  // Keeps the first two thirds, so the picture data stops early and both ways must fill in the
  // missing part alike.
  truncated.resize(truncated.size() * 2 / 3);
  fixtures::JpegOptions progressive;
  progressive.progressive = true;
  const std::string files[] = {write("plain.jpg", fixtures::encode_jpeg_image(src, 92)),
                               write("progressive.jpg", fixtures::encode_jpeg_image(src, 85, progressive)),
                               write("truncated.jpg", truncated),
                               write("cmyk.jpg", fixtures::make_cmyk_jpeg(50, 33, {10, 200, 30, 90}))};
  Edit straight = typical();
  straight.angle = -4;
  for (const std::string& f : files)
    for (const Edit& e : {typical(), Edit{}, straight}) {
      SCOPED_TRACE(f);
      // Two layers: an empty optional means the file is not streamed at all, while the result
      // inside it tells whether streaming worked.
      auto streamed = develop_jpeg_file_streamed(f, e, std::nullopt, std::nullopt, 90);
      ASSERT_TRUE(streamed);
      ASSERT_TRUE(*streamed) << streamed->error().message();
      EXPECT_EQ((*streamed)->bytes, whole(f, e, std::nullopt));
      const img::Image back = decode_image_file(f).value();
      // The reported size is that of the output, which the straightened edit makes smaller than
      // the decoded picture.
      EXPECT_EQ((*streamed)->size, (img::Size{render_develop(back, e, std::nullopt, std::nullopt).width,
                                              render_develop(back, e, std::nullopt, std::nullopt).height}));
    }
}

TEST_F(JpegFiles, OtherFilesTakeTheWholeWay) {
  const img::Image src = picture(40, 30, 5);
  fixtures::JpegOptions grey, turned;
  grey.grey = true;
  // Exif orientation 6: the stored picture needs a quarter turn to stand upright, so its stored
  // rows are not the rows of the decoded image.
  turned.exif = fixtures::make_exif_tiff(fixtures::Order::Little, {fixtures::shorts(0x0112, {6})});
  const std::string cases[] = {write("grey.jpg", fixtures::encode_jpeg_image(src, 90, grey)),
                               write("turned.jpg", fixtures::encode_jpeg_image(src, 90, turned)),
                               write("picture.png", fixtures::make_png(src)),
                               write("broken.jpg", {0xFF, 0xD8, 0xFF, 0x00}), (tmp.path / "missing.jpg").string()};
  // The broken and missing files must also give the empty optional, not an error held inside one.
  for (const std::string& f : cases)
    EXPECT_FALSE(develop_jpeg_file_streamed(f, typical(), std::nullopt, std::nullopt, 90)) << f;
}

}  // namespace
}  // namespace qx
