// The reductions and the triangle resize: the hot loops of the image phase, built with -O3.
// Every result is defined by its scalar arithmetic (integer sums, then one rounding division;
// float products added tap by tap from zero), and the loops only change which values are
// computed side by side, never the operations of one value, so the bytes do not depend on the
// build or the processor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/image.hpp"

namespace qx::img {
namespace {

// Source span [first[t], last[t]) of each target index; never empty.
void area_spans(std::uint32_t in, std::uint32_t out, std::vector<std::uint32_t>& first,
                std::vector<std::uint32_t>& last) {
  first.resize(out);
  last.resize(out);
  for (std::uint32_t t = 0; t < out; ++t) {
    std::uint32_t a = std::uint32_t(std::uint64_t(t) * in / out);
    std::uint32_t b = std::uint32_t(std::uint64_t(t + 1) * in / out);
    if (a >= in) a = in - 1;
    if (b <= a) b = a + 1;
    first[t] = a;
    last[t] = b;
  }
}

// The spans of an axis read from its far end: target r takes the pixels target n-1-r had,
// counted from the other side of the `in` pixels.
void reverse_spans(std::uint32_t in, std::vector<std::uint32_t>& first, std::vector<std::uint32_t>& last) {
  const std::size_t n = first.size();
  std::vector<std::uint32_t> f(n), l(n);
  for (std::size_t r = 0; r < n; ++r) {
    f[r] = in - last[n - 1 - r];
    l[r] = in - first[n - 1 - r];
  }
  first.swap(f);
  last.swap(l);
}

// Column sums of a block row: the first row sets them, the others add.
template <class V>
void add_row(V* sums, const std::uint8_t* s, std::size_t n, bool first) {
  if (first)
    for (std::size_t i = 0; i < n; ++i) sums[i] = V(s[i]);
  else
    for (std::size_t i = 0; i < n; ++i) sums[i] = V(sums[i] + s[i]);
}

// Rounded means (s + count / 2) / count without a division: for counts up to 2^16 and sums of
// bytes, n = s + count / 2 < 2^8 * count, and with m = 2^40 / count + 1 the product n * m fits 64
// bits and (n * m) >> 40 is exactly n / count (its error n * (m * count - 2^40) / 2^40 stays
// below 1 / count). Larger blocks divide.
constexpr std::uint64_t kMagicCounts = 1u << 16;

void prepare_magic(std::vector<std::uint64_t>& magic, std::uint64_t largest) {
  magic.clear();
  if (largest > kMagicCounts) return;
  magic.resize(largest + 1);
  for (std::uint64_t c = 1; c <= largest; ++c) magic[c] = (std::uint64_t(1) << 40) / c + 1;
}

using Divisors = std::vector<std::uint64_t>;

std::uint8_t mean_of(const Divisors& magic, std::uint64_t sum, std::uint64_t count) {
  const std::uint64_t n = sum + count / 2;
  if (count < magic.size()) return std::uint8_t((n * magic[count]) >> 40);
  return std::uint8_t(n / count);
}

std::uint64_t largest_block(const std::vector<std::uint32_t>& x0, const std::vector<std::uint32_t>& x1,
                            std::uint32_t rows) {
  std::uint64_t cols = 0;
  for (std::size_t i = 0; i < x0.size(); ++i) cols = std::max<std::uint64_t>(cols, x1[i] - x0[i]);
  return cols * rows;
}

// One target row from the column sums of its `rows` source rows: each block's rounded mean.
// With K set, every span is at most K pixels wide and the sums run on K pixels past the row's
// end (padding), so each span is summed over K pixels masked by its width: no branch on
// widths that alternate irregularly.
template <unsigned CH, unsigned K, class V>
void finish_row(const V* sums, const std::vector<std::uint32_t>& x0, const std::vector<std::uint32_t>& x1,
                std::uint64_t rows, const Divisors& div, std::uint8_t* d) {
  const std::size_t w = x0.size();
  for (std::size_t tx = 0; tx < w; ++tx, d += CH) {
    std::uint64_t sum[CH] = {};
    const V* p = sums + std::size_t(x0[tx]) * CH;
    const std::uint32_t width = x1[tx] - x0[tx];
    if constexpr (K > 0) {
      for (unsigned k = 0; k < K; ++k) {
        const std::uint64_t in = k < width;
        for (unsigned c = 0; c < CH; ++c) sum[c] += in * p[k * CH + c];
      }
    } else {
      for (const V* e = p + std::size_t(width) * CH; p < e; p += CH)
        for (unsigned c = 0; c < CH; ++c) sum[c] += p[c];
    }
    const std::uint64_t count = rows * width;
    for (unsigned c = 0; c < CH; ++c) d[c] = mean_of(div, sum[c], count);
  }
}

constexpr unsigned kMaskedSpan = 4;  // spans up to this wide are summed without a branch

template <unsigned CH, class V>
void finish_spans(const V* sums, const std::vector<std::uint32_t>& x0, const std::vector<std::uint32_t>& x1,
                  std::uint64_t rows, const Divisors& div, std::uint8_t* d, std::uint32_t widest) {
  if (widest <= 2) finish_row<CH, 2>(sums, x0, x1, rows, div, d);
  else if (widest <= 3) finish_row<CH, 3>(sums, x0, x1, rows, div, d);
  else if (widest <= kMaskedSpan) finish_row<CH, kMaskedSpan>(sums, x0, x1, rows, div, d);
  else finish_row<CH, 0>(sums, x0, x1, rows, div, d);
}

std::uint32_t widest_span(const std::vector<std::uint32_t>& x0, const std::vector<std::uint32_t>& x1) {
  std::uint32_t m = 0;
  for (std::size_t i = 0; i < x0.size(); ++i) m = std::max(m, x1[i] - x0[i]);
  return m;
}

// `sums` holds kMaskedSpan zero pixels past the row's end.
template <class V>
void finish_any(const V* sums, unsigned ch, const std::vector<std::uint32_t>& x0,
                const std::vector<std::uint32_t>& x1, std::uint64_t rows, const Divisors& div, std::uint8_t* d,
                std::uint32_t widest) {
  switch (ch) {
    case 1: finish_spans<1>(sums, x0, x1, rows, div, d, widest); break;
    case 2: finish_spans<2>(sums, x0, x1, rows, div, d, widest); break;
    case 3: finish_spans<3>(sums, x0, x1, rows, div, d, widest); break;
    default: finish_spans<4>(sums, x0, x1, rows, div, d, widest); break;
  }
}

std::uint32_t tallest(const std::vector<std::uint32_t>& y0, const std::vector<std::uint32_t>& y1) {
  std::uint32_t m = 0;
  for (std::size_t i = 0; i < y0.size(); ++i) m = std::max(m, y1[i] - y0[i]);
  return m;
}

// 16-bit column sums hold blocks of up to 257 rows of 255.
bool narrow_enough(std::uint32_t rows) { return std::uint64_t(rows) * 255 <= 0xFFFF; }

template <class V>
void reduce_with(const Image& src, Image& out, std::vector<V>& sums, const std::vector<std::uint32_t>& x0,
                 const std::vector<std::uint32_t>& x1, const std::vector<std::uint32_t>& y0,
                 const std::vector<std::uint32_t>& y1) {
  const std::size_t n = src.stride();
  sums.assign(n + kMaskedSpan * src.channels(), 0);
  Divisors div;
  prepare_magic(div, largest_block(x0, x1, tallest(y0, y1)));
  const std::uint32_t widest = widest_span(x0, x1);
  for (std::uint32_t ty = 0; ty < out.height; ++ty) {
    for (std::uint32_t y = y0[ty]; y < y1[ty]; ++y) add_row(sums.data(), src.row(y), n, y == y0[ty]);
    finish_any(sums.data(), src.channels(), x0, x1, y1[ty] - y0[ty], div, out.row(ty), widest);
  }
}

}  // namespace

Image reduce_area(const Image& src, std::uint32_t w, std::uint32_t h) {
  Image out = make_image(w, h, src.format);
  if (w == 0 || h == 0 || src.width == 0 || src.height == 0) return out;
  std::vector<std::uint32_t> x0, x1, y0, y1;
  area_spans(src.width, w, x0, x1);
  area_spans(src.height, h, y0, y1);
  if (narrow_enough(tallest(y0, y1))) {
    std::vector<std::uint16_t> sums;
    reduce_with(src, out, sums, x0, x1, y0, y1);
  } else {
    std::vector<std::uint64_t> sums;
    reduce_with(src, out, sums, x0, x1, y0, y1);
  }
  return out;
}

Image fit_area(const Image& src, std::uint32_t box_w, std::uint32_t box_h) {
  const Size s = fit_box_size(src.width, src.height, box_w, box_h);
  if (s.width == src.width && s.height == src.height) return src;
  return reduce_area(src, s.width, s.height);
}

// ---- streamed area reduction -----------------------------------------------------------------

void area_stream_begin(AreaStream& s, Size stored, PixelFormat format, unsigned orientation, Size target) {
  const unsigned o = orientation >= 2 && orientation <= 8 ? orientation : 1;
  const bool swap = orientation_swaps(o);
  const Size upright = swap ? Size{stored.height, stored.width} : stored;
  // Reductions only: then the blocks of rows follow one another and each row is fed once.
  target.width = std::clamp<std::uint32_t>(target.width, 1, std::max(upright.width, 1u));
  target.height = std::clamp<std::uint32_t>(target.height, 1, std::max(upright.height, 1u));
  s.stored = stored;
  s.format = format;
  s.orientation = o;
  s.fed = 0;
  s.row = 0;
  std::vector<std::uint32_t> ux0, ux1, uy0, uy1;
  area_spans(std::max(upright.width, 1u), target.width, ux0, ux1);
  area_spans(std::max(upright.height, 1u), target.height, uy0, uy1);
  // Which upright axis each stored axis runs along, and whether it runs backwards.
  const bool x_reversed = o == 2 || o == 3 || o == 7 || o == 8;
  const bool y_reversed = o == 3 || o == 4 || o == 6 || o == 7;
  s.x0 = swap ? uy0 : ux0;
  s.x1 = swap ? uy1 : ux1;
  s.y0 = swap ? ux0 : uy0;
  s.y1 = swap ? ux1 : uy1;
  if (x_reversed) reverse_spans(stored.width, s.x0, s.x1);
  if (y_reversed) reverse_spans(stored.height, s.y0, s.y1);
  reshape(s.reduced, std::uint32_t(s.x0.size()), std::uint32_t(s.y0.size()), format);
  const std::size_t n = std::size_t(stored.width) * unsigned(format);
  prepare_magic(s.divisors, largest_block(s.x0, s.x1, tallest(s.y0, s.y1)));
  s.widest = widest_span(s.x0, s.x1);
  const std::size_t padded = n + kMaskedSpan * unsigned(format);
  if (narrow_enough(tallest(s.y0, s.y1))) {
    s.narrow.assign(padded, 0);
    s.wide.clear();
  } else {
    s.wide.assign(padded, 0);
    s.narrow.clear();
  }
}

void area_stream_row(AreaStream& s, const std::uint8_t* row) {
  if (s.row >= s.y0.size()) return;
  const std::uint32_t y = s.fed++;
  const std::size_t n = std::size_t(s.stored.width) * unsigned(s.format);
  const bool first = y == s.y0[s.row];
  const bool last = y + 1 == s.y1[s.row];
  const std::uint64_t rows = s.y1[s.row] - s.y0[s.row];
  const unsigned ch = unsigned(s.format);
  if (!s.narrow.empty()) {
    add_row(s.narrow.data(), row, n, first);
    if (last) finish_any(s.narrow.data(), ch, s.x0, s.x1, rows, s.divisors, s.reduced.row(s.row), s.widest);
  } else {
    add_row(s.wide.data(), row, n, first);
    if (last) finish_any(s.wide.data(), ch, s.x0, s.x1, rows, s.divisors, s.reduced.row(s.row), s.widest);
  }
  if (last) ++s.row;
}

void area_stream_end(AreaStream& s, Image& out) {
  if (s.orientation == 1) {
    std::swap(out, s.reduced);
    return;
  }
  apply_orientation_into(s.reduced, s.orientation, out);
}

// ---- triangle resize -------------------------------------------------------------------------

namespace {

// Triangle-filter taps for one axis: for output index i, `count[i]` weights starting at
// source index `start[i]`, stored at weights[i * max_taps ...].
struct Taps {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;
  std::uint32_t max_taps = 0;
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  const double scale = double(in) / double(out);
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter_scale;  // triangle radius 1, widened when reducing
  t.max_taps = std::uint32_t(std::ceil(support)) * 2 + 1;
  t.start.resize(out);
  t.count.resize(out);
  t.weights.assign(std::size_t(out) * t.max_taps, 0.0f);
  std::vector<double> w;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (double(i) + 0.5) * scale;
    const auto lo = std::int64_t(std::max(0.0, std::floor(centre - support + 0.5)));
    const auto hi = std::int64_t(std::min(double(in), std::floor(centre + support + 0.5)));
    w.clear();
    double sum = 0;
    for (std::int64_t x = lo; x < hi && w.size() < t.max_taps; ++x) {
      const double d = std::abs((double(x) + 0.5 - centre) / filter_scale);
      const double v = d < 1.0 ? 1.0 - d : 0.0;
      w.push_back(v);
      sum += v;
    }
    std::uint32_t first = std::uint32_t(lo);
    if (sum <= 0) {  // cannot happen for valid sizes; fall back to the nearest pixel
      w.assign(1, 1.0);
      sum = 1;
      first = std::uint32_t(std::min<double>(in - 1, std::floor(centre)));
    }
    t.start[i] = first;
    t.count[i] = std::uint32_t(w.size());
    for (std::size_t k = 0; k < w.size(); ++k) t.weights[std::size_t(i) * t.max_taps + k] = float(w[k] / sum);
  }
  return t;
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

constexpr unsigned kLanes = 8;

// Eight source rows as floats, sample by sample: lanes[i * 8 + l] is sample i of row y + l (the
// last row stands in below the image), so one tap of eight rows is one contiguous load.
void load_lanes(const Image& src, std::uint32_t y, std::vector<float>& lanes) {
  const std::size_t n = src.stride();
  lanes.resize(n * kLanes);
  float* t = lanes.data();
  for (unsigned l = 0; l < kLanes; ++l) {
    const std::uint8_t* s = src.row(std::min(src.height - 1, y + l));
    for (std::size_t i = 0; i < n; ++i) t[i * kLanes + l] = float(s[i]);
  }
}

// The horizontal taps over eight rows at once: per output sample and row, acc = 0, then
// acc += weight[k] * sample for k in order, as the one-row filter does.
template <unsigned CH>
void horizontal_eight(const float* lanes, const Taps& tx, std::uint32_t w, float* const* out, unsigned rows) {
  for (std::uint32_t x = 0; x < w; ++x) {
    const float* wt = tx.weights.data() + std::size_t(x) * tx.max_taps;
    const std::uint32_t n = tx.count[x];
    const float* base = lanes + std::size_t(tx.start[x]) * CH * kLanes;
    for (unsigned c = 0; c < CH; ++c) {
      float acc[kLanes] = {};
      const float* v = base + c * kLanes;
      for (std::uint32_t k = 0; k < n; ++k, v += CH * kLanes) {
        const float wk = wt[k];
        for (unsigned l = 0; l < kLanes; ++l) acc[l] += wk * v[l];
      }
      for (unsigned l = 0; l < rows; ++l) out[l][std::size_t(x) * CH + c] = acc[l];
    }
  }
}

// The filter loops once more for AVX2, picked at load time: eight lanes in one register instead
// of two. Each lane's operations stay the same IEEE ones (no FMA), so either gives the same bytes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__)
#define QX_TRIANGLE_KERNEL __attribute__((flatten, target_clones("avx2", "default")))
#else
#define QX_TRIANGLE_KERNEL
#endif

QX_TRIANGLE_KERNEL void horizontal_any(unsigned ch, const float* lanes, const Taps& tx, std::uint32_t w,
                                       float* const* out, unsigned rows) {
  switch (ch) {
    case 1: horizontal_eight<1>(lanes, tx, w, out, rows); break;
    case 2: horizontal_eight<2>(lanes, tx, w, out, rows); break;
    case 3: horizontal_eight<3>(lanes, tx, w, out, rows); break;
    default: horizontal_eight<4>(lanes, tx, w, out, rows); break;
  }
}

// Output row y from the ring of filtered rows: acc = 0, then acc += weight[k] * row for k in order.
QX_TRIANGLE_KERNEL void vertical_row(float* acc, const float* ring, std::uint32_t slots, std::size_t mstride,
                                     const Taps& ty, std::uint32_t y, std::uint8_t* d) {
  std::fill(acc, acc + mstride, 0.0f);
  const float* wt = ty.weights.data() + std::size_t(y) * ty.max_taps;
  for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
    const float* m = ring + std::size_t((ty.start[y] + k) % slots) * mstride;
    const float wk = wt[k];
    for (std::size_t i = 0; i < mstride; ++i) acc[i] += wk * m[i];
  }
  for (std::size_t i = 0; i < mstride; ++i) d[i] = to_byte(acc[i]);
}

}  // namespace

void resize_triangle_into(const Image& src, std::uint32_t w, std::uint32_t h, Image& out, TriangleScratch& sc) {
  reshape(out, w, h, src.format);
  if (w == 0 || h == 0 || src.width == 0 || src.height == 0) {
    std::fill(out.pixels.begin(), out.pixels.end(), std::uint8_t(0));
    return;
  }
  const unsigned ch = src.channels();
  const Taps tx = triangle_taps(src.width, w);
  const Taps ty = triangle_taps(src.height, h);
  // Horizontally filtered rows live in a ring: the rows one output row needs, and the rest of
  // the group of eight they were made with, always fit in max_taps + 8 slots.
  const std::size_t mstride = std::size_t(w) * ch;
  const std::uint32_t slots = ty.max_taps + kLanes;
  sc.ring.resize(mstride * slots);
  sc.acc.resize(mstride);
  std::uint32_t made = 0;  // rows horizontally filtered so far, a multiple of eight
  float* rows[kLanes];
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t end = ty.start[y] + ty.count[y];
    while (made < end) {
      load_lanes(src, made, sc.lanes);
      const unsigned n = std::min<std::uint32_t>(kLanes, src.height - made);
      for (unsigned l = 0; l < n; ++l) rows[l] = sc.ring.data() + std::size_t((made + l) % slots) * mstride;
      horizontal_any(ch, sc.lanes.data(), tx, w, rows, n);
      made += kLanes;
    }
    vertical_row(sc.acc.data(), sc.ring.data(), slots, mstride, ty, y, out.row(y));
  }
}

Image resize_triangle(const Image& src, std::uint32_t w, std::uint32_t h) {
  Image out;
  TriangleScratch scratch;
  resize_triangle_into(src, w, h, out, scratch);
  return out;
}

void fit_triangle_into(const Image& src, std::uint32_t box_w, std::uint32_t box_h, Image& out,
                       TriangleScratch& scratch) {
  const Size s = fit_box_size(src.width, src.height, box_w, box_h);
  if (s.width == src.width && s.height == src.height) {
    out = src;
    return;
  }
  resize_triangle_into(src, s.width, s.height, out, scratch);
}

Image fit_triangle(const Image& src, std::uint32_t box_w, std::uint32_t box_h) {
  Image out;
  TriangleScratch scratch;
  fit_triangle_into(src, box_w, box_h, out, scratch);
  return out;
}

}  // namespace qx::img
