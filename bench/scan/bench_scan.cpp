// Scan + save of 20,000 empty files in 200 folders (RAW+JPEG pairs among them): first scan and
// rescan, beside `find` listing the same tree with sizes and times (the walk's floor), timed in
// the same run.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/figure.hpp"

#include "records/hex_id.hpp"
#include "store/scan.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(p.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// Per folder: 30 NEF+JPG pairs, 20 lone CR2 and 20 lone JPEG files = 100 files, 70 photos.
void build_tree(const fs::path& root) {
  for (int f = 0; f < 200; ++f) {
    auto dir = root / ("day_" + std::to_string(f / 20)) / ("card_" + std::to_string(f));
    fs::create_directories(dir);
    for (int i = 0; i < 30; ++i) {
      touch(dir / ("DSC_" + std::to_string(i) + ".NEF"));
      touch(dir / ("dsc_" + std::to_string(i) + ".jpg"));
    }
    for (int i = 30; i < 50; ++i) touch(dir / ("IMG_" + std::to_string(i) + ".CR2"));
    for (int i = 50; i < 70; ++i) touch(dir / ("IMG_" + std::to_string(i) + ".JPG"));
  }
}

double scan_ms(const qx::Store& store, const fs::path& root, std::size_t& photos) {
  auto t0 = std::chrono::steady_clock::now();
  auto album = qx::scan_folder(store, root.string());
  auto t1 = std::chrono::steady_clock::now();
  if (!album) {
    std::fprintf(stderr, "scan failed: %s\n", album.error().chain_text().c_str());
    std::exit(1);
  }
  photos = album->photos.size();
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double find_ms(const fs::path& root) {
  const std::string cmd = "find '" + root.string() + "' -type f -printf '%s %T@ %p\\n' > /dev/null";
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "find failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "bench-scan-XXXXXX").string();
  fs::path work = ::mkdtemp(tmpl.data());
  auto root = work / "photos";
  build_tree(root);
  auto store = qx::open_store(work / "data", work / "cache");
  if (!store) return 1;

  std::size_t photos = 0;
  // Warm the page cache for the metadata the first scan reads.
  for (const auto& e : fs::recursive_directory_iterator(root)) (void)e.is_regular_file();
  double first = scan_ms(*store, root, photos);
  // QX_SCAN_TURNS=n: n rescans alone and nothing else, for a profiler to see only them.
  if (const char* turns = std::getenv("QX_SCAN_TURNS")) {
    double best = 1e300;
    for (int i = 0, n = std::atoi(turns); i < n; ++i) best = std::min(best, scan_ms(*store, root, photos));
    std::printf("bench_scan: %s rescans, best %.1f ms\n", turns, best);
    fs::remove_all(work);
    return 0;
  }
  double rescan = 1e300, anchor = 1e300;
  for (int i = 0; i < 5; ++i) {
    rescan = std::min(rescan, scan_ms(*store, root, photos));
    anchor = std::min(anchor, find_ms(root));
  }
  auto doc_size = fs::file_size(qx::album_path(store->root, qx::hex_id(fs::canonical(root).string())));
  std::printf("bench_scan: 20000 files, 200 folders, %zu photos, document %zu bytes\n", photos,
              static_cast<std::size_t>(doc_size));
  std::printf("bench_scan: first scan+save %.1f ms   goal <= 1000 ms: %s\n", first, first <= 1000 ? "met" : "MISSED");
  std::printf("bench_scan: rescan+save     %.1f ms   goal <= 1000 ms: %s\n", rescan, rescan <= 1000 ? "met" : "MISSED");
  const bool met = qx::bench::figure("bench_scan: rescan+save (best of 5) vs find", rescan, anchor, "ms", 2.5);
  fs::remove_all(work);
  return first <= 1000 && rescan <= 1000 && met ? 0 : 1;
}
