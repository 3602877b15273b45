#include "analysis/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "os/memory.hpp"

namespace qx::img {

namespace {

constexpr std::size_t kReusable = std::size_t{1} << 20;  // smaller buffers come and go cheaply
constexpr std::size_t kKept = 8;                          // three photos in flight, two images each

struct Kept {
  std::mutex mutex;
  unsigned scopes = 0;
  std::vector<std::vector<std::uint8_t>> buffers;
};
Kept& kept() {
  static Kept k;
  return k;
}

// A kept buffer of room for n bytes and at most a quarter more, the snuggest one; else none.
std::vector<std::uint8_t> take_kept(std::size_t n) {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  std::size_t best = k.buffers.size();
  for (std::size_t i = 0; i < k.buffers.size(); ++i) {
    const std::size_t c = k.buffers[i].capacity();
    if (c >= n && c - n <= n / 4 && (best == k.buffers.size() || c < k.buffers[best].capacity())) best = i;
  }
  if (best == k.buffers.size()) return {};
  std::vector<std::uint8_t> out = std::move(k.buffers[best]);
  k.buffers.erase(k.buffers.begin() + std::ptrdiff_t(best));
  return out;
}

// Room for n bytes in v. A large buffer that has to be made anew is a kept one when there is
// one, else fresh pages mapped in one call: one 4 KiB fault at a time costs more than the
// decode that fills them on a virtual machine. Bytes past the old size are zero; true when the
// bytes are a kept buffer's, not zero either.
bool size_pixels(std::vector<std::uint8_t>& v, std::size_t n) {
  bool stale = false;
  if (n > v.capacity() && n >= kReusable) {
    std::vector<std::uint8_t> room = take_kept(n);
    stale = room.capacity() >= n;
    if (!stale) {
      room = {};
      os::reserve_prefaulted(room, n);
    }
    v = std::move(room);
  }
  v.resize(n);
  return stale;
}

}  // namespace

PixelReuse::PixelReuse() {
  std::lock_guard lock(kept().mutex);
  ++kept().scopes;
}

PixelReuse::~PixelReuse() {
  std::vector<std::vector<std::uint8_t>> gone;
  {
    std::lock_guard lock(kept().mutex);
    if (--kept().scopes == 0) gone.swap(kept().buffers);
  }
}

void reuse_pixels(Image& im) {
  std::vector<std::uint8_t> v = std::move(im.pixels);
  im = Image{};
  if (v.capacity() < kReusable) return;
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  if (k.scopes > 0 && k.buffers.size() < kKept) k.buffers.push_back(std::move(v));
}

std::size_t kept_pixel_buffers() {
  std::lock_guard lock(kept().mutex);
  return kept().buffers.size();
}

Image make_image(std::uint32_t width, std::uint32_t height, PixelFormat format) {
  Image im{width, height, format, {}};
  if (size_pixels(im.pixels, im.stride() * height)) std::fill(im.pixels.begin(), im.pixels.end(), std::uint8_t(0));
  return im;
}

Image make_image_for_overwrite(std::uint32_t width, std::uint32_t height, PixelFormat format) {
  Image im{width, height, format, {}};
  (void)size_pixels(im.pixels, im.stride() * height);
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

void reshape(Image& im, std::uint32_t width, std::uint32_t height, PixelFormat format) {
  im.width = width;
  im.height = height;
  im.format = format;
  (void)size_pixels(im.pixels, im.stride() * height);
}

Image apply_orientation(Image src, unsigned o) {
  if (o < 2 || o > 8 || src.width == 0 || src.height == 0) return src;
  Image out;
  apply_orientation_into(src, o, out);
  return out;
}

void apply_orientation_into(const Image& src, unsigned o, Image& out) {
  if (o < 2 || o > 8 || src.width == 0 || src.height == 0) {
    out = src;
    return;
  }
  const std::ptrdiff_t W = src.width, H = src.height;
  const bool swap = orientation_swaps(o);
  reshape(out, swap ? src.height : src.width, swap ? src.width : src.height, src.format);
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

}  // namespace qx::img
