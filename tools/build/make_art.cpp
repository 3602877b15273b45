// qx-art SRC_ASSETS PUBLIC: draws the program's own pictures, deterministically.
//   SRC_ASSETS/login/01..28.jpg   login mosaic, 400x500 progressive JPEG
//   SRC_ASSETS/vorn_logodark.png  1981x584 RGBA, for dark backgrounds
//   SRC_ASSETS/vorn_logolight.png 1068x315 RGBA, for light backgrounds
//   PUBLIC/favicon.png            32x32 RGBA, also the window icon
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Image {
  int w, h, channels;
  std::vector<std::uint8_t> px;
  Image(int w_, int h_, int c) : w(w_), h(h_), channels(c), px(static_cast<std::size_t>(w_) * h_ * c) {}
  std::uint8_t* at(int x, int y) { return &px[(static_cast<std::size_t>(y) * w + x) * channels]; }
};

// A small deterministic generator, so every build draws the same pictures.
struct Rng {
  std::uint64_t s;
  double next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (s >> 11) * (1.0 / 9007199254740992.0);
  }
};

bool write_png(const fs::path& p, const Image& img) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.h; ++y) png_write_row(png, img.px.data() + static_cast<std::size_t>(y) * img.w * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

bool write_jpeg(const fs::path& p, const Image& img) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = img.w;
  c.image_height = img.h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 82, TRUE);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(img.px.data()) + static_cast<std::size_t>(c.next_scanline) * img.w * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A soft landscape: sky gradient, a sun, layered hills and grain.
Image landscape(int n) {
  Rng rng{0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(n + 1)};
  Image img(400, 500, 3);
  const double hue = rng.next() * 6.283;
  const double sky[3] = {120 + 100 * std::cos(hue), 140 + 80 * std::cos(hue + 2.1), 170 + 70 * std::cos(hue + 4.2)};
  const double sx = 60 + rng.next() * 280, sy = 60 + rng.next() * 160, sr = 25 + rng.next() * 35;
  double amp[3], freq[3], phase[3], base[3];
  for (int k = 0; k < 3; ++k) {
    amp[k] = 20 + rng.next() * 40;
    freq[k] = 0.005 + rng.next() * 0.02;
    phase[k] = rng.next() * 6.283;
    base[k] = 250 + k * 70 + rng.next() * 40;
  }
  for (int y = 0; y < img.h; ++y) {
    for (int x = 0; x < img.w; ++x) {
      const double t = y / 500.0;
      double c[3] = {sky[0] * (1 - 0.5 * t), sky[1] * (1 - 0.4 * t), sky[2] * (1 - 0.2 * t)};
      const double d = std::hypot(x - sx, y - sy);
      if (d < sr * 3) {
        const double g = std::max(0.0, 1 - d / (sr * 3));
        for (double& v : c) v += 120 * g * g;
      }
      for (int k = 0; k < 3; ++k) {
        const double ridge = base[k] + amp[k] * std::sin(x * freq[k] + phase[k]) + 0.3 * amp[k] * std::sin(x * freq[k] * 3.1);
        if (y > ridge) {
          const double shade = 0.25 + 0.2 * k;
          c[0] = sky[1] * shade * (1 - 0.3 * k / 3.0);
          c[1] = sky[2] * shade;
          c[2] = sky[0] * shade * 0.8;
        }
      }
      const double grain = (rng.next() - 0.5) * 18;
      auto* p = img.at(x, y);
      for (int k = 0; k < 3; ++k) p[k] = clamp8(c[k] + grain);
    }
  }
  return img;
}

// The maker's mark: a rounded square ring and three bars, anti-aliased, on transparency.
Image logo(int w, int h, const std::uint8_t ink[3]) {
  Image img(w, h, 4);
  const double s = h / 584.0;
  auto cover = [&](double x, double y) {
    // Ring: rounded square centred at (292, 292), outer half-size 240, thickness 70.
    auto rbox = [](double px, double py, double half, double r) {
      const double qx = std::abs(px) - half + r, qy = std::abs(py) - half + r;
      return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    };
    const double cx = x / s - 292, cy = y / s - 292;
    double d = std::max(rbox(cx, cy, 240, 80), -rbox(cx, cy, 170, 40));
    for (int k = 0; k < 3; ++k) {
      const double bx = x / s - (640 + k * 440), by = y / s - 292;
      d = std::min(d, rbox(bx, by - (k - 1) * 40.0, 170 - k * 20.0, 40));
    }
    return std::clamp(0.5 - d * s, 0.0, 1.0);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* p = img.at(x, y);
      p[0] = ink[0];
      p[1] = ink[1];
      p[2] = ink[2];
      p[3] = clamp8(255 * cover(x + 0.5, y + 0.5));
    }
  }
  return img;
}

Image icon(int size) {
  Image img(size, size, 4);
  const double r = size * 0.22, half = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double qx = std::abs(x + 0.5 - half) - half + r, qy = std::abs(y + 0.5 - half) - half + r;
      const double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
      const double ring = std::abs(std::hypot(x + 0.5 - half, y + 0.5 - half) - size * 0.26) - size * 0.07;
      auto* p = img.at(x, y);
      const bool mark = ring < 0 || (x > half && y > half && std::abs((x - half) - (y - half)) < size * 0.08 &&
                                     x < size * 0.82);
      p[0] = mark ? 245 : 34;
      p[1] = mark ? 170 : 92;
      p[2] = mark ? 60 : 230;
      p[3] = clamp8(255 * std::clamp(0.5 - d, 0.0, 1.0));
    }
  }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: qx-art SRC_ASSETS PUBLIC\n", stderr);
    return 2;
  }
  const fs::path src = argv[1], pub = argv[2];
  fs::create_directories(src / "login");
  fs::create_directories(pub);
  bool ok = true;
  for (int n = 1; n <= 28; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d.jpg", n);
    const fs::path p = src / "login" / name;
    if (!fs::exists(p)) ok = write_jpeg(p, landscape(n)) && ok;
  }
  const std::uint8_t light_ink[3] = {240, 240, 244}, dark_ink[3] = {22, 23, 28};
  if (!fs::exists(src / "vorn_logodark.png")) ok = write_png(src / "vorn_logodark.png", logo(1981, 584, light_ink)) && ok;
  if (!fs::exists(src / "vorn_logolight.png")) ok = write_png(src / "vorn_logolight.png", logo(1068, 315, dark_ink)) && ok;
  if (!fs::exists(pub / "favicon.png")) ok = write_png(pub / "favicon.png", icon(32)) && ok;
  if (!ok) std::fputs("qx-art: cannot write the pictures\n", stderr);
  return ok ? 0 : 1;
}
