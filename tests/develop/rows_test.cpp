#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <array>
#include <atomic>
#include <optional>
#include <random>
#include <vector>

#include "case_table.hpp"
#include "reference_chain.hpp"
#include "develop/rows.hpp"

namespace qx {
namespace {

struct Rgba {
  std::uint32_t w, h;
  std::vector<std::uint8_t> px;
  PixelView view() const { return {w, h, std::size_t(w) * 4, px.data()}; }
};

Rgba noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  Rgba img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (auto& b : img.px) b = std::uint8_t(rng());
  return img;
}

RenderContext context(const Rgba& src, const Edit& e) {
  RenderContext ctx;
  ctx.src = src.view();
  ctx.blur = src.view();
  ctx.geo = crop_geometry(src.w, src.h, e.angle, e.aspect, std::nullopt);
  ctx.params = develop_params(e);
  return ctx;
}

TEST(DevelopRows, NeutralChainReproducesTheSourceOnAnySize) {
  std::mt19937 rng(11);
  for (int i = 0; i < 12; ++i) {
    const std::uint32_t w = 1 + rng() % 700, h = 1 + rng() % 300;
    const Rgba src = noise(w, h, i);
    const RenderContext ctx = context(src, Edit{});
    ASSERT_EQ(ctx.geo.outW, w);
    ASSERT_EQ(ctx.geo.outH, h);
    std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
    develop_all_rows(ctx, out.data(), std::size_t(w) * 3);
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(out[p * 3 + k], src.px[p * 4 + k]) << w << "x" << h << " pixel " << p;
  }
}

TEST(DevelopRows, ParallelRowsEqualSerialRows) {
  const Rgba src = noise(97, 61, 5);
  Edit e;
  e.angle = 7.5f;
  e.aspect = 1.25f;
  e.exposure = 0.4f;
  e.clarity = 30;
  e.vignette = -50;
  const RenderContext ctx = context(src, e);
  const std::size_t stride = ctx.geo.outW * 3;
  std::vector<std::uint8_t> par(stride * ctx.geo.outH), ser(par.size());
  develop_all_rows(ctx, par.data(), stride);
  for (std::uint32_t y = 0; y < ctx.geo.outH; ++y) develop_rows(ctx, y, ser.data() + y * stride);
  EXPECT_EQ(par, ser);
}

TEST(DevelopRows, EightLaneRowsEqualOnePixelRows) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> slider(-100, 100), amount(0, 100);
  const Rgba face = noise(23, 17, 1), coarse = noise(8, 6, 2), mask = noise(40, 15, 3);
  for (int i = 0; i < 60; ++i) {
    // a few rows wider than the table path's chunk of 512 pixels
    const Rgba src = noise(i < 4 ? 500 + rng() % 700 : 1 + rng() % 90, 1 + rng() % 40, 100 + i);
    Edit e = test::random_edit(rng);
    e.angle = (rng() % 2) ? slider(rng) * 0.45f : 0.0f;
    if (rng() % 2) e.aspect = 0.5f + amount(rng) / 50;
    RenderContext ctx = context(src, e);
    std::vector<std::uint8_t> rgb;  // every other render samples packed RGB instead of RGBA
    for (std::size_t p = 0; p < src.px.size(); p += 4) rgb.insert(rgb.end(), &src.px[p], &src.px[p + 3]);
    if (i % 2) ctx.src = {src.w, src.h, std::size_t(src.w) * 3, rgb.data(), 3};
    const Rgba blur = noise(9, 7, 50 + i);
    ctx.blur = blur.view();
    if (rng() % 2) ctx.retouch = RetouchViews{face.view(), coarse.view(), mask.view()};
    // the renders' first stage from the table (the one-pixel rows never use it)
    if (i % 3 != 0) ctx.graded = graded_table(ctx.params);
    const std::size_t n = std::size_t(ctx.geo.outW) * 3;
    std::vector<std::uint8_t> fast(n), plain(n), build(n);
    for (std::uint32_t y = 0; y < ctx.geo.outH; ++y) {
      develop_rows(ctx, y, fast.data());
      develop_rows_scalar(ctx, y, plain.data());
      ASSERT_EQ(fast, plain) << "render " << i << " row " << y;
      // both builds of the eight-lane row, whichever this processor picks
      for (bool avx2 : {false, true}) {
        if (avx2 && !has_avx2()) continue;
        develop_rows_lanes(ctx, y, build.data(), avx2);
        ASSERT_EQ(build, plain) << "render " << i << " row " << y << (avx2 ? " AVX2" : " baseline");
      }
    }
  }
}

// Unrotated renders read their taps from the axis plan: full size, crops and long-edge limits
// (taps between pixels in some or all columns and rows), packed RGB and RGBA, odd sizes. Every
// build gives the one-pixel rows' bytes, which never use the plan.
TEST(DevelopRows, AxisPlanRowsEqualOnePixelRows) {
  struct Case {
    std::uint32_t w, h;
    std::optional<float> aspect;
    std::optional<std::uint32_t> longEdge;
    bool rgb;
  };
  const Case cases[] = {
      {600, 400, {}, {}, true},      {601, 37, {}, {}, false},   {1, 1, {}, {}, true},      {1, 9, {}, {}, true},
      {13, 1, {}, {}, false},        {548, 365, {}, {}, true},   {300, 200, 1.0f, {}, true}, {300, 200, 0.4f, {}, false},
      {640, 427, {}, 500, true},     {640, 427, {}, 321, false}, {333, 222, 1.5f, 250, true}, {97, 61, 2.0f, 60, true},
  };
  std::mt19937 rng(41);
  int i = 0;
  for (const Case& c : cases) {
    const Rgba src = noise(c.w, c.h, 200 + i);
    Edit e = test::random_edit(rng);
    e.angle = 0;
    e.aspect = c.aspect;
    e.clarity = i % 3 == 0 ? 25.0f : 0.0f;
    e.vignette = i % 4 == 1 ? -40.0f : 0.0f;
    RenderContext ctx = context(src, e);
    ctx.geo = crop_geometry(c.w, c.h, 0, c.aspect, c.longEdge);
    std::vector<std::uint8_t> rgb;
    for (std::size_t p = 0; p < src.px.size(); p += 4) rgb.insert(rgb.end(), &src.px[p], &src.px[p + 3]);
    if (c.rgb) ctx.src = {src.w, src.h, std::size_t(src.w) * 3, rgb.data(), 3};
    ctx.graded = graded_table(ctx.params);
    ctx.axis = axis_plan(ctx.geo, c.w, c.h);
    ASSERT_NE(ctx.axis, nullptr);
    const std::size_t n = std::size_t(ctx.geo.outW) * 3;
    std::vector<std::uint8_t> plain(n), build(n);
    for (std::uint32_t y = 0; y < ctx.geo.outH; ++y) {
      develop_rows_scalar(ctx, y, plain.data());
      for (bool avx2 : {false, true}) {
        if (avx2 && !has_avx2()) continue;
        develop_rows_lanes(ctx, y, build.data(), avx2);
        ASSERT_EQ(build, plain) << c.w << "x" << c.h << " case " << i << " row " << y << (avx2 ? " AVX2" : "");
      }
    }
    ++i;
  }
}

// Full-size columns whose taps land a rounding step beside a pixel centre meet the same byte
// pairs row after row, and a thread keeps their first stage from row to row. Renders whose
// settings differ in one gain or only in exposure, taken row by row in turn on one thread, must
// each still give the one-pixel rows' bytes.
TEST(DevelopRows, RowsOfRendersTakenInTurnKeepTheirOwnSettings) {
  const std::uint32_t w = 1234, h = 24;  // 201 of these columns sample off a pixel centre
  std::mt19937 rng(8);
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  for (std::size_t p = 0; p < std::size_t(w) * h; ++p)
    for (int k = 0; k < 3; ++k) rgb[p * 3 + k] = std::uint8_t(100 + k * 20 + int(rng() % 9));
  Edit a;
  a.exposure = 0.3f;
  a.temp = 6;
  Edit warmer = a, brighter = a, greener = a;
  warmer.temp = 7;
  brighter.exposure = 0.31f;
  greener.tint = -3;
  std::vector<RenderContext> ctxs;
  for (const Edit& e : {a, warmer, a, brighter, greener, a}) {
    RenderContext ctx;
    ctx.src = {w, h, std::size_t(w) * 3, rgb.data(), 3};
    ctx.geo = crop_geometry(w, h, 0, std::nullopt, std::nullopt);
    ctx.params = develop_params(e);
    ctx.graded = graded_table(ctx.params);
    ctx.axis = axis_plan(ctx.geo, w, h);
    ASSERT_NE(ctx.axis, nullptr);
    ctxs.push_back(std::move(ctx));
  }
  std::vector<std::uint8_t> plain(std::size_t(w) * 3), build(plain.size());
  for (bool avx2 : {false, true}) {
    if (avx2 && !has_avx2()) continue;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::size_t i = 0; i < ctxs.size(); ++i) {
        develop_rows_scalar(ctxs[i], y, plain.data());
        develop_rows_lanes(ctxs[i], y, build.data(), avx2);
        ASSERT_EQ(build, plain) << "render " << i << " row " << y << (avx2 ? " AVX2" : "");
      }
  }
}

// The plan is only for unrotated renders, and a plan made for another source size is not read.
TEST(DevelopRows, AxisPlanOnlyForItsOwnGeometry) {
  EXPECT_EQ(axis_plan(crop_geometry(300, 200, 2.5f, std::nullopt, std::nullopt), 300, 200), nullptr);
  EXPECT_EQ(axis_plan(crop_geometry(300, 200, 180.0f, std::nullopt, std::nullopt), 300, 200), nullptr);
  const Rgba src = noise(120, 80, 9);
  Edit e;
  e.exposure = 0.3f;
  e.contrast = 20;
  RenderContext ctx = context(src, e);
  ctx.graded = graded_table(ctx.params);
  std::vector<std::uint8_t> want(std::size_t(ctx.geo.outW) * 3), got(want.size());
  ctx.axis = axis_plan(crop_geometry(60, 40, 0, std::nullopt, std::nullopt), 60, 40);
  ASSERT_NE(ctx.axis, nullptr);
  for (std::uint32_t y = 0; y < ctx.geo.outH; ++y) {
    develop_rows_scalar(ctx, y, want.data());
    develop_rows(ctx, y, got.data());
    ASSERT_EQ(got, want) << "row " << y;
  }
}

// Whole renders against the double-precision model of the chain, fed the same samples: no
// byte may be more than one off, whatever the settings, geometry or retouch.
TEST(DevelopRows, RendersStayWithinOneOfTheDoubleModel) {
  std::mt19937 rng(33);
  std::uniform_real_distribution<float> slider(-100, 100), amount(0, 100);
  const Rgba face = noise(23, 17, 4), coarse = noise(8, 6, 5), mask = noise(40, 15, 6);
  std::size_t bytes = 0;
  for (int i = 0; i < 40; ++i) {
    const Rgba src = noise(8 + rng() % 120, 8 + rng() % 60, 300 + i);
    Edit e = test::random_edit(rng);
    e.angle = (rng() % 2) ? slider(rng) * 0.45f : 0.0f;
    if (rng() % 2) e.aspect = 0.5f + amount(rng) / 50;
    RenderContext ctx = context(src, e);
    const Rgba blur = noise(9, 7, 70 + i);
    ctx.blur = blur.view();
    if (rng() % 2) ctx.retouch = RetouchViews{face.view(), coarse.view(), mask.view()};
    const CropGeometry& g = ctx.geo;
    std::vector<std::uint8_t> row(std::size_t(g.outW) * 3);
    for (std::uint32_t y = 0; y < g.outH; ++y) {
      develop_rows(ctx, y, row.data());
      for (std::uint32_t x = 0; x < g.outW; ++x) {
        const PixelSamples s = pixel_samples(ctx, x, output_offset(y, g.outH));
        const Rgb8 model = test::reference_pixel(e, s);
        const Rgb8 got{row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
        ASSERT_TRUE(test::within_one(got, model)) << "render " << i << " pixel " << x << "," << y;
        bytes += 3;
      }
    }
  }
  EXPECT_GT(bytes, 100000u);
}

// Each retouch stage reads its own channel of its own half of the mask: the left half's red,
// green and blue for skin, under-eye and teeth, the right half's red for the eyes. A mask lit
// in one place changes the render for that stage alone, in every build of the rows.
TEST(DevelopRows, EachRetouchStageReadsItsPartOfTheMask) {
  constexpr std::uint32_t W = 16, H = 8;
  auto flat = [](std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> c) {
    Rgba img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p) std::copy(c.begin(), c.end(), &img.px[p * 4]);
    return img;
  };
  // A skin tone in the teeth stage's brightness range, a slightly darker face copy and a
  // brighter coarse one, so that every stage moves the pixel where its mask is lit.
  const Rgba src = flat(W, H, {140, 115, 102}), face = flat(W, H, {128, 105, 95}), coarse = flat(4, 2, {170, 150, 140});
  auto lit = [&](std::uint32_t half, int channel) {
    Rgba m = flat(2 * W, H, {0, 0, 0});
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = half * W; x < (half + 1) * W; ++x) m.px[(std::size_t(y) * 2 * W + x) * 4 + channel] = 255;
    return m;
  };
  struct Stage {
    const char* name;
    float Edit::*amount;
    std::uint32_t half;
    int channel;
  };
  const Stage stages[] = {{"skin", &Edit::skin, 0, 0}, {"under-eye", &Edit::eyeBags, 0, 1},
                          {"teeth", &Edit::teeth, 0, 2}, {"eyes", &Edit::eyes, 1, 0}};
  for (const Stage& where : stages) {
    const Rgba mask = lit(where.half, where.channel);
    for (const Stage& stage : stages) {
      Edit e;
      e.*stage.amount = 100;
      RenderContext ctx = context(src, e);
      std::vector<std::uint8_t> plain(W * 3), row(W * 3);
      develop_rows_scalar(ctx, 0, plain.data());
      ctx.retouch = RetouchViews{face.view(), coarse.view(), mask.view()};
      const bool changes = &stage == &where;
      for (std::uint32_t y = 0; y < H; ++y) {
        develop_rows_scalar(ctx, y, row.data());
        ASSERT_EQ(row != plain, changes) << stage.name << " with the mask lit for " << where.name << ", one pixel at a time";
        develop_rows(ctx, y, row.data());
        ASSERT_EQ(row != plain, changes) << stage.name << " with the mask lit for " << where.name << ", eight lanes";
        develop_rows_lanes(ctx, y, row.data(), false);
        ASSERT_EQ(row != plain, changes) << stage.name << " with the mask lit for " << where.name << ", baseline";
      }
    }
  }
}

TEST(DevelopRows, ThreeThreadArenaKeepsThreePhotosInFlight) {
  const Rgba src = noise(64, 800, 9);
  Edit e;
  e.exposure = 0.3f;
  const RenderContext ctx = context(src, e);
  const std::size_t stride = ctx.geo.outW * 3;
  std::atomic<int> inFlight{0}, most{0}, badThread{0};
  tbb::task_arena arena(3);
  arena.execute([&] {
    tbb::parallel_for(0, 48, [&](int) {
      const int now = ++inFlight;
      for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
      }
      if (tbb::this_task_arena::current_thread_index() >= 3) ++badThread;
      std::vector<std::uint8_t> out(stride * ctx.geo.outH);
      develop_all_rows(ctx, out.data(), stride);
      --inFlight;
    });
  });
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(badThread.load(), 0);
}

}  // namespace
}  // namespace qx
