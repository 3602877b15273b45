#include "analysis/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx::img {

Image make_image(std::uint32_t width, std::uint32_t height, PixelFormat format) {
  Image im{width, height, format, {}};
  im.pixels.assign(im.stride() * height, 0);
  return im;
}

std::uint8_t grey_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const float y = 0.2126f * float(r) + 0.7152f * float(g) + 0.0722f * float(b);
  return std::uint8_t(std::min(255.0f, y + 0.5f));
}

Image to_format(Image src, PixelFormat format) {
  if (src.format == format) return src;
  Image out = make_image(src.width, src.height, format);
  const unsigned sc = src.channels();
  const unsigned dc = out.channels();
  const bool src_colour = sc >= 3;
  const bool src_alpha = sc == 2 || sc == 4;
  const std::size_t n = std::size_t(src.width) * src.height;
  const std::uint8_t* s = src.pixels.data();
  std::uint8_t* d = out.pixels.data();
  for (std::size_t i = 0; i < n; ++i, s += sc, d += dc) {
    const std::uint8_t a = src_alpha ? s[sc - 1] : 255;
    if (dc >= 3) {
      d[0] = s[0];
      d[1] = src_colour ? s[1] : s[0];
      d[2] = src_colour ? s[2] : s[0];
    } else {
      d[0] = src_colour ? grey_of(s[0], s[1], s[2]) : s[0];
    }
    if (dc == 2 || dc == 4) d[dc - 1] = a;
  }
  return out;
}

namespace {

// Copies out(dx, dy) = src(sx, sy), where the source position moves by step_x bytes per output
// column and step_y per output row; tiled so quarter turns stay within the caches.
template <unsigned CH>
void transform_tiled(const Image& src, Image& out, std::ptrdiff_t origin, std::ptrdiff_t step_x,
                     std::ptrdiff_t step_y) {
  constexpr std::uint32_t kTile = 64;
  const std::uint8_t* base = src.pixels.data();
  for (std::uint32_t ty = 0; ty < out.height; ty += kTile) {
    const std::uint32_t y_end = std::min(out.height, ty + kTile);
    for (std::uint32_t tx = 0; tx < out.width; tx += kTile) {
      const std::uint32_t x_end = std::min(out.width, tx + kTile);
      for (std::uint32_t dy = ty; dy < y_end; ++dy) {
        // An offset, not a pointer: a step past the last pixel may lie outside the buffer.
        std::ptrdiff_t off = origin + std::ptrdiff_t(dy) * step_y + std::ptrdiff_t(tx) * step_x;
        std::uint8_t* d = out.row(dy) + std::size_t(tx) * CH;
        for (std::uint32_t dx = tx; dx < x_end; ++dx, off += step_x, d += CH) std::memcpy(d, base + off, CH);
      }
    }
  }
}

}  // namespace

Image apply_orientation(Image src, unsigned o) {
  if (o < 2 || o > 8 || src.width == 0 || src.height == 0) return src;
  const std::ptrdiff_t W = src.width, H = src.height;
  const bool swap = orientation_swaps(o);
  Image out = make_image(swap ? src.height : src.width, swap ? src.width : src.height, src.format);
  // Source pixel of output (dx, dy): sx = a*dx + b*dy + c, sy = d*dx + e*dy + f.
  struct Map {
    std::ptrdiff_t a, b, c, d, e, f;
  };
  Map m{};
  switch (o) {
    case 2: m = {-1, 0, W - 1, 0, 1, 0}; break;          // mirror left-right
    case 3: m = {-1, 0, W - 1, 0, -1, H - 1}; break;     // rotate 180
    case 4: m = {1, 0, 0, 0, -1, H - 1}; break;          // mirror top-bottom
    case 5: m = {0, 1, 0, 1, 0, 0}; break;               // transpose
    case 6: m = {0, 1, 0, -1, 0, H - 1}; break;          // rotate 90 clockwise
    case 7: m = {0, -1, W - 1, -1, 0, H - 1}; break;     // transverse
    default: m = {0, -1, W - 1, 1, 0, 0}; break;         // 8: rotate 270 clockwise
  }
  const auto ch = std::ptrdiff_t(src.channels());
  const auto stride = std::ptrdiff_t(src.stride());
  const std::ptrdiff_t origin = m.f * stride + m.c * ch;
  const std::ptrdiff_t step_x = m.d * stride + m.a * ch;
  const std::ptrdiff_t step_y = m.e * stride + m.b * ch;
  switch (src.channels()) {
    case 1: transform_tiled<1>(src, out, origin, step_x, step_y); break;
    case 2: transform_tiled<2>(src, out, origin, step_x, step_y); break;
    case 3: transform_tiled<3>(src, out, origin, step_x, step_y); break;
    default: transform_tiled<4>(src, out, origin, step_x, step_y); break;
  }
  return out;
}

Size fit_box_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h) {
  if (w == 0 || h == 0) return {1, 1};
  const double ratio = std::min(double(box_w) / double(w), double(box_h) / double(h));
  const auto side = [ratio](std::uint32_t v) {
    const double s = std::round(double(v) * ratio);
    return std::uint32_t(std::clamp(s, 1.0, 4294967295.0));
  };
  return {side(w), side(h)};
}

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

}  // namespace

namespace {

// Sums of one target row's source blocks; 32 bits hold any block of up to 16 million pixels.
template <unsigned CH, class Acc>
void reduce_rows(const Image& src, Image& out, const std::vector<std::uint32_t>& x0, const std::vector<std::uint32_t>& x1,
                 const std::vector<std::uint32_t>& y0, const std::vector<std::uint32_t>& y1) {
  const std::uint32_t w = out.width;
  std::vector<Acc> acc(std::size_t(w) * CH);
  for (std::uint32_t ty = 0; ty < out.height; ++ty) {
    std::fill(acc.begin(), acc.end(), Acc(0));
    for (std::uint32_t y = y0[ty]; y < y1[ty]; ++y) {
      const std::uint8_t* s = src.row(y);
      Acc* a = acc.data();
      for (std::uint32_t tx = 0; tx < w; ++tx, a += CH) {
        Acc sum[CH] = {};
        for (const std::uint8_t *p = s + std::size_t(x0[tx]) * CH, *e = s + std::size_t(x1[tx]) * CH; p < e; p += CH)
          for (unsigned c = 0; c < CH; ++c) sum[c] += p[c];
        for (unsigned c = 0; c < CH; ++c) a[c] += sum[c];
      }
    }
    std::uint8_t* d = out.row(ty);
    const std::uint64_t rows = y1[ty] - y0[ty];
    for (std::uint32_t tx = 0; tx < w; ++tx) {
      const std::uint64_t count = rows * (x1[tx] - x0[tx]);
      for (unsigned c = 0; c < CH; ++c) {
        const std::size_t k = std::size_t(tx) * CH + c;
        d[k] = std::uint8_t((std::uint64_t(acc[k]) + count / 2) / count);
      }
    }
  }
}

template <class Acc>
void reduce_dispatch(const Image& src, Image& out, const std::vector<std::uint32_t>& x0,
                     const std::vector<std::uint32_t>& x1, const std::vector<std::uint32_t>& y0,
                     const std::vector<std::uint32_t>& y1) {
  switch (src.channels()) {
    case 1: reduce_rows<1, Acc>(src, out, x0, x1, y0, y1); break;
    case 2: reduce_rows<2, Acc>(src, out, x0, x1, y0, y1); break;
    case 3: reduce_rows<3, Acc>(src, out, x0, x1, y0, y1); break;
    default: reduce_rows<4, Acc>(src, out, x0, x1, y0, y1); break;
  }
}

}  // namespace

Image reduce_area(const Image& src, std::uint32_t w, std::uint32_t h) {
  Image out = make_image(w, h, src.format);
  if (w == 0 || h == 0 || src.width == 0 || src.height == 0) return out;
  std::vector<std::uint32_t> x0, x1, y0, y1;
  area_spans(src.width, w, x0, x1);
  area_spans(src.height, h, y0, y1);
  // The largest block: ceil(W / w) x ceil(H / h) pixels of at most 255.
  const std::uint64_t block = std::uint64_t((src.width + w - 1) / w) * ((src.height + h - 1) / h);
  if (block * 255 <= 0xFFFFFFFFull) reduce_dispatch<std::uint32_t>(src, out, x0, x1, y0, y1);
  else reduce_dispatch<std::uint64_t>(src, out, x0, x1, y0, y1);
  return out;
}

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
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (double(i) + 0.5) * scale;
    const auto lo = std::int64_t(std::max(0.0, std::floor(centre - support + 0.5)));
    const auto hi = std::int64_t(std::min(double(in), std::floor(centre + support + 0.5)));
    std::vector<double> w;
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

}  // namespace

Image resize_triangle(const Image& src, std::uint32_t w, std::uint32_t h) {
  Image out = make_image(w, h, src.format);
  if (w == 0 || h == 0 || src.width == 0 || src.height == 0) return out;
  const unsigned ch = src.channels();
  const Taps tx = triangle_taps(src.width, w);
  const Taps ty = triangle_taps(src.height, h);
  // Horizontal pass into floats (src.height rows of w pixels), then vertical into bytes.
  std::vector<float> mid(std::size_t(src.height) * w * ch);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* s = src.row(y);
    float* m = mid.data() + std::size_t(y) * w * ch;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float* wt = tx.weights.data() + std::size_t(x) * tx.max_taps;
      const std::uint8_t* p = s + std::size_t(tx.start[x]) * ch;
      for (unsigned c = 0; c < ch; ++c) {
        float acc = 0;
        for (std::uint32_t k = 0; k < tx.count[x]; ++k) acc += wt[k] * float(p[k * ch + c]);
        m[std::size_t(x) * ch + c] = acc;
      }
    }
  }
  const std::size_t mstride = std::size_t(w) * ch;
  std::vector<float> acc(mstride);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wt = ty.weights.data() + std::size_t(y) * ty.max_taps;
    for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
      const float* m = mid.data() + std::size_t(ty.start[y] + k) * mstride;
      const float wk = wt[k];
      for (std::size_t i = 0; i < mstride; ++i) acc[i] += wk * m[i];
    }
    std::uint8_t* d = out.row(y);
    for (std::size_t i = 0; i < mstride; ++i) d[i] = to_byte(acc[i]);
  }
  return out;
}

Image fit_triangle(const Image& src, std::uint32_t box_w, std::uint32_t box_h) {
  const Size s = fit_box_size(src.width, src.height, box_w, box_h);
  if (s.width == src.width && s.height == src.height) return src;
  return resize_triangle(src, s.width, s.height);
}

Image fit_area(const Image& src, std::uint32_t box_w, std::uint32_t box_h) {
  const Size s = fit_box_size(src.width, src.height, box_w, box_h);
  if (s.width == src.width && s.height == src.height) return src;
  return reduce_area(src, s.width, s.height);
}

}  // namespace qx::img
