// JPEG decoding, the hot path of the analysis: a generated 6000x4000 q92 JPEG decoded at full
// size, beside djpeg on the same file as the limit; then the embedded-preview scan over a
// RAW-sized buffer.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "analysis/open_photo.hpp"
#include "raw/embedded_jpeg.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A photo-like image: smooth gradients with fine texture, so the entropy data is realistic.
qx::img::Image synthetic(std::uint32_t w, std::uint32_t h) {
  qx::img::Image im = qx::img::make_image(w, h, qx::img::PixelFormat::Rgb);
  std::uint32_t seed = 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* p = im.row(y);
    for (std::uint32_t x = 0; x < w; ++x, p += 3) {
      seed = seed * 1664525u + 1013904223u;
      const int n = int(seed >> 28) - 8;
      p[0] = std::uint8_t(std::clamp(int(x * 255 / w) + n, 0, 255));
      p[1] = std::uint8_t(std::clamp(int(y * 255 / h) + n, 0, 255));
      p[2] = std::uint8_t(std::clamp(int(((x / 40) ^ (y / 40)) & 1) * 120 + 60 + n, 0, 255));
    }
  }
  return im;
}

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, ms_since(t0));
  }
  return best;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("qx-bench-decode-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "big.jpg").string();
  if (auto r = qx::img::write_jpeg_file_in_place(synthetic(6000, 4000), path, 92); !r) {
    std::fprintf(stderr, "cannot write the test JPEG: %s\n", r.error().chain_text().c_str());
    return 1;
  }
  std::printf("6000x4000 q92 JPEG, %.1f MB; best of 5 runs\n", double(std::filesystem::file_size(path)) / 1e6);

  const double full = best_of(5, [&] {
    auto r = qx::decode_image_file(path);
    if (!r) std::abort();
  });
  // The full-size output is a fresh 72 MB buffer; on some machines (virtual ones especially)
  // touching new pages costs more than the decode itself, so show that cost on its own.
  const double touch = best_of(5, [] {
    std::vector<std::uint8_t> buf(std::size_t(6000) * 4000 * 3);
    if (buf[12345] != 0) std::abort();
  });
  std::printf("decode_image_file full size         %8.1f ms/photo\n", full);
  std::printf("  a fresh zeroed 72 MB buffer alone  %8.1f ms (page faults on this machine)\n", touch);

  std::optional<std::pair<double, double>> ratios;
  const bool have_djpeg = std::system("command -v djpeg >/dev/null 2>&1") == 0;
  if (have_djpeg) {
    const std::string q = "'" + path + "'";
    const double dj_full = best_of(5, [&] { (void)std::system(("djpeg -outfile /dev/null " + q).c_str()); });
    const double dj_half = best_of(5, [&] { (void)std::system(("djpeg -scale 1/2 -outfile /dev/null " + q).c_str()); });
    std::printf("djpeg full size (process included)  %8.1f ms/photo\n", dj_full);
    std::printf("djpeg -scale 1/2                    %8.1f ms/photo\n", dj_half);
    ratios = {full / dj_full, full / dj_half};
  } else {
    std::printf("djpeg not installed (libjpeg-turbo-progs): no reference figures\n");
  }

  // A RAW-sized buffer: 30 MB of sensor-like bytes with a 2 MB preview in the middle.
  std::vector<std::uint8_t> raw(30'000'000);
  std::uint32_t seed = 3;
  for (auto& b : raw) {
    seed = seed * 1103515245u + 12345u;
    b = std::uint8_t(seed >> 16);
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), {});
  jpeg.resize(std::min<std::size_t>(jpeg.size(), 2'000'000));
  std::copy(jpeg.begin(), jpeg.end(), raw.begin() + 10'000'000);
  const double scan = best_of(5, [&] { (void)qx::raw::largest_embedded_jpeg(raw); });
  std::printf("largest_embedded_jpeg over 30 MB    %8.1f ms (%.0f MB/s)\n", scan, 30.0 / (scan / 1000.0));

  std::filesystem::remove_all(dir);
  // reference ratios: the decode has no goal of its own (the analysis benchmark holds it)
  if (ratios) {
    std::printf("full decode / djpeg full size:   %5.2f   no goal\n", ratios->first);
    std::printf("full decode / djpeg -scale 1/2:  %5.2f   no goal\n", ratios->second);
  }
  return 0;
}
