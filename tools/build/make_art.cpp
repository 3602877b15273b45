// qx-art SRC_ASSETS PUBLIC: draws the program's own pictures, deterministically.
//   SRC_ASSETS/login/01..28.jpg   login mosaic, 400x500 progressive JPEG event scenes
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

// Holds 8-bit samples, interleaved and row by row with no padding, zeroed at first. The writers
// below rely on that layout: write_png needs 4 channels and write_jpeg 3.
struct Image {
  int w, h, channels;
  std::vector<std::uint8_t> px;
  Image(int w_, int h_, int c) : w(w_), h(h_), channels(c), px(static_cast<std::size_t>(w_) * h_ * c) {}
  // The cast makes the index arithmetic size_t. The coordinates are not checked.
  std::uint8_t* at(int x, int y) { return &px[(static_cast<std::size_t>(y) * w + x) * channels]; }
};

// A small deterministic generator, so every build draws the same pictures.
struct Rng {
  // Must not be zero: the shifts and xors would then return zero for ever.
  std::uint64_t s;
  double next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // The top 53 bits fit a double exactly, and the factor is 2^-53, so the result is at least 0
    // and always below 1.
    return (s >> 11) * (1.0 / 9007199254740992.0);
  }
};

bool write_png(const fs::path& p, const Image& img) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on an error, so the writer and the file are released in this one place.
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
  // Buffered data may reach the disk only on closing, so a full disk can first show up here.
  return std::fclose(f) == 0;
}

// Returns false when the file cannot be opened or closed. A fatal libjpeg error instead ends the
// process through the standard handler.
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
    // jpeg_write_scanlines advances next_scanline, which both picks the row and ends the loop.
    JSAMPROW row = const_cast<std::uint8_t*>(img.px.data()) + static_cast<std::size_t>(c.next_scanline) * img.w * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

// Names the scene drawing; a new name makes the generator draw the photographs again.
constexpr const char* kSceneDrawing = "event-scenes-1";

// Cuts off the fraction and does not round, so 254.9 gives 254.
std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A float canvas for the mosaic's scenes, drawn with soft-edged shapes.
struct Canvas {
  int w, h;
  // Three doubles per pixel on the 0 to 255 scale. Added light may push them above 255; they are
  // limited when the scene is turned into an Image.
  std::vector<double> c;
  Canvas(int w_, int h_) : w(w_), h(h_), c(static_cast<std::size_t>(w_) * h_ * 3) {}
  double* at(int x, int y) { return &c[(static_cast<std::size_t>(y) * w + x) * 3]; }
  // Blends `col` where `cover` (0..1, from the pixel centre) is positive, over the box given.
  template <class F>
  void paint(double x0, double y0, double x1, double y1, const double col[3], double alpha, F cover) {
    // Clips to the canvas, so shapes may hang over the edge. For a box wholly outside, the start
    // exceeds the end and nothing is painted.
    const int xa = std::max(0, static_cast<int>(x0)), xb = std::min(w - 1, static_cast<int>(x1) + 1);
    const int ya = std::max(0, static_cast<int>(y0)), yb = std::min(h - 1, static_cast<int>(y1) + 1);
    for (int y = ya; y <= yb; ++y)
      for (int x = xa; x <= xb; ++x) {
        const double a = alpha * std::clamp(cover(x + 0.5, y + 0.5), 0.0, 1.0);
        if (a <= 0) continue;
        double* p = at(x, y);
        // Moves the pixel towards `col` by the share a: from 100 towards 200 with a = 0.25 gives
        // 125.
        for (int k = 0; k < 3; ++k) p[k] += (col[k] - p[k]) * a;
      }
  }
  void disc(double cx, double cy, double r, const double col[3], double alpha, double soft = 1) {
    // Coverage is one half on the circle and falls from 1 to 0 over a band `soft` wide. With r =
    // 10 and soft = 2 it is 1 at distance 9, 0.5 at 10 and 0 at 11. `soft` must not be zero.
    paint(cx - r - soft, cy - r - soft, cx + r + soft, cy + r + soft, col, alpha,
          [&](double x, double y) { return (r - std::hypot(x - cx, y - cy)) / soft + 0.5; });
  }
  void box(double x0, double y0, double x1, double y1, const double col[3], double alpha, double angle = 0) {
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, hw = (x1 - x0) / 2, hh = (y1 - y0) / 2;
    // Half the diagonal plus a margin encloses the box at any angle, so the painted area needs no
    // separate case for rotation.
    const double ca = std::cos(angle), sa = std::sin(angle), reach = std::hypot(hw, hh) + 1;
    paint(cx - reach, cy - reach, cx + reach, cy + reach, col, alpha, [&](double x, double y) {
      // Turns the offset from the centre into the box's own axes. The distance to the nearest side
      // then gives a one-pixel soft edge: for hw = 4 coverage is 1 at u = 3.5 and 0 at u = 4.5.
      const double u = (x - cx) * ca + (y - cy) * sa, v = -(x - cx) * sa + (y - cy) * ca;
      return std::min(hw - std::abs(u), hh - std::abs(v)) + 0.5;
    });
  }
  // Additive light with a smooth fall-off: bokeh, candle flames, spotlights.
  void glow(double cx, double cy, double r, const double col[3], double strength) {
    const int xa = std::max(0, static_cast<int>(cx - r)), xb = std::min(w - 1, static_cast<int>(cx + r));
    const int ya = std::max(0, static_cast<int>(cy - r)), yb = std::min(h - 1, static_cast<int>(cy + r));
    for (int y = ya; y <= yb; ++y)
      for (int x = xa; x <= xb; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / r;
        if (d >= 1) continue;
        // Falls smoothly to zero at the radius, so no rim shows: at half the radius the factor is
        // 0.75 * 0.75 = 0.5625.
        const double g = strength * (1 - d * d) * (1 - d * d);
        double* p = at(x, y);
        for (int k = 0; k < 3; ++k) p[k] += col[k] * g;
      }
  }
};

// An abstract event scene, never people: a room in the light of the evening with
// out-of-focus lights and the things of the occasion. Four kinds, chosen by n:
// a ceremony arch with flowers, balloons and confetti, a dinner table with
// candles, a stage with spotlights and thrown caps.
Image event_scene(int n) {
  // The seed depends on n alone. Since the layout and the film grain draw from the same sequence,
  // adding or removing a rnd() call changes what is drawn after it; kSceneDrawing then needs a new
  // value for existing pictures to be redrawn.
  Rng rng{0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(n + 1)};
  auto rnd = [&](double a, double b) { return a + (b - a) * rng.next(); };
  // The numbers 1 to 28 used by main give seven scenes of each kind, beginning with 1 as party and
  // reaching ceremony at 4.
  const int kind = n % 4;
  // In each row the first two colours are the top and bottom of the backdrop. The last two tint
  // the blurred lights, and the fourth also colours candle glow and spotlights.
  static const double palettes[4][4][3] = {
      {{236, 220, 206}, {182, 150, 140}, {250, 200, 205}, {255, 236, 200}},  // ceremony: cream, blush
      {{52, 34, 92}, {20, 14, 40}, {240, 90, 160}, {90, 200, 255}},         // party: violet night
      {{92, 52, 24}, {34, 20, 12}, {255, 196, 120}, {255, 150, 70}},        // dinner: amber
      {{24, 34, 78}, {8, 12, 30}, {120, 170, 255}, {255, 230, 160}},        // stage: navy
  };
  const auto& pal = palettes[kind];
  Canvas cv(400, 500);
  const double floor_y = rnd(320, 370);
  for (int y = 0; y < cv.h; ++y)
    for (int x = 0; x < cv.w; ++x) {
      const double t = y / 500.0;
      double* p = cv.at(x, y);
      for (int k = 0; k < 3; ++k) p[k] = pal[0][k] * (1 - t) + pal[1][k] * t;
      // Below the floor line the same gradient is darkened to 62 percent, which makes the edge of
      // the floor visible.
      if (y > floor_y)
        for (int k = 0; k < 3; ++k) p[k] *= 0.62;
    }
  // Out-of-focus lights behind everything.
  for (int i = 0; i < 26; ++i) {
    // Lights are drawn before the objects, so those cover them. Their centres stay above the floor
    // line, though a glow can spill over it.
    const double* col = pal[2 + (i % 2)];
    cv.glow(rnd(-20, 420), rnd(-10, floor_y), rnd(14, 46), col, rnd(0.10, 0.32));
  }
  switch (kind) {
    case 0: {  // ceremony arch and flowers
      const double cx = rnd(170, 230), top = rnd(70, 110), half = rnd(110, 140), white[3] = {250, 246, 240};
      // Walks a half ellipse from the left post over the peak at `top` to the right post. Steps of
      // 0.01 move at most about 1.4 pixels for half = 140, so the discs of radius 7 merge into a
      // band.
      for (double a = 0; a <= 3.1416; a += 0.01) {
        const double x = cx - half * std::cos(a), y = top + 120 - 120 * std::sin(a);
        cv.disc(x, y, 7, white, 0.9);
      }
      // The posts have the band's half-width of 7 and start at top + 120, where the ellipse ends.
      cv.box(cx - half - 7, top + 120, cx - half + 7, floor_y, white, 0.9);
      cv.box(cx + half - 7, top + 120, cx + half + 7, floor_y, white, 0.9);
      for (int i = 0; i < 90; ++i) {
        // Uses the same curve as the arch with up to 14 pixels of scatter, drawn later so that the
        // flowers lie on top.
        const double a = rnd(0, 3.1416), x = cx - half * std::cos(a) + rnd(-14, 14), y = top + 120 - 120 * std::sin(a) + rnd(-14, 14);
        const double petal[3] = {rnd(220, 255), rnd(140, 200), rnd(150, 200)};
        cv.disc(x, y, rnd(4, 9), petal, 0.85);
      }
      break;
    }
    case 1: {  // balloons and confetti
      for (int i = 0; i < 9; ++i) {
        const double x = rnd(30, 370), y = rnd(60, 300), r = rnd(24, 40), dark[3] = {30, 24, 40};
        const double col[3] = {rnd(120, 255), rnd(60, 200), rnd(120, 255)};
        // The string starts at the lower edge of the balloon and is drawn first, so the balloon's
        // soft rim covers the joint.
        cv.box(x - 0.6, y + r, x + 0.6, y + r + 120, dark, 0.5);
        cv.disc(x, y, r, col, 0.92, 2);
        const double shine[3] = {255, 255, 255};
        cv.disc(x - r * 0.35, y - r * 0.4, r * 0.18, shine, 0.45, 3);
      }
      for (int i = 0; i < 160; ++i) {
        const double col[3] = {rnd(150, 255), rnd(100, 255), rnd(100, 255)};
        const double x = rnd(0, 400), y = rnd(0, 500);
        cv.box(x, y, x + rnd(4, 8), y + rnd(2, 4), col, 0.9, rnd(0, 3.14));
      }
      break;
    }
    case 2: {  // dinner table, glasses and candles
      const double top = floor_y - 10, cloth[3] = {236, 228, 214}, glass[3] = {230, 236, 240}, wax[3] = {248, 240, 220};
      // The cloth reaches from 10 pixels above the floor line to 60 below it and past both sides,
      // so its ends stay out of view.
      cv.box(-10, top, 410, top + 70, cloth, 0.95);
      for (int i = 0; i < 6; ++i) {
        const double x = 30 + i * 68 + rnd(-8, 8), hgt = rnd(40, 80);
        cv.box(x - 4, top - hgt, x + 4, top, wax, 0.95);
        // The glow goes on first and the opaque flame over it, which keeps the flame's own colour
        // at its core.
        cv.glow(x, top - hgt - 8, 40, pal[3], 0.9);
        const double flame[3] = {255, 230, 170};
        cv.disc(x, top - hgt - 7, 4, flame, 1, 2);
        // Glasses stand 30 pixels right of their candle. The sixth is near x = 400, and paint()
        // cuts it at the canvas edge.
        const double gx = x + 30;
        cv.box(gx - 8, top - 34, gx + 8, top - 14, glass, 0.35);
        cv.box(gx - 1, top - 14, gx + 1, top, glass, 0.5);
      }
      break;
    }
    default: {  // stage, spotlights and thrown caps
      const double stage[3] = {40, 44, 70};
      cv.box(-10, floor_y - 20, 410, floor_y + 10, stage, 0.9);
      for (int i = 0; i < 3; ++i) {
        const double sx = 60 + i * 140 + rnd(-20, 20);
        // A beam is twelve faint glows from y = 20 to 328. Their radius grows from 30 to 85 and
        // their centres drift from left to right, so the cone widens and leans while the overlap
        // builds up the light.
        for (int s = 0; s < 12; ++s) cv.glow(sx + (s - 6) * rnd(1, 3), 20 + s * 28, 30 + s * 5, pal[3], 0.05);
      }
      for (int i = 0; i < 12; ++i) {
        const double x = rnd(20, 380), y = rnd(40, floor_y - 60), a = rnd(-0.8, 0.8), cap[3] = {14, 16, 24};
        cv.box(x - 16, y - 5, x + 16, y + 5, cap, 0.95, a);
        const double tassel[3] = {240, 200, 90};
        // The point 12 pixels along the cap's long axis is turned by the same angle as the box, so
        // the tassel hangs 8 pixels below that end at any tilt.
        cv.disc(x + 12 * std::cos(a), y + 12 * std::sin(a) + 8, 2.5, tassel, 0.9);
      }
      break;
    }
  }
  Image img(400, 500, 3);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      // Darkens towards the edges: 1 in the centre and about 0.46 in the corners, where the
      // squares add up to about 1.2.
      const double vx = (x - 200) / 260.0, vy = (y - 250) / 320.0, vig = 1 - 0.45 * (vx * vx + vy * vy);
      // One value per pixel, between -5 and 5, shared by the three channels so the grain changes
      // brightness and not hue.
      const double grain = (rng.next() - 0.5) * 10;
      const double* c = cv.at(x, y);
      auto* p = img.at(x, y);
      for (int k = 0; k < 3; ++k) p[k] = clamp8(c[k] * vig + grain);
    }
  return img;
}

// The maker's mark: a rounded square ring and three bars, anti-aliased, on transparency.
Image logo(int w, int h, const std::uint8_t ink[3]) {
  Image img(w, h, 4);
  // The shapes are laid out for a height of 584, and s scales them. A height of 315 gives s of
  // about 0.54, so a width of 1068 spans about 1980 design units.
  const double s = h / 584.0;
  auto cover = [&](double x, double y) {
    // Ring: rounded square centred at (292, 292), outer half-size 240, thickness 70.
    auto rbox = [](double px, double py, double half, double r) {
      // Signed distance to a rounded square: negative inside, zero on the edge, positive outside.
      // `half` includes the corner radius r.
      const double qx = std::abs(px) - half + r, qy = std::abs(py) - half + r;
      return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    };
    const double cx = x / s - 292, cy = y / s - 292;
    // The maximum with the negated inner shape cuts the hole out of the outer square: 240 - 170
    // leaves the thickness of 70.
    double d = std::max(rbox(cx, cy, 240, 80), -rbox(cx, cy, 170, 40));
    for (int k = 0; k < 3; ++k) {
      const double bx = x / s - (640 + k * 440), by = y / s - 292;
      // The minimum joins shapes. The three have centres at x = 640, 1080 and 1520, half-sizes of
      // 170, 150 and 130, and heights stepping down by 40 from y = 252 to 332.
      d = std::min(d, rbox(bx, by - (k - 1) * 40.0, 170 - k * 20.0, 40));
    }
    // Multiplying by s turns the distance into output pixels, so the soft edge is one pixel wide
    // at any size.
    return std::clamp(0.5 - d * s, 0.0, 1.0);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto* p = img.at(x, y);
      // The ink is stored even where alpha is 0, so scaling or blending the edge does not pull in
      // black.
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
      // The same rounded-square distance as in logo(), already in pixels. It shapes only the
      // alpha, so the outer corners are smooth while the mark inside has hard edges.
      const double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
      // Negative within a band around a circle: for size 32 the radius is 8.32 and the band runs
      // from 6.08 to 10.56.
      const double ring = std::abs(std::hypot(x + 0.5 - half, y + 0.5 - half) - size * 0.26) - size * 0.07;
      auto* p = img.at(x, y);
      // The second part is a diagonal stroke in the lower right quarter. For size 32 it covers
      // points whose x and y differ by less than 2.56, from the centre to x = 26.24.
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
  // A changed drawing replaces the photographs an older generator left behind.
  const fs::path stamp = src / "login" / "drawing";
  // True when the stamp holds exactly the current drawing name; a missing stamp counts as
  // outdated. At most 31 bytes are read, so a longer name would never match and the scenes would
  // be redrawn on each run.
  const bool current = [&] {
    std::FILE* f = std::fopen(stamp.c_str(), "rb");
    if (!f) return false;
    char buf[32] = {};
    const std::size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, got) == kSceneDrawing;
  }();
  for (int n = 1; n <= 28; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d.jpg", n);
    const fs::path p = src / "login" / name;
    // The write stands before `&& ok`, so after one failure the remaining pictures are still
    // attempted.
    if (!current || !fs::exists(p)) ok = write_jpeg(p, event_scene(n)) && ok;
  }
  // The stamp is written last and only after success, so a run that failed or stopped early does
  // not mark old scenes as current.
  if (ok && !current) {
    if (std::FILE* f = std::fopen(stamp.c_str(), "wb")) {
      ok = std::fputs(kSceneDrawing, f) >= 0 && ok;
      ok = std::fclose(f) == 0 && ok;
    } else {
      ok = false;
    }
  }
  const std::uint8_t light_ink[3] = {240, 240, 244}, dark_ink[3] = {22, 23, 28};
  // The stamp does not cover the logos and the icon. Existing files are kept, so a change to their
  // drawing shows only after they are deleted.
  if (!fs::exists(src / "vorn_logodark.png")) ok = write_png(src / "vorn_logodark.png", logo(1981, 584, light_ink)) && ok;
  if (!fs::exists(src / "vorn_logolight.png")) ok = write_png(src / "vorn_logolight.png", logo(1068, 315, dark_ink)) && ok;
  if (!fs::exists(pub / "favicon.png")) ok = write_png(pub / "favicon.png", icon(32)) && ok;
  if (!ok) std::fputs("qx-art: cannot write the pictures\n", stderr);
  return ok ? 0 : 1;
}
