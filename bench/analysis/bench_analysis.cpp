// Per-photo analysis speed on camera-sized JPEGs: ours on one thread and on all cores, against
// the decode limit (djpeg at 1/2 scale) and the nearest peer (vipsthumbnail making the same
// preview and thumbnail).
//
// QX_BENCH_ANALYSIS_N sets the number of photos (default 32); they are generated once into the
// build folder: noisy 6000 x 4000 q92 JPEGs of about 10 MB each.
//
// usage: bench_analysis [--cpus LIST]   LIST as taskset takes it ("2-5", "0,2,4"); the run,
// its worker pool and the reference programs keep to those processors. Without it the run
// uses the processors it was started on. The thread count printed is the one the pool used.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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

// "2-5,7" to a processor set; false on a malformed list.
bool parse_cpus(const std::string& text, cpu_set_t& set) {
  CPU_ZERO(&set);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t used = 0;
    const int a = std::stoi(text.substr(i), &used);
    i += used;
    int b = a;
    if (i < text.size() && text[i] == '-') {
      b = std::stoi(text.substr(i + 1), &used);
      i += used + 1;
    }
    if (a < 0 || b < a || b >= CPU_SETSIZE) return false;
    for (int c = a; c <= b; ++c) CPU_SET(c, &set);
    if (i < text.size() && text[i++] != ',') return false;
  }
  return CPU_COUNT(&set) > 0;
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 32;
  if (const char* e = std::getenv("QX_BENCH_ANALYSIS_N")) n = std::max(1, std::atoi(e));
  for (int i = 1; i < argc; ++i) {
    cpu_set_t set;
    const std::string arg = argv[i];
    bool ok = false;
    try {
      ok = arg == "--cpus" && i + 1 < argc && parse_cpus(argv[++i], set);
    } catch (const std::exception&) {
    }
    // before the pool starts, so that its threads and every child inherit the set
    if (!ok || sched_setaffinity(0, sizeof set, &set) != 0) {
      std::fprintf(stderr, "usage: bench_analysis [--cpus LIST]  (LIST like 2-5 or 0,2,4)\n");
      return 2;
    }
  }
  cpu_set_t mine;
  CPU_ZERO(&mine);
  sched_getaffinity(0, sizeof mine, &mine);
  const unsigned machine = std::max(1u, std::thread::hardware_concurrency());
  const unsigned cores = static_cast<unsigned>(tbb::this_task_arena::max_concurrency());
  const auto gen = Clock::now();
  const std::vector<fs::path> files = make_photos(n);
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  std::printf("photos: %zu noisy 6000x4000 q92 JPEGs, %.1f MB each (ready in %.1f s)\n", n,
              double(bytes) / double(n) / 1e6, seconds_since(gen));
  std::printf("processors: %d of the machine's %u in this run's set; the pool runs %u threads\n", CPU_COUNT(&mine),
              machine, cores);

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

  // The decode limit: djpeg at 1/2 scale and at full size, one process per photo, one after
  // the other in this run so that the ratios below share the machine's state.
  double djpeg = NAN, djpeg_full = NAN;
  if (have("djpeg")) {
    t = Clock::now();
    for (const auto& f : files) run({"djpeg", "-scale", "1/2", "-outfile", "/dev/null", f.string()});
    djpeg = seconds_since(t) / double(n);
    t = Clock::now();
    for (const auto& f : files) run({"djpeg", "-outfile", "/dev/null", f.string()});
    djpeg_full = seconds_since(t) / double(n);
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
  std::printf("djpeg, full size:        %8.1f ms/photo\n", djpeg_full * 1e3);
  std::printf("vipsthumbnail pair:      %8.1f ms/photo (VIPS_CONCURRENCY=1)\n", vips * 1e3);
  std::printf("peak memory, 1 thread:   %8.1f MiB over the start\n", rss_single);

  // The figures against their goals, last, measured in this one run.
  const double per_worker = rss_all / cores;
  std::printf("ours 1-thread / djpeg -scale 1/2: %5.2f   goal <= 1.5: %s\n", ours_1 / djpeg,
              verdict(ours_1 / djpeg <= 1.5).c_str());
  std::printf("ours 1-thread / djpeg full size:  %5.2f   (no goal)\n", ours_1 / djpeg_full);
  std::printf("vips pair / ours 1-thread:        %5.2f   goal >= 2.5: %s\n", vips / ours_1,
              verdict(vips / ours_1 >= 2.5).c_str());
  std::printf("scaling on %2u threads:            %5.2f   goal >= 0.75: %s\n", cores, ours_1 / ours_all / cores,
              verdict(ours_1 / ours_all / cores >= 0.75).c_str());
  std::printf("peak memory per worker:      %6.1f MiB   goal <= 32: %s\n", per_worker,
              verdict(per_worker <= 32).c_str());
  return 0;
}
