// The image phase against the whole-image path it replaced, kept below as the reference: full
// decode, orientation, area reduction of the whole upright image, triangle resizes with a
// byte-to-float conversion per tap. The preview and thumbnail files and the measures must not
// move by a single bit, whatever the size, orientation or colour model of the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/analyze_photo.hpp"
#include "analysis/codecs.hpp"
#include "analysis/exif.hpp"
#include "analysis/metrics.hpp"
#include "analysis/open_photo.hpp"
#include "analysis_support.hpp"

namespace qx {

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stand in qx itself;
// inside the unnamed namespace below, that lookup would miss it.
void PrintTo(const Metrics& m, std::ostream* os) {
  *os << "{sharpness " << m.sharpness << ", global " << m.sharpnessGlobal << ", brightness " << m.brightness
      << ", contrast " << m.contrast << ", highlights " << m.highlights << ", shadows " << m.shadows << ", hash "
      << m.hash << "}";
}

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using img::Image;
using img::PixelFormat;

namespace before {

using img::fit_box_size;
using img::make_image;
using img::Size;

// Source span [first[t], last[t]) of each target index; never empty.
void area_spans(std::uint32_t in, std::uint32_t out, std::vector<std::uint32_t>& first,
                std::vector<std::uint32_t>& last) {
  // The cuts are t * in / out rounded down, so when reducing, neighbouring spans meet without gap
  // or overlap: 5 to 2 gives [0, 2) and [2, 5). The product is taken in 64 bits because it can
  // pass 32.
  first.resize(out);
  last.resize(out);
  for (std::uint32_t t = 0; t < out; ++t) {
    std::uint32_t a = std::uint32_t(std::uint64_t(t) * in / out);
    std::uint32_t b = std::uint32_t(std::uint64_t(t + 1) * in / out);
    if (a >= in) a = in - 1;
    // When enlarging, both cuts can fall on the same index and one pixel is taken: 2 to 4 gives
    // [0, 1), [0, 1), [1, 2), [1, 2). This also keeps the later division by the pixel count away
    // from zero.
    if (b <= a) b = a + 1;
    first[t] = a;
    last[t] = b;
  }
}





// Sums of one target row's source blocks; 32 bits hold any block of up to 16 million pixels.
template <unsigned CH, class Acc>
void reduce_rows(const Image& src, Image& out, const std::vector<std::uint32_t>& x0, const std::vector<std::uint32_t>& x1,
                 const std::vector<std::uint32_t>& y0, const std::vector<std::uint32_t>& y1) {
  const std::uint32_t w = out.width;
  std::vector<Acc> acc(std::size_t(w) * CH);
  for (std::uint32_t ty = 0; ty < out.height; ++ty) {
    // The sums belong to one target row; without the reset they would carry into the next.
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
      // Spans may differ by a pixel, so the count is worked out for each target: 5 columns to 2
      // over 3 source rows gives blocks of 6 and 9 pixels.
      const std::uint64_t count = rows * (x1[tx] - x0[tx]);
      for (unsigned c = 0; c < CH; ++c) {
        const std::size_t k = std::size_t(tx) * CH + c;
        // Adding half the count rounds to the nearest value, halves up: a sum of 10 over 4 pixels
        // gives (10 + 2) / 4 = 3, a sum of 9 gives 2.
        d[k] = std::uint8_t((std::uint64_t(acc[k]) + count / 2) / count);
      }
    }
  }
}

// Turns the channel count into a template argument. Anything other than 1, 2 or 3 is handled as
// four channels.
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



Image reduce_area(const Image& src, std::uint32_t w, std::uint32_t h) {
  Image out = make_image(w, h, src.format);
  // Must come before area_spans, where a source side of 0 would make in - 1 wrap around and a
  // target side of 0 would leave nothing to divide into.
  if (w == 0 || h == 0 || src.width == 0 || src.height == 0) return out;
  std::vector<std::uint32_t> x0, x1, y0, y1;
  area_spans(src.width, w, x0, x1);
  area_spans(src.height, h, y0, y1);
  // The largest block: ceil(W / w) x ceil(H / h) pixels of at most 255.
  const std::uint64_t block = std::uint64_t((src.width + w - 1) / w) * ((src.height + h - 1) / h);
  // 255 * 16843009 is exactly 0xFFFFFFFF, so blocks of up to 16843009 pixels fit 32-bit sums and
  // larger ones take 64. The width of the sums does not change the result.
  if (block * 255 <= 0xFFFFFFFFull) reduce_dispatch<std::uint32_t>(src, out, x0, x1, y0, y1);
  else reduce_dispatch<std::uint64_t>(src, out, x0, x1, y0, y1);
  return out;
}

// Triangle-filter taps for one axis: for output index i, `count[i]` weights starting at
// source index `start[i]`, stored at weights[i * max_taps ...].
struct Taps {
  // `start` and `count` have one entry for each output index. Each index owns max_taps slots in
  // `weights`; those past its count stay 0 and are not read.
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;
  std::uint32_t max_taps = 0;
};

// Reducing 4 to 2 gives scale 2 and radius 2. Index 0 has its centre at 1.0 and covers source
// pixels 0 to 2 with 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7 after division by their
// sum.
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
    // The window is clipped to the source, so no tap reads outside the image; pixels near an edge
    // simply have fewer taps.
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
    // Weights that add up to 1 keep a flat area at its level even where an edge cuts the filter:
    // enlarging 2 to 4, index 0 has a single tap of 0.75, which becomes 1. The narrowing to float
    // comes last, and moving it could change the final bit.
    for (std::size_t k = 0; k < w.size(); ++k) t.weights[std::size_t(i) * t.max_taps + k] = float(w[k] / sum);
  }
  return t;
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }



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
        // Float sums depend on the order of the additions. Going through the taps from low to high
        // is therefore part of the reference, and regrouping them could move a result by a bit.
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
    // The vertical pass adds whole weighted rows, again in rising tap order. Values stay unrounded
    // floats between the two passes, so rounding to bytes happens once, in to_byte.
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
  // An image already at its fitted size comes back unchanged, without passing through the filter.
  if (s.width == src.width && s.height == src.height) return src;
  return before::resize_triangle(src, s.width, s.height);
}

Image fit_area(const Image& src, std::uint32_t box_w, std::uint32_t box_h) {
  const Size s = img::fit_box_size(src.width, src.height, box_w, box_h);
  if (s.width == src.width && s.height == src.height) return src;
  // The qualifier is needed: img::reduce_area takes the same arguments and would also be found
  // through the type of `src`, making a plain call ambiguous.
  return before::reduce_area(src, s.width, s.height);
}

}  // namespace before

// What the analysis of one photo produced, the way it was made before.
struct Outputs {
  Bytes preview, thumb;
  Metrics metrics;
  // Size of the upright source, not of the preview.
  std::uint32_t width = 0, height = 0;
};

// The photo is opened by the same open_photo_image that other tests check, so this reference
// covers the reductions and the encoding, and an opening error is handed on for expect_same to
// compare.
Result<Outputs> reference(const Photo& photo) {
  std::optional<ExifBlock> exif = read_exif_file(photo.path);
  // The pair's EXIF serves only when the photo's own file yields none.
  if (!exif && photo.pairPath) exif = read_exif_file(*photo.pairPath);
  auto source = open_photo_image(photo, exif);
  if (!source) return fail(std::move(source.error()));
  const Image preview = std::max(source->width, source->height) <= kPreviewBox
                            ? *source
                            : before::fit_area(*source, kPreviewBox, kPreviewBox);
  // The thumbnail and the working image are both made from the preview, not from the source.
  // Taking either from the source would filter different pixels and change the bytes.
  const Image thumb = before::fit_triangle(preview, kThumbBox, kThumbBox);
  // Resized in colour first and turned grey afterwards; the other order rounds at different points
  // and may give other measures.
  const Image grey = img::to_grey(before::fit_triangle(preview, kWorkingBox, kWorkingBox));
  auto p = img::encode_jpeg(preview, kPreviewQuality);
  auto t = img::encode_jpeg(thumb, kThumbQuality);
  if (!p || !t) return fail("encoding the reference failed");
  return Outputs{std::move(*p), std::move(*t), measure_grey(grey), source->width, source->height};
}

Photo photo_at(const fs::path& file) {
  Photo p;
  p.id = "00000000000000aa";
  p.path = file.string();
  p.name = file.filename().string();
  // RAW by exclusion: a name without one of these lower-case image extensions, such as shot.nef,
  // counts as RAW.
  p.isRaw = file.extension() != ".jpg" && file.extension() != ".jpeg" && file.extension() != ".png" &&
            file.extension() != ".tif" && file.extension() != ".tiff" && file.extension() != ".webp";
  return p;
}

// Both ways must succeed together or fail with the same text. The ASSERT leaves only this helper,
// so a calling loop goes on to its next photo.
void expect_same(const Photo& photo, const fs::path& cache, const std::string& label) {
  const auto want = reference(photo);
  const auto got = analyze_photo(photo, cache);
  ASSERT_EQ(want.has_value(), got.has_value())
      << label << ": " << (want ? got.error().chain_text() : want.error().chain_text());
  if (!want) {
    EXPECT_EQ(got.error().chain_text(), want.error().chain_text()) << label;
    return;
  }
  const Bytes preview = fixtures::read_file(got->preview), thumb = fixtures::read_file(got->thumb);
  // EXPECT_TRUE on the comparison keeps a failure message to the sizes; EXPECT_EQ would try to
  // print the contents of both files.
  EXPECT_TRUE(preview == want->preview) << label << ": the preview differs (" << preview.size() << " bytes, "
                                        << want->preview.size() << " before)";
  EXPECT_TRUE(thumb == want->thumb) << label << ": the thumbnail differs";
  EXPECT_EQ(got->metrics, want->metrics) << label;
  EXPECT_EQ(got->width, want->width) << label;
  EXPECT_EQ(got->height, want->height) << label;
}

// The stream with an APP1 EXIF segment holding `orientation` right after the start marker.
Bytes with_orientation(const Bytes& jpeg, unsigned orientation) {
  const Bytes tiff = fixtures::make_exif_tiff(fixtures::Order::Little, {fixtures::shorts(0x0112, {std::uint16_t(orientation)})});
  // The segment length counts its own two bytes, the six of the Exif header and the TIFF block,
  // but not the marker: a block of 26 bytes gives 34, written as 0x00 0x22.
  const std::size_t len = 2 + 6 + tiff.size();
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE1, std::uint8_t(len >> 8), std::uint8_t(len & 0xFF), 'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), tiff.begin(), tiff.end());
  // The start marker is already in `out`, so the first two bytes of the original are left out. The
  // compressed data stays untouched, and every orientation shares the same stored pixels.
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The stream without its Adobe segment: libjpeg then reads the four samples as plain CMYK.
Bytes without_adobe(const Bytes& jpeg) {
  // Walks the segments from just after the start marker. The bound keeps the marker and both
  // length bytes inside the stream.
  for (std::size_t i = 2; i + 4 < jpeg.size();) {
    if (jpeg[i] != 0xFF) break;
    const std::size_t len = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    // 0xEE is APP14, the Adobe segment. Marker and content go together, 2 + len bytes: a length of
    // 14 removes 16.
    if (jpeg[i + 1] == 0xEE) {
      Bytes out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(i));
      out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(i + 2 + len), jpeg.end());
      return out;
    }
    // After the start of scan comes entropy-coded data, which is not divided into segments with
    // lengths, so the walk has to end here.
    if (jpeg[i + 1] == 0xDA) break;
    i += 2 + len;
  }
  // Not fatal by itself: the test is marked as failed and carries on with the unchanged stream.
  ADD_FAILURE() << "no Adobe segment";
  return jpeg;
}

Bytes noisy_cmyk(std::uint32_t w, std::uint32_t h) {
  const Image rgb = qxtest::make_scene(w, h, qxtest::Scene::Noisy, 7);
  Bytes cmyk(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    const std::uint8_t* p = rgb.pixels.data() + i * 3;
    cmyk[i * 4] = p[0], cmyk[i * 4 + 1] = p[1], cmyk[i * 4 + 2] = p[2];
    // The fourth channel follows green but stays high, from 255 at green 0 down to 192 at green
    // 255, so all four channels vary with the scene.
    cmyk[i * 4 + 3] = std::uint8_t(255 - p[1] / 4);
  }
  return fixtures::encode_cmyk_jpeg(w, h, cmyk, 90);
}

// PlainCmyk is the Cmyk stream with its Adobe segment taken out.
enum class Kind { Rgb, Grey, Cmyk, PlainCmyk };

struct Source {
  std::uint32_t width, height;
  Kind kind;
  std::vector<unsigned> orientations;
};

// GoogleTest builds a new fixture object for each test, so the tests do not share a scratch folder
// or cache.
class StreamSameness : public ::testing::Test {
 protected:
  qxtest::ScratchDir dir;
  fs::path cache() const {
    const fs::path c = dir.path / "cache";
    fs::create_directories(c);
    return c;
  }
};

// Every size class of the first reduction: exact multiples, uneven spans, one pixel over the
// box, odd sides, and a source that is its own preview; orientations that mirror and turn both
// axes, where the blocks are taken from the far side of the stored image.
TEST_F(StreamSameness, GeneratedJpegsOfEverySizeOrientationAndColourModel) {
  const std::vector<unsigned> all = {1, 2, 3, 4, 5, 6, 7, 8};
  const Source sources[] = {
      {4000, 3000, Kind::Rgb, {1, 6}},
      {3000, 2000, Kind::Rgb, {2, 4, 5, 7}},
      {2049, 1536, Kind::Rgb, {1, 5}},
      {2051, 1367, Kind::Rgb, all},
      {4001, 2999, Kind::Rgb, {3, 8}},
      {1999, 1333, Kind::Rgb, {1, 6}},
      {3001, 2001, Kind::Grey, {1, 7}},
      {2501, 1703, Kind::Cmyk, {1, 6}},
      {2501, 1703, Kind::PlainCmyk, {4}},
  };
  const fs::path c = cache();
  // Each source is encoded once; the inner loop only puts a new orientation in front of the same
  // stream.
  for (const Source& s : sources) {
    Bytes jpeg;
    if (s.kind == Kind::Cmyk || s.kind == Kind::PlainCmyk) {
      jpeg = noisy_cmyk(s.width, s.height);
      if (s.kind == Kind::PlainCmyk) jpeg = without_adobe(jpeg);
    } else {
      fixtures::JpegOptions o;
      o.grey = s.kind == Kind::Grey;
      jpeg = fixtures::encode_jpeg_image(qxtest::make_scene(s.width, s.height, qxtest::Scene::Noisy, s.width), 90, o);
    }
    for (unsigned o : s.orientations) {
      const std::string label = std::to_string(s.width) + "x" + std::to_string(s.height) + " kind " +
                                std::to_string(int(s.kind)) + " orientation " + std::to_string(o);
      // The name is reused for every case, so the label alone tells which one failed.
      const std::string file = dir.file("source.jpg", with_orientation(jpeg, o));
      expect_same(photo_at(file), c, label);
    }
  }
}

// A RAW alone goes through its embedded preview, whose orientation comes from the RAW's own
// EXIF block when the preview has none.
TEST_F(StreamSameness, RawPreviewTakesTheRawsOrientation) {
  const Bytes preview =
      fixtures::encode_jpeg_image(qxtest::make_scene(2600, 1800, qxtest::Scene::Noisy, 5), 90);
  // Tag 0x0112 is the orientation. It sits in the RAW's own directory while the preview is encoded
  // without EXIF, so dropping the RAW's value would swap the sides of the result.
  const Bytes raw = fixtures::make_tiff_raw({fixtures::shorts(0x0112, {6})}, {}, {preview});
  const std::string file = dir.file("shot.nef", raw);
  Photo p = photo_at(file);
  // Makes sure that the name led to the RAW route; as an ordinary image the file would not test
  // the embedded preview.
  ASSERT_TRUE(p.isRaw);
  expect_same(p, cache(), "RAW with orientation 6");
}

TEST_F(StreamSameness, EveryFixturePhoto) {
  QX_REQUIRE_SHARED_PHOTOS(photos);
  const fs::path c = cache();
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(*photos)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".md" || ext == ".txt") continue;
    expect_same(photo_at(e.path()), c, e.path().filename().string());
    ++n;
  }
  // An empty folder would otherwise pass without a single comparison.
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace qx
