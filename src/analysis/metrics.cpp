/*
 * Reduces one 8-bit grey image to a Metrics record of exposure, sharpness and hash. measure_grey
 * drives it: one pass over the interior collects Laplacian sums per grid cell and for the whole
 * image, which cell_variance and top3_mean then turn into the two sharpness figures. The order of
 * additions is part of the result, because float rounding depends on it.
 */
#include "analysis/metrics.hpp"

#include <cassert>
#include <cmath>
#include <cstdio>

namespace qx {
namespace {

// v = grey / 255 in 32-bit floats, looked up rather than divided per pixel (same values).
struct UnitTable {
  std::array<float, 256> v{};
  UnitTable() {
    for (unsigned i = 0; i < 256; ++i) v[i] = float(i) / 255.0f;
  }
};
const UnitTable kUnit;

struct Exposure {
  float brightness = 0, contrast = 0, highlights = 0, shadows = 0;
};

// Sums are added one value after another in row order, in 32-bit floats, as the page expects.
Exposure exposure(const img::Image& grey) {
  // At least 1, so an image without pixels yields four zeros instead of dividing by zero.
  const std::size_t n = std::max<std::size_t>(1, grey.pixels.size());
  float sum = 0;
  std::size_t high = 0, low = 0;
  for (const std::uint8_t g : grey.pixels) {
    const float v = kUnit.v[g];
    sum += v;
    // In grey levels, 250 and up count as highlights (250 / 255 = 0.9804), 5 and below as shadows
    // (5 / 255 = 0.0196).
    high += v >= 0.98f;
    low += v <= 0.02f;
  }
  const float nf = float(n);
  const float mean = sum / nf;
  float dev = 0;
  for (const std::uint8_t g : grey.pixels) {
    const float d = kUnit.v[g] - mean;
    dev += d * d;
  }
  return {mean, std::sqrt(dev / nf), float(high) / nf, float(low) / nf};
}

struct LaplacianSums {
  std::array<double, kSharpnessCells> sums{}, squares{};
  std::array<std::uint32_t, kSharpnessCells> counts{};
  double sum = 0, square = 0;
  std::uint64_t n = 0;
};

LaplacianSums laplacian(const img::Image& grey) {
  LaplacianSums out;
  const std::uint32_t W = grey.width, H = grey.height;
  // Without an interior pixel everything stays zero; the test also keeps W - 2 and H - 2 from
  // wrapping below zero.
  if (W <= 2 || H <= 2) return out;
  out.n = std::uint64_t(W - 2) * (H - 2);
  for (std::uint32_t y = 1; y + 1 < H; ++y) {
    const std::uint8_t* up = grey.row(y - 1);
    const std::uint8_t* mid = grey.row(y);
    const std::uint8_t* down = grey.row(y + 1);
    // Rows are placed by their position in the full height: for H = 100, y = 50 gives 300 / 100 =
    // 3, so cell_row is 18.
    const std::size_t cell_row = 6 * std::size_t((6 * std::uint64_t(y)) / H);
    for (std::uint32_t x = 1; x + 1 < W; ++x) {
      const float s = ((kUnit.v[mid[x - 1]] + kUnit.v[mid[x + 1]]) + kUnit.v[up[x]]) + kUnit.v[down[x]];
      const float d = s - 4.0f * kUnit.v[mid[x]];
      const double L = double(d) * 255.0;
      const std::size_t c = std::size_t((6 * std::uint64_t(x)) / W) + cell_row;
      out.sums[c] += L;
      out.squares[c] += L * L;
      ++out.counts[c];
      out.sum += L;
      out.square += L * L;
    }
  }
  return out;
}

// max(0, a - b) where a NaN gives 0.
double clamp_variance(double v) { return v > 0 ? v : 0; }

}  // namespace

std::array<double, kSharpnessCells> cell_variance(const std::array<double, kSharpnessCells>& sums,
                                                  const std::array<double, kSharpnessCells>& squares,
                                                  const std::array<std::uint32_t, kSharpnessCells>& counts) {
  std::array<double, kSharpnessCells> out{};
  for (std::size_t i = 0; i < kSharpnessCells; ++i) {
    // Images under about six pixels a side leave some cells empty: with W = 3 only x = 1 is
    // visited, in column 2.
    if (counts[i] == 0) continue;
    const double c = counts[i];
    const double mean = sums[i] / c;
    out[i] = clamp_variance(squares[i] / c - mean * mean);
  }
  return out;
}

float top3_mean(const std::array<double, kSharpnessCells>& variances) {
  // Insertion sort: stable, and well defined even where values do not compare.
  std::array<double, kSharpnessCells> v = variances;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const double x = v[i];
    std::size_t j = i;
    for (; j > 0 && x > v[j - 1]; --j) v[j] = v[j - 1];
    v[j] = x;
  }
  double sum = 0;
  // The divisor stays 3 even when fewer cells have any variance, so a single cell of 300 gives
  // 100.
  for (std::size_t i = 0; i < 3; ++i) sum += v[i];
  return float(sum / 3);
}

std::string difference_hash(const img::Image& grey) {
  assert(grey.format == img::PixelFormat::Grey);
  const img::Image small = img::resize_triangle(grey, 9, 8);
  std::uint64_t hash = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    const std::uint8_t* g = small.row(y);
    // Nine columns give eight comparisons a row, 64 bits in all. Equal neighbours give 0; a row
    // rising throughout gives ff.
    for (std::uint32_t x = 0; x < 8; ++x) hash = (hash << 1) | std::uint64_t(g[x] < g[x + 1]);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

Metrics measure_grey(const img::Image& grey) {
  assert(grey.format == img::PixelFormat::Grey);
  Metrics m;
  const Exposure e = exposure(grey);
  m.brightness = e.brightness;
  m.contrast = e.contrast;
  m.highlights = e.highlights;
  m.shadows = e.shadows;
  const LaplacianSums l = laplacian(grey);
  m.sharpness = top3_mean(cell_variance(l.sums, l.squares, l.counts));
  // With no interior pixels, sharpnessGlobal keeps the value a fresh Metrics holds.
  if (l.n > 0) {
    const double N = double(l.n);
    const double mean = l.sum / N;
    m.sharpnessGlobal = float(clamp_variance(l.square / N - mean * mean));
  }
  m.hash = difference_hash(grey);
  return m;
}

}  // namespace qx
