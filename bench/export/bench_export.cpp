// Rendering export speed: generated 6000 x 4000 JPEGs exported unedited (the neutral fast path)
// and with a typical edit (exposure, contrast, temperature, vibrance; the same as the develop
// benchmark's) on the 3-thread arena, against the floor of decoding and encoding the
// same files on 3 threads. QX_BENCH_EXPORT_N sets the number of photos (default 24); they are
// generated once into the build folder.
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_arena.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/codecs.hpp"
#include "analysis/open_photo.hpp"
#include "export/album_export.hpp"
#include "records/hex_id.hpp"
#include "common/figure.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Timing {
  double wall = 1e30, cpu = 1e30;  // seconds; processor time over all threads
};

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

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

// A smooth scene with fine grain, about what a camera JPEG compresses like.
qx::img::Image scene(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  qx::img::Image im = qx::img::make_image(w, h, qx::img::PixelFormat::Rgb);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = im.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      const int n = int(rng() % 17) - 8;
      row[x * 3] = std::uint8_t(std::clamp(int(x * 255 / w) + n, 0, 255));
      row[x * 3 + 1] = std::uint8_t(std::clamp(int(y * 255 / h) + n, 0, 255));
      row[x * 3 + 2] = std::uint8_t(std::clamp(int((x + y + seed * 97) % 256) + n, 0, 255));
    }
  }
  return im;
}

std::vector<fs::path> make_photos(std::size_t n) {
  const fs::path dir = fs::path(QX_BENCH_DATA) / "photos";
  fs::create_directories(dir);
  std::vector<fs::path> files(n);
  for (std::size_t i = 0; i < n; ++i) files[i] = dir / ("IMG_" + std::to_string(1000 + i) + ".jpg");
  tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
    if (fs::exists(files[i])) return;
    auto jpeg = qx::img::encode_jpeg(scene(6000, 4000, std::uint32_t(i + 1)), 92);
    if (!jpeg) return;
    const fs::path tmp = files[i].string() + ".part";
    std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    fs::rename(tmp, files[i]);
  });
  return files;
}

struct NullSink : qx::EventSink {
  void send(const std::string&, const std::string&) override {}
};

}  // namespace

int main() {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            static_cast<std::size_t>(qx::export_parallelism_limit()));
  std::size_t n = 24;
  if (const char* e = std::getenv("QX_BENCH_EXPORT_N")) n = std::max<std::size_t>(1, std::strtoul(e, nullptr, 10));
  const std::vector<fs::path> files = make_photos(n);

  qx::Album album;
  qx::ExportOptions opts;
  for (const fs::path& f : files) {
    qx::Photo p;
    p.name = f.filename().string();
    p.id = qx::hex_id(p.name);
    p.path = f.string();
    p.ext = "jpg";
    p.width = 6000;
    p.height = 4000;
    album.photos.push_back(p);
    opts.photoIds.push_back(p.id);
  }
  const fs::path dest = fs::path(QX_BENCH_DATA) / "out";
  opts.dest = dest.string();
  opts.target = "jpeg";
  opts.renderFormat = "jpeg";
  opts.quality = 90;
  opts.naming = "own";

  std::size_t bytes = 0;
  for (const fs::path& f : files) bytes += fs::file_size(f);
  std::printf("bench_export: %zu generated 6000x4000 JPEGs (%.1f MB each), quality 90, 3-thread arena, best of 2\n", n,
              double(bytes) / double(n) / 1e6);

  const Timing floor = best_of(2, [&] {
    tbb::task_arena arena(3);
    arena.execute([&] {
      tbb::parallel_for_each(files.begin(), files.end(), [](const fs::path& f) {
        auto im = qx::decode_image_file(f.string());
        if (!im || !qx::img::encode_jpeg(*im, 90)) std::fprintf(stderr, "floor failed on %s\n", f.c_str());
      });
    });
  });

  NullSink sink;
  const auto run_export = [&](const qx::Album& a) {
    return best_of(2, [&] {
      fs::remove_all(dest);
      const qx::ExportSummary s = qx::export_driver(a, opts, sink, "00000000000000aa");
      if (s.rendered != n || !s.errors.empty())
        std::fprintf(stderr, "export rendered %zu of %zu: %s\n", std::size_t(s.rendered), n,
                     s.errors.empty() ? "" : s.errors.front().c_str());
    });
  };
  const Timing plain = run_export(album);

  // The develop benchmark's typical edit, and a fuller one with the tone terms as well.
  const auto with_edit = [&](bool tones) {
    qx::Album a = album;
    for (qx::Photo& p : a.photos) {
      qx::Edit e;
      e.exposure = 0.3f;
      e.contrast = 12;
      e.temp = 6;
      e.vibrance = 15;
      if (tones) {
        e.highlights = -25;
        e.shadows = 20;
        e.tint = -2;
        e.saturation = 5;
      }
      p.edit = e;
    }
    return a;
  };
  const Timing typical = run_export(with_edit(false));
  const Timing fuller = run_export(with_edit(true));
  fs::remove_all(dest);

  const auto line = [&](const char* what, const Timing& t, const char* target) {
    std::printf("  %-36s %7.2f s wall  %7.2f s cpu  %6.0f ms/photo  %5.2fx floor %s\n", what, t.wall, t.cpu,
                t.wall * 1000.0 / double(n), t.wall / floor.wall, target);
  };
  line("floor: decode + encode (in memory)", floor, "");
  line("export, no edit", plain, "");
  line("export, typical edit", typical, "");
  line("export, typical + tones", fuller, "");
  // Per photo against the in-memory decode + encode of the same files on the same arena.
  const auto goal = [&](const char* what, const Timing& t, double most) {
    qx::bench::figure(what, t.wall * 1e3 / double(n), floor.wall * 1e3 / double(n), "ms/photo", most);
  };
  goal("export, no edit", plain, 1.2);
  goal("export, typical edit", typical, 1.8);
  return 0;
}
