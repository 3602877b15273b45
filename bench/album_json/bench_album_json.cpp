// Single-threaded throughput of album documents: read, write, and the summary read that
// skips the photos, on a synthetic 5,000-photo album with 3 faces per photo (made by
// tests/albums/gen.py into the build folder on first run). simdjson's parse of the same
// text is timed alongside as the reference for the fastest known parser.
//
// usage: bench_album_json [FILE]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "records/json.hpp"
#ifdef QX_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

// The calling thread's CPU time, so that other load on the machine does not count.
double thread_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double best_ms(int runs, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    double t0 = thread_ms();
    fn();
    best = std::min(best, thread_ms() - t0);
  }
  return best;
}

void line(const char* what, double bytes, double ms, double target) {
  double mbs = bytes / 1e6 / (ms / 1e3);
  std::printf("%-8s %8.1f ms %8.0f MB/s", what, ms, mbs);
  if (target > 0) std::printf("   goal >= %.0f MB/s: %s", target, mbs >= target ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : QX_ALBUM_DATA;
  if (argc <= 1 && !std::filesystem::exists(path)) {
    std::string cmd = std::string("python3 '") + QX_ALBUM_GEN + "' 5000 3 > '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "could not generate %s\n", path.c_str());
      return 1;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const double bytes = static_cast<double>(text.size());
  const int runs = 5;

  auto album = qx::read_album_file_json(text);
  if (!album) {
    std::fprintf(stderr, "%s\n", album.error().message().c_str());
    return 1;
  }
  std::printf("%s: %.1f MB, %zu photos (best of %d, thread CPU time)\n", path.c_str(), bytes / 1e6,
              album->photos.size(), runs);

  double read_ms = best_ms(runs, [&] {
    auto a = qx::read_album_file_json(text);
    if (!a) std::abort();
  });
  std::string out;
  double write_ms = best_ms(runs, [&] {
    out.clear();
    out.reserve(text.size() + text.size() / 8);
    qx::write_album_json(*album, out);
  });
  double skip_ms = best_ms(runs, [&] {
    auto s = qx::read_album_summary_json(text);
    if (!s) std::abort();
  });
#ifdef QX_HAVE_SIMDJSON
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  double simd_ms = best_ms(runs, [&] {
    auto doc = parser.parse(padded);
    if (doc.error()) std::abort();
  });
  line("simdjson", bytes, simd_ms, 0);
  std::printf("read takes %.1fx simdjson's parse time; skip %.1fx\n", read_ms / simd_ms, skip_ms / simd_ms);
#else
  std::printf("simdjson not found: no reference figure\n");
#endif
  // the goals last
  line("read", bytes, read_ms, 500);
  line("write", static_cast<double>(out.size()), write_ms, 600);
  line("skip", bytes, skip_ms, 500);
  return 0;
}
