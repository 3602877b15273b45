// Per-photo analysis speed on camera-sized JPEGs: ours on one thread and on all cores, against
// the decode limit (djpeg at 1/2 scale) and the nearest peer (vipsthumbnail making the same
// preview and thumbnail). Also prints how far a DCT-scaled decode would move the measures.
//
// QX_BENCH_ANALYSIS_N sets the number of photos (default 32); they are generated once into the
// build folder: noisy 6000 x 4000 q92 JPEGs of about 10 MB each.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/codecs.hpp"
#include "analysis/metrics.hpp"
#include "analysis_support.hpp"
#include "lib/state/analysis_run.hpp"
#include "records/hex_id.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Resident memory now, in MiB.
double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Samples the resident memory every 2 ms; peak() is the highest value since the last reset.
struct RssSampler {
  std::atomic<bool> stop{false};
  std::atomic<double> high{0};
  std::thread t{[this] {
    while (!stop) {
      const double now = rss_mib();
      if (now > high) high = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }};
  void reset() { high = rss_mib(); }
  double peak() const { return high; }
  ~RssSampler() {
    stop = true;
    t.join();
  }
};

// Runs a program without a shell; its output goes to /dev/null. False when it fails.
bool run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have(const char* program) { return run({"sh", "-c", std::string("command -v ") + program + " >/dev/null"}); }

std::vector<fs::path> make_photos(std::size_t n) {
  const fs::path dir = QX_BENCH_DATA;
  fs::create_directories(dir);
  std::vector<fs::path> files(n);
  for (std::size_t i = 0; i < n; ++i) files[i] = dir / ("photo_" + std::to_string(i) + ".jpg");
  tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
    if (fs::exists(files[i])) return;
    const auto im = qxtest::make_scene(6000, 4000, qxtest::Scene::Noisy, std::uint32_t(i + 1));
    auto jpeg = qx::img::encode_jpeg(im, 92);
    if (!jpeg) return;
    const fs::path tmp = files[i].string() + ".part";
    std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    fs::rename(tmp, files[i]);
  });
  return files;
}

qx::Photo photo_of(const fs::path& f) {
  qx::Photo p;
  p.id = qx::hex_id(f.filename().string());
  p.path = f.string();
  p.name = f.filename().string();
  p.ext = "jpg";
  return p;
}

struct NullSink : qx::EventSink {
  void send(const std::string&, const std::string&) override {}
};

}  // namespace

int main() {
  std::size_t n = 32;
  if (const char* e = std::getenv("QX_BENCH_ANALYSIS_N")) n = std::max(1, std::atoi(e));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto gen = Clock::now();
  const std::vector<fs::path> files = make_photos(n);
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  std::printf("photos: %zu noisy 6000x4000 q92 JPEGs, %.1f MB each (ready in %.1f s), %u cores\n", n,
              double(bytes) / double(n) / 1e6, seconds_since(gen), cores);

  qxtest::ScratchDir scratch;
  const fs::path cache = scratch.path / "cache";
  fs::create_directories(cache);

  // Ours, one thread.
  RssSampler rss;
  const double rss_base = rss_mib();
  rss.reset();
  auto t = Clock::now();
  for (const auto& f : files) {
    auto r = qx::analyze_photo(photo_of(f), cache);
    if (!r) {
      std::fprintf(stderr, "analysis failed: %s\n", r.error().chain_text().c_str());
      return 1;
    }
  }
  const double ours_1 = seconds_since(t) / double(n);
  const double rss_single = rss.peak() - rss_base;

  // Ours, all cores, through the run's parallel map.
  std::vector<qx::Photo> selection;
  for (const auto& f : files) selection.push_back(photo_of(f));
  NullSink sink;
  rss.reset();
  qx::ProgressCounter counter;
  counter.event = "analysis-progress";
  counter.total = n;
  t = Clock::now();
  const auto results = qx::analyze_jobs(selection, cache, counter, sink);
  const double ours_all = seconds_since(t) / double(n);
  const double rss_all = rss.peak() - rss_base;
  for (const auto& r : results)
    if (!r.analysis) std::fprintf(stderr, "analysis failed: %s\n", r.error.c_str());

  // The decode limit: djpeg at 1/2 scale, one process per photo.
  double djpeg = NAN;
  if (have("djpeg")) {
    t = Clock::now();
    for (const auto& f : files) run({"djpeg", "-scale", "1/2", "-outfile", "/dev/null", f.string()});
    djpeg = seconds_since(t) / double(n);
  }

  // The peer: vipsthumbnail's 2048 preview at Q86, then the 560 thumbnail from it at Q82, on one thread.
  double vips = NAN;
  if (have("vipsthumbnail")) {
    const fs::path out = scratch.path / "vips";
    fs::create_directories(out);
    t = Clock::now();
    for (const auto& f : files) {
      const std::string p = (out / "p.jpg").string(), th = (out / "t.jpg").string();
      run({"vipsthumbnail", f.string(), "--size", "2048", "-o", p + "[Q=86]"}, {"VIPS_CONCURRENCY=1"});
      run({"vipsthumbnail", p, "--size", "560", "-o", th + "[Q=82]"}, {"VIPS_CONCURRENCY=1"});
    }
    vips = seconds_since(t) / double(n);
  }

  std::printf("ours, 1 thread:          %8.1f ms/photo\n", ours_1 * 1e3);
  std::printf("ours, %2u threads:        %8.1f ms/photo (wall)\n", cores, ours_all * 1e3);
  std::printf("djpeg -scale 1/2:        %8.1f ms/photo\n", djpeg * 1e3);
  std::printf("vipsthumbnail pair:      %8.1f ms/photo (VIPS_CONCURRENCY=1)\n", vips * 1e3);
  std::printf("ours 1-thread / djpeg:   %8.2f  (target <= 1.5)\n", ours_1 / djpeg);
  std::printf("vips / ours 1-thread:    %8.2f  (target >= 1.2)\n", vips / ours_1);
  std::printf("all-core scaling:        %8.2f  of %u cores (target >= 0.75)\n", ours_1 / ours_all / cores, cores);
  std::printf("peak memory, 1 thread:   %8.1f MiB over the start\n", rss_single);
  std::printf("peak memory per worker:  %8.1f MiB (all cores; target <= 200)\n", rss_all / cores);

  // What a DCT-scaled first reduction would do to the measures (why analyze_photo does not use it).
  const std::size_t probe = std::min<std::size_t>(n, 4);
  double worst_b = 0, worst_s = 0, worst_g = 0;
  int hash_diff = 0;
  double t_full = 0, t_half = 0;
  for (std::size_t i = 0; i < probe; ++i) {
    t = Clock::now();
    auto full = qx::decode_image_file(files[i].string(), {});
    t_full += seconds_since(t);
    qx::img::DecodeOptions opt;
    opt.box = qx::img::Size{qx::kPreviewBox, qx::kPreviewBox};
    t = Clock::now();
    auto half = qx::decode_image_file(files[i].string(), opt);
    t_half += seconds_since(t);
    if (!full || !half) continue;
    const auto a = qx::measure_grey(qx::build_analysis_images(std::move(full->image)).grey);
    const auto b = qx::measure_grey(qx::build_analysis_images(std::move(half->image)).grey);
    worst_b = std::max(worst_b, std::abs(double(a.brightness) - b.brightness));
    worst_s = std::max(worst_s, std::abs(double(a.sharpness) - b.sharpness) / a.sharpness);
    worst_g = std::max(worst_g, std::abs(double(a.sharpnessGlobal) - b.sharpnessGlobal) / a.sharpnessGlobal);
    hash_diff += a.hash != b.hash;
  }
  std::printf("DCT 1/2 decode vs full (%zu photos): decode %.1f vs %.1f ms; brightness off by %.4f, sharpness by "
              "%.1f %%, sharpnessGlobal by %.1f %%, %d hashes differ (tolerance: 0.002, 1 %%, none)\n",
              probe, t_half / double(probe) * 1e3, t_full / double(probe) * 1e3, worst_b, worst_s * 100,
              worst_g * 100, hash_diff);
  return 0;
}
