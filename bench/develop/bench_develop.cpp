// Develop render speed on a generated 6000 x 4000 photo: ns per output pixel per thread for a
// typical edit and for one with clarity and vignette, on one thread and on a 3-thread arena,
// beside a plain JPEG decode + encode of the same image as the floor of an export. Last, the
// develop command on a 24-MP JPEG file, on one core and on every core the benchmark may use,
// against djpeg | cjpeg writing the same size at quality 90, timed in the same run.
#include <sched.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "analysis/codecs.hpp"
#include "develop/render.hpp"
#include "develop/rows.hpp"
#include "common/figure.hpp"

#include <fstream>
#include <string>

#include <tbb/parallel_for.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double wall = 1e30;  // seconds
  double cpu = 1e30;   // seconds of processor time over all threads
};

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Best of `runs`; processor time is reported beside wall time because a loaded machine
// stretches the wall clock of every run.
Timing best_of(int runs, const std::function<void()>& fn) {
  Timing best;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpu_now();
    const auto t0 = Clock::now();
    fn();
    best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - t0).count());
    best.cpu = std::min(best.cpu, cpu_now() - c0);
  }
  return best;
}

double best_seconds(int runs, const std::function<void()>& fn) { return best_of(runs, fn).wall; }

qx::img::Image generated(std::uint32_t w, std::uint32_t h) {
  qx::img::Image im = qx::img::make_image(w, h, qx::img::PixelFormat::Rgb);
  std::mt19937 rng(1);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = im.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      const int n = int(rng() % 24) - 12;
      row[x * 3] = std::uint8_t(std::clamp(int(x * 255 / w) + n, 0, 255));
      row[x * 3 + 1] = std::uint8_t(std::clamp(int(y * 255 / h) + n, 0, 255));
      row[x * 3 + 2] = std::uint8_t(std::clamp(128 + int((x ^ y) & 63) + n, 0, 255));
    }
  }
  return im;
}

// Wall seconds of a shell command, best of `runs`; a failing command ends the benchmark.
double command_seconds(int runs, const std::string& cmd) {
  return best_seconds(runs, [&] {
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "failed: %s\n", cmd.c_str());
      std::exit(1);
    }
  });
}

// The develop command on a generated 6000 x 4000 JPEG against djpeg | cjpeg.
bool command_figures(const qx::img::Image& src, int runs) {
  const std::string dir = QX_BENCH_DATA;
  const std::string in = dir + "/develop-24mp.jpg", out = dir + "/develop-out.jpg", floor = dir + "/floor-out.jpg";
  {
    auto jpeg = qx::img::encode_jpeg(src, 92);
    if (!jpeg) return false;
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  int first = 0, cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cores = CPU_COUNT(&set);
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
  }
  const std::string edit = "'{\"exposure\":0.35,\"contrast\":15,\"temp\":12,\"vibrance\":20}'";
  const std::string ours = std::string(QX_IMAGING) + " develop '" + in + "' " + edit + " '" + out + "' > /dev/null";
  const std::string anchor = "djpeg '" + in + "' | cjpeg -quality 90 -sample 1x1 > '" + floor + "'";
  const double a = command_seconds(runs, anchor);
  const double one = command_seconds(runs, "taskset -c " + std::to_string(first) + " " + ours);
  const double all = command_seconds(runs, ours);
  std::printf("develop command, 24 MP, typical edit; anchor: djpeg | cjpeg -quality 90 -sample 1x1\n");
  const bool m1 = qx::bench::figure("develop command, 1 core", one * 1e3, a * 1e3, "ms", 2.0);
  char what[64];
  std::snprintf(what, sizeof what, "develop command, %d cores", cores);
  const bool m2 = qx::bench::figure(what, all * 1e3, a * 1e3, "ms", 1.2);
  return m1 && m2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // "pass": the AVX2 pixel pass of the typical edit alone
  const bool passOnly = argc > 2 && std::string(argv[2]) == "pass";
  const std::uint32_t W = 6000, H = 4000;
  const double pixels = double(W) * H;
  const qx::img::Image src = generated(W, H);

  qx::Edit typical;
  typical.exposure = 0.35f;
  typical.contrast = 15;
  typical.temp = 12;
  typical.vibrance = 20;
  qx::Edit local = typical;
  local.clarity = 30;
  local.vignette = -25;

  std::printf("develop render of a generated %ux%u image, best of %d\n", W, H, runs);
  struct Named {
    const char* name;
    const qx::Edit* edit;
  };
  const Named edits[] = {{"typical (exposure, contrast, temp, vibrance)", &typical},
                         {"with clarity and vignette", &local}};

  // The pixel pass alone, on a prepared context: what the chain costs per output pixel.
  const qx::img::Image rgba = qx::img::to_rgba(src);
  const qx::img::Image blur = qx::img::to_rgba(qx::img::fit_triangle(src, 64, 64));
  std::vector<std::uint8_t> out(std::size_t(W) * H * 3);
  double typicalPass = 0;  // ns per pixel, processor time, the build develop_rows picks
  for (const Named& e : edits) {
    qx::RenderContext ctx;
    ctx.src = {W, H, rgba.stride(), rgba.pixels.data()};
    ctx.blur = {blur.width, blur.height, blur.stride(), blur.pixels.data()};
    ctx.geo = qx::crop_geometry(W, H, 0, std::nullopt, std::nullopt);
    ctx.params = qx::develop_params(*e.edit);
    ctx.graded = qx::graded_table(ctx.params);  // as render_develop sets them
    ctx.axis = qx::axis_plan(ctx.geo, W, H);
    // 0: one pixel at a time; 1: eight lanes, plain x86-64 build; 2: eight lanes, AVX2 build
    for (int kind : {0, 1, 2}) {
      if ((kind == 2 && !qx::has_avx2()) || (passOnly && (kind != 2 || &e != &edits[0]))) continue;
      for (int threads : {1, 3}) {
        if (passOnly && threads != 1) continue;
        tbb::task_arena arena(threads);
        const Timing t = best_of(runs, [&] {
          arena.execute([&] {
            tbb::parallel_for(std::uint32_t(0), H, [&](std::uint32_t y) {
              std::uint8_t* row = out.data() + std::size_t(y) * W * 3;
              kind == 0 ? qx::develop_rows_scalar(ctx, y, row) : qx::develop_rows_lanes(ctx, y, row, kind == 2);
            });
          });
        });
        const char* names[] = {"1 pixel ", "8 lanes ", "8 AVX2  "};
        std::printf("  pixel pass, %-46s %s, %d thread%s: %7.1f ms  %6.1f ns/pixel/thread (wall)  %6.1f (cpu)\n",
                    e.name, names[kind], threads, threads == 1 ? " " : "s", t.wall * 1e3,
                    t.wall * 1e9 * threads / pixels, t.cpu * 1e9 / pixels);
        if (&e == &edits[0] && kind == (qx::has_avx2() ? 2 : 1) && threads == 1) typicalPass = t.cpu * 1e9 / pixels;
      }
    }
  }
  if (passOnly) return 0;
  // The whole render as callers see it: RGBA copy, blur copy, pass.
  for (const Named& e : edits) {
    for (int threads : {1, 3}) {
      tbb::task_arena arena(threads);
      const double s = best_seconds(runs, [&] {
        arena.execute([&] { (void)qx::render_develop(src, *e.edit, std::nullopt, std::nullopt); });
      });
      std::printf("  render_develop, %-46s %d thread%s: %7.1f ms  %6.1f ns/pixel/thread\n", e.name, threads,
                  threads == 1 ? " " : "s", s * 1e3, s * 1e9 * threads / pixels);
    }
  }
  {
    tbb::task_arena arena(3);
    const double s = best_seconds(runs, [&] {
      arena.execute([&] { (void)qx::render_develop(src, typical, 2048, std::nullopt); });
    });
    std::printf("  typical, long edge 2048 (area-reduced samples), 3 threads: %7.1f ms\n", s * 1e3);
    qx::Edit straight = typical;
    straight.angle = 2.5f;
    const double r = best_seconds(runs, [&] {
      arena.execute([&] { (void)qx::render_develop(src, straight, std::nullopt, std::nullopt); });
    });
    std::printf("  typical, straightened 2.5 degrees, 3 threads:              %7.1f ms\n", r * 1e3);
  }
  {
    tbb::task_arena arena(1);
    const double s = best_seconds(runs, [&] {
      arena.execute([&] { (void)qx::render_develop(src, qx::Edit{}, std::nullopt, std::nullopt); });
    });
    std::printf("  neutral edit (source returned as it is):          %7.1f ms\n", s * 1e3);
  }
  auto jpeg = qx::img::encode_jpeg(src, 90);
  if (!jpeg) {
    std::printf("encode failed: %s\n", jpeg.error().chain_text().c_str());
    return 1;
  }
  const Timing f = best_of(runs, [&] {
    auto d = qx::img::decode_jpeg_memory(*jpeg);
    if (d) (void)qx::img::encode_jpeg(d->image, 90);
  });
  const double floorNs = f.cpu * 1e9 / pixels;
  std::printf("  floor: JPEG decode + encode at quality 90, 1 thread: %7.1f ms  %6.1f ns/pixel (cpu)\n", f.wall * 1e3,
              floorNs);
  std::printf("pixel pass, typical edit, %s, 1 thread (cpu): %.1f ns/pixel, %.1fx the floor; goal <= 35 ns: %s\n",
              qx::has_avx2() ? "AVX2 build" : "plain x86-64 build", typicalPass, typicalPass / floorNs,
              typicalPass <= 35 ? "met" : "MISSED");
  command_figures(src, runs);
  return 0;
}
