/*
 * Checks the way from a path to an upright picture: open_photo_image and decode_image_file run on
 * small image and RAW files built in a temporary folder, and on shared camera files when those are
 * present. Pictures made of four coloured quadrants let colour_at tell from a corner which way
 * they were turned; photographs of one scene are compared through mean_grey_difference instead.
 * Errors are matched by their chained text, so the wording is fixed here too. The tests that need
 * the shared files skip themselves when the folder is absent.
 */
#include "analysis/open_photo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "raw/embedded_jpeg.hpp"
#include "records/text.hpp"

#include "support/fixtures.hpp"

namespace qx {
namespace {

using namespace fixtures;
namespace tag = exif_tag;
using img::Image;

// Other takes whatever the thresholds in colour_at leave open. In the table of RAW cases it also
// means that the corner is not checked.
enum class Colour { Red, Green, Blue, White, Other };

// The thresholds leave room for JPEG loss: (230, 20, 20) is still Red, while (255, 255, 0), or a
// colour with any channel from 55 to 200, gives Other.
Colour colour_at(const Image& im, std::uint32_t x, std::uint32_t y) {
  // An RGB image is read in place and `rgb` stays empty; other formats are converted first, since
  // three channels are read below. `c` refers to one of the two, so an RGB image is not copied.
  const Image rgb = im.format == img::PixelFormat::Rgb ? Image{} : img::to_rgb(im);
  const Image& c = im.format == img::PixelFormat::Rgb ? im : rgb;
  const std::uint8_t* p = c.at(x, y);
  const auto hi = [](std::uint8_t v) { return v > 200; };
  const auto lo = [](std::uint8_t v) { return v < 55; };
  if (hi(p[0]) && lo(p[1]) && lo(p[2])) return Colour::Red;
  if (lo(p[0]) && hi(p[1]) && lo(p[2])) return Colour::Green;
  if (lo(p[0]) && lo(p[1]) && hi(p[2])) return Colour::Blue;
  if (hi(p[0]) && hi(p[1]) && hi(p[2])) return Colour::White;
  return Colour::Other;
}

JpegOptions with_exif(const std::vector<Entry>& ifd0) {
  JpegOptions o;
  o.exif = make_exif_tiff(Order::Little, ifd0);
  return o;
}

Photo image_photo(const std::string& path) {
  Photo p;
  p.path = path;
  return p;
}
// With a pair the photo is decoded from the paired image; without one the RAW has to supply its
// embedded preview.
Photo raw_photo(const std::string& path, std::optional<std::string> pair = std::nullopt) {
  Photo p;
  p.path = path;
  p.isRaw = true;
  p.pairPath = std::move(pair);
  return p;
}

// The top-left and top-right colours of 64x48 quadrants (red, green / blue, white) after each
// orientation.
TEST(OpenPhoto, JpegOrientationsComeOutUpright) {
  // Orientations 5 to 8 swap the sides. With 6 the stored picture turns clockwise: blue,
  // bottom-left in the file, arrives top-left and red moves to the top right. The value 9 lies
  // outside 1 to 8 and must leave the picture as stored.
  struct Case {
    unsigned o;
    std::uint32_t w, h;
    Colour top_left, top_right;
  };
  const Case cases[] = {
      {1, 64, 48, Colour::Red, Colour::Green},   {2, 64, 48, Colour::Green, Colour::Red},
      {3, 64, 48, Colour::White, Colour::Blue},  {4, 64, 48, Colour::Blue, Colour::White},
      {5, 48, 64, Colour::Red, Colour::Blue},    {6, 48, 64, Colour::Blue, Colour::Red},
      {7, 48, 64, Colour::White, Colour::Green}, {8, 48, 64, Colour::Green, Colour::White},
      {9, 64, 48, Colour::Red, Colour::Green},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir.file("o.jpg", make_jpeg(64, 48, Pattern::Quadrants, 95, with_exif({shorts(tag::Orientation, {std::uint16_t(c.o)})})));
    auto im = decode_image_file(path);
    ASSERT_TRUE(im) << im.error().chain_text();
    EXPECT_EQ(im->width, c.w) << c.o;
    EXPECT_EQ(im->height, c.h) << c.o;
    // One pixel in from the corner is far from the borders between quadrants, so colour bleeding
    // there cannot change the answer.
    EXPECT_EQ(colour_at(*im, 1, 1), c.top_left) << "orientation " << c.o;
    EXPECT_EQ(colour_at(*im, im->width - 2, 1), c.top_right) << "orientation " << c.o;
  }
}

TEST(OpenPhoto, LargeJpegRotatedAQuarterTurn) {
  TempDir dir;
  // Grey keeps it quick; the quadrants stay apart (red 54, green 182, blue 18, white 255).
  JpegOptions o = with_exif({shorts(tag::Orientation, {6})});
  o.grey = true;
  const auto path = dir.file("big.jpg", make_jpeg(4000, 3000, Pattern::Quadrants, 75, o));
  auto im = open_photo_image(image_photo(path), std::nullopt);
  ASSERT_TRUE(im) << im.error().chain_text();
  EXPECT_EQ(im->width, 3000u);
  EXPECT_EQ(im->height, 4000u);
  // One channel must survive the decode, because the checks below read the grey level straight
  // from at(x, y)[0].
  ASSERT_EQ(im->format, img::PixelFormat::Grey);
  // The margin of 4 covers JPEG loss and is far smaller than 36, the gap between the two closest
  // levels, 18 and 54, so a wrong quadrant cannot pass.
  EXPECT_NEAR(im->at(10, 10)[0], 18, 4);         // blue, bottom-left before the turn
  EXPECT_NEAR(im->at(2990, 10)[0], 54, 4);       // red
  EXPECT_NEAR(im->at(2990, 3990)[0], 182, 4);    // green
}

TEST(OpenPhoto, ContentWinsOverTheExtension) {
  TempDir dir;
  const Image src = make_pattern(5, 4, Pattern::Noise);
  // PNG is lossless, so even noise must come back exactly. Going by the name would hand these
  // bytes to the JPEG decoder.
  auto png = decode_image_file(dir.file("really-a-png.jpg", make_png(src)));
  ASSERT_TRUE(png) << png.error().chain_text();
  EXPECT_EQ(*png, src);
  // Unrecognised content is tried with the extension's decoder, whose error comes back as is.
  auto text = decode_image_file(dir.file("notes.png", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().chain_text(), "Not a PNG file");
  // This extension names no decoder to fall back on, so the general message is what remains.
  auto unknown = decode_image_file(dir.file("notes.txt", Bytes{'h', 'i'}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().chain_text(), "image format not recognised");
  // Upper-case extensions count too: an unrecognised .TIF goes to libtiff.
  auto tif = decode_image_file(dir.file("x.TIF", Bytes{'h', 'i', 'h', 'i', 'h', 'i', 'h', 'i'}));
  ASSERT_FALSE(tif);
  EXPECT_NE(tif.error().chain_text().find("ot a TIFF"), std::string::npos) << tif.error().chain_text();
}

TEST(OpenPhoto, TiffAndWebpOrientations) {
  TempDir dir;
  const Image src = make_pattern(8, 6, Pattern::Quadrants);
  // Quarter turns both ways make 6x8 out of 8x6, which catches an orientation that is dropped as
  // well as one turned the wrong way. The comparison is pixel for pixel, so the fixtures must be
  // encoded without loss.
  for (std::uint16_t o : {6, 8}) {
    auto t = decode_image_file(dir.file("t.tif", make_tiff(src, o)));
    ASSERT_TRUE(t) << t.error().chain_text();
    EXPECT_EQ(*t, img::apply_orientation(src, o)) << "tiff " << o;
    // The EXIF block is big-endian here and little-endian in the PNG below, so both byte orders
    // are covered.
    auto w = decode_image_file(dir.file("w.webp", make_webp(src, make_exif_tiff(Order::Big, {shorts(tag::Orientation, {o})}))));
    ASSERT_TRUE(w) << w.error().chain_text();
    EXPECT_EQ(*w, img::apply_orientation(src, o)) << "webp " << o;
    auto p = decode_image_file(dir.file("p.png", make_png(src, make_exif_tiff(Order::Little, {shorts(tag::Orientation, {o})}))));
    ASSERT_TRUE(p) << p.error().chain_text();
    EXPECT_EQ(*p, img::apply_orientation(src, o)) << "png " << o;
  }
}

TEST(OpenPhoto, ImageFileIgnoresThePassedExif) {
  TempDir dir;
  const auto path = dir.file("plain.jpg", make_jpeg(64, 48, Pattern::Quadrants));
  // Applying this 6 would give a width of 48; staying at 64 shows that the block from outside was
  // left alone.
  const auto exif = parse_exif_tiff(make_exif_tiff(Order::Little, {shorts(tag::Orientation, {6})}));
  auto im = open_photo_image(image_photo(path), exif);
  ASSERT_TRUE(im);
  EXPECT_EQ(im->width, 64u);
  // A RAW with a pair decodes the pair with the pair's own orientation only.
  auto paired = open_photo_image(raw_photo((dir.path / "absent.cr2").string(), path), exif);
  // The RAW path does not exist, so success also shows that a paired photo does not need its RAW
  // file.
  ASSERT_TRUE(paired) << paired.error().chain_text();
  EXPECT_EQ(paired->width, 64u);
}

TEST(OpenPhoto, OpenAndReadErrors) {
  TempDir dir;
  const std::string missing = (dir.path / "gone.jpg").string();
  // This RAW has a usable preview of its own, so the case that names a missing pair can fail only
  // because of the pair.
  const std::string raw = dir.file("x.cr2", make_tiff_raw({}, {}, {make_jpeg(64, 48, Pattern::Red, 90, [] {
                                                             JpegOptions o;
                                                             o.pad_to_bytes = 40000;
                                                             return o;
                                                           }())}));
  struct Case {
    Photo photo;
    std::string want;
  };
  const std::string fifo = (dir.path / "pipe.jpg").string();
  // Opening a FIFO for reading normally waits for a writer, so a plain blocking open would hang
  // the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The first word of the message tells the route: an image file or a pair reports `abrindo`, a
  // RAW without a pair `lendo`. A missing pair is an error, not a reason to fall back on the RAW's
  // own preview.
  const Case cases[] = {
      {image_photo(missing), "abrindo " + missing + ": No such file or directory"},
      {raw_photo(raw, missing), "abrindo " + missing + ": No such file or directory"},
      {raw_photo(missing), "lendo " + missing + ": No such file or directory"},
      {image_photo(dir.path.string()), "abrindo " + dir.path.string() + ": Is a directory"},
      {raw_photo(dir.path.string()), "lendo " + dir.path.string() + ": Is a directory"},
      {image_photo(fifo), "abrindo " + fifo + ": not a regular file"},  // never blocks
  };
  for (const auto& c : cases) {
    auto r = open_photo_image(c.photo, std::nullopt);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().chain_text(), c.want);
  }
  auto ok = open_photo_image(raw_photo(raw), std::nullopt);
  ASSERT_TRUE(ok) << ok.error().chain_text();
  EXPECT_EQ(colour_at(*ok, 3, 3), Colour::Red);
}

// Size decides whether an embedded stream counts as a preview: in the table below, padding to
// 30000 bytes is still refused and 33000 is accepted. Keep new cases clear of that limit unless
// they are meant to test it.
JpegOptions padded(std::size_t n, std::optional<Bytes> exif = std::nullopt) {
  JpegOptions o;
  o.pad_to_bytes = n;
  o.exif = std::move(exif);
  return o;
}

TEST(OpenPhoto, RawAloneThroughItsEmbeddedPreview) {
  TempDir dir;
  // Red and blue are padded to the same size, so the case holding both shows that a tie goes to
  // the first.
  const Bytes red = make_jpeg(64, 48, Pattern::Red, 90, padded(50000));
  const Bytes blue = make_jpeg(64, 48, Pattern::Blue, 90, padded(50000));
  // An outer stream holding a complete inner one, cut before its end marker.
  Bytes inner = make_jpeg(32, 24, Pattern::Blue, 90, padded(33000));
  Bytes outer = make_jpeg(64, 48, Pattern::Red, 90, padded(45000));
  // An APP15 segment to carry the inner stream. Its length is big-endian and counts its own two
  // bytes: 33000 bytes of content give 33002, or 0x80EA. The field has 16 bits, so the inner
  // stream may not exceed 65533 bytes.
  Bytes app = {0xFF, 0xEF, std::uint8_t((inner.size() + 2) >> 8), std::uint8_t((inner.size() + 2) & 0xFF)};
  app.insert(app.end(), inner.begin(), inner.end());
  // The segment goes right after the outer start marker. Dropping the last two bytes then removes
  // the outer end marker, so the outer picture is incomplete and the 32x24 one inside is the
  // result to expect.
  outer.insert(outer.begin() + 2, app.begin(), app.end());
  outer.resize(outer.size() - 2);
  JpegOptions ro;
  // Restart markers put 0xFF followed by D0 to D7 inside the scan data, and the two 0xFF fill
  // bytes stand before the end marker. A search for the end must step over both.
  ro.restart_interval = 1;
  Bytes restart = make_jpeg(200, 150, Pattern::Noise, 95, ro);
  restart.insert(restart.end() - 2, {0xFF, 0xFF});
  // The same picture with orientation 8, with none and with an explicit 1. The 8 outranks the
  // RAW's value, but an explicit 1 counts like none, so a RAW saying 6 still turns that preview.
  const Bytes orient8 = make_jpeg(64, 48, Pattern::Quadrants, 90, padded(40000, make_exif_tiff(Order::Little, {shorts(tag::Orientation, {8})})));
  const Bytes plain = make_jpeg(64, 48, Pattern::Quadrants, 90, padded(40000));
  const Bytes one = make_jpeg(64, 48, Pattern::Quadrants, 90, padded(40000, make_exif_tiff(Order::Little, {shorts(tag::Orientation, {1})})));

  struct Case {
    const char* what;
    Bytes file;
    unsigned raw_orientation;  // IFD0 of the RAW, 0 for none
    std::optional<std::string> error;
    std::uint32_t w = 0, h = 0;
    Colour top_left = Colour::Other;
  };
  // The larger preview wins: of 34000 and 60000 bytes in the CR3-like file the blue one is taken.
  // A lossless stream of 120000 bytes is passed over for an ordinary one of 40000. Cutting 30000
  // bytes off the last file leaves its preview without an end marker, so nothing is left to open.
  const Case cases[] = {
      {"small previews", make_tiff_raw({}, {}, {make_jpeg(64, 48, Pattern::Red, 90, padded(20000)), make_jpeg(64, 48, Pattern::Red, 90, padded(30000))}), 0, "RAW sem preview embutido"},
      {"equal previews", make_tiff_raw({}, {}, {red, blue}), 0, std::nullopt, 64, 48, Colour::Red},
      {"cut outer, nested inner", make_tiff_raw({}, {}, {outer}), 0, std::nullopt, 32, 24, Colour::Blue},
      {"restart markers and fill", make_tiff_raw({}, {}, {restart}), 0, std::nullopt, 200, 150, Colour::Other},
      {"preview 8 beats RAW 1", make_tiff_raw({}, {}, {orient8}), 1, std::nullopt, 48, 64, Colour::Green},
      {"RAW 6, preview without", make_tiff_raw({}, {}, {plain}), 6, std::nullopt, 48, 64, Colour::Blue},
      {"RAW 6, preview says 1", make_tiff_raw({}, {}, {one}), 6, std::nullopt, 48, 64, Colour::Blue},
      {"lossless larger than preview", make_tiff_raw({}, {}, {plain, make_lossless_stream(120000)}, true), 0, std::nullopt, 64, 48, Colour::Red},
      {"cr3-like", make_bmff_cr3_like(make_exif_tiff(Order::Little, {shorts(tag::Orientation, {1})}), make_exif_tiff(Order::Little, {}),
                                      make_jpeg(64, 48, Pattern::Red, 90, padded(34000)), make_jpeg(64, 48, Pattern::Blue, 90, padded(60000))),
       0, std::nullopt, 64, 48, Colour::Blue},
      {"raf-like", make_raf_like(orient8), 0, std::nullopt, 48, 64, Colour::Green},
      {"a JPEG renamed", plain, 0, std::nullopt, 64, 48, Colour::Red},
      {"no stream", Bytes(100000, 0x5A), 0, "RAW sem preview embutido"},
      {"empty", Bytes{}, 0, "RAW sem preview embutido"},
      {"cut inside its only preview", [&] { Bytes b = make_tiff_raw({}, {}, {plain}); b.resize(b.size() - 30000); return b; }(), 0, "RAW sem preview embutido"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("r.raw", c.file);
    std::optional<ExifBlock> exif;
    // The block is built by hand and passed in, so a row can set the RAW's orientation without
    // changing the file's bytes.
    if (c.raw_orientation) exif = parse_exif_tiff(make_exif_tiff(Order::Little, {shorts(tag::Orientation, {std::uint16_t(c.raw_orientation)})}));
    auto r = open_photo_image(raw_photo(path), exif);
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().chain_text(), *c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().chain_text();
    EXPECT_EQ(r->width, c.w) << c.what;
    EXPECT_EQ(r->height, c.h) << c.what;
    if (c.top_left != Colour::Other) {
      EXPECT_EQ(colour_at(*r, 1, 1), c.top_left) << c.what;
    }
  }
}

TEST(OpenPhoto, SparseRawFarLongerThanItsPreview) {
  TempDir dir;
  // Growing the file leaves a hole that reads as zeros, so about 100 million bytes follow the
  // preview and must not keep it from being found.
  const std::string path = dir.file("big.nef", make_tiff_raw({}, {}, {make_jpeg(64, 48, Pattern::Red, 90, padded(50000))}));
  // A hole of 96 MiB after the preview: the file is read once, to its end.
  ASSERT_EQ(::truncate(path.c_str(), off_t(96) << 20), 0);
  auto r = open_photo_image(raw_photo(path), std::nullopt);
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->width, 64u);
  EXPECT_EQ(colour_at(*r, 1, 1), Colour::Red);
  const auto bytes = read_whole_file(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size, std::size_t(96) << 20);
  EXPECT_FALSE(read_whole_file(dir.path.string()));  // a folder is no regular file
}

TEST(OpenPhoto, RawExifOrientationReadFromTheRawFile) {
  // The EXIF block read from a CR3's CMT1 turns a preview that carries no orientation.
  TempDir dir;
  // Neither JPEG carries an orientation, so the sideways result can come only from the 6 in the
  // first block.
  const Bytes cr3 = make_bmff_cr3_like(make_exif_tiff(Order::Little, {shorts(tag::Orientation, {6})}), make_exif_tiff(Order::Little, {}),
                                       make_jpeg(16, 12, Pattern::Red), make_jpeg(64, 48, Pattern::Quadrants, 90, padded(40000)));
  const std::string path = dir.file("IMG.CR3", cr3);
  auto r = open_photo_image(raw_photo(path), read_exif_file(path));
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->width, 48u);
  EXPECT_EQ(colour_at(*r, 1, 1), Colour::Blue);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The extension keeps its dot and is compared in lower case, so IMG.CR3 counts. With a name not
// listed here, photo_for makes an ordinary image photo.
bool raw_name(const std::filesystem::path& p) {
  const std::string e = lower_ascii(p.extension().string());
  return e == ".cr2" || e == ".cr3" || e == ".nef" || e == ".arw" || e == ".dng";
}

Photo photo_for(const std::filesystem::path& p) {
  Photo ph;
  ph.path = p.string();
  ph.isRaw = raw_name(p);
  return ph;
}

// Over 24x18 block means with each image's own mean removed, so recompression noise, the
// printed numeral and a different brightness (sample 1 is brighter) hardly count.
double mean_grey_difference(const img::Image& a, const img::Image& b) {
  // The grid follows `a` alone and serves both images, so both lists have 24 * 18 = 432 entries
  // and one index can walk them. A `b` of the other shape would be squeezed into it, so compare
  // sizes first.
  const bool land = a.width > a.height;
  const auto blocks = [land](const img::Image& im) {
    const img::Image g = img::reduce_area(img::to_grey(im), land ? 24 : 18, land ? 18 : 24);
    double mean = 0;
    for (auto v : g.pixels) mean += v;
    mean /= double(g.pixels.size());
    std::vector<double> out;
    // Taking the mean away cancels an even change of brightness: blocks of 100 and 140 against 110
    // and 150 both become -20 and +20, a difference of 0.
    for (auto v : g.pixels) out.push_back(v - mean);
    return out;
  };
  const auto ba = blocks(a), bb = blocks(b);
  double sum = 0;
  for (std::size_t i = 0; i < ba.size(); ++i) sum += std::abs(ba[i] - bb[i]);
  return sum / double(ba.size());
}

TEST(OpenRealFiles, EveryFileOpensOrFailsWithAText) {
  const auto root = shared_fixtures();
  if (!root) GTEST_SKIP() << "shared camera fixtures absent";
  int opened = 0;
  for (const char* sub : {"photos", "raw"}) {
    for (const auto& entry : std::filesystem::directory_iterator(*root / sub)) {
      const auto ext = entry.path().extension().string();
      if (ext == ".md" || ext == ".txt") continue;
      const Photo ph = photo_for(entry.path());
      auto r = open_photo_image(ph, read_exif_file(ph.path));
      // A file may fail as long as it says why. The count after the loops keeps the test from
      // passing when nearly everything fails.
      if (r) {
        EXPECT_GT(r->width, 0u);
        EXPECT_EQ(r->pixels.size(), r->stride() * r->height);
        ++opened;
      } else {
        EXPECT_FALSE(r.error().chain_text().empty()) << entry.path();
      }
    }
  }
  EXPECT_GT(opened, 30);
}

TEST(OpenRealFiles, OrientationSamplesComeOutAlike) {
  const auto root = shared_fixtures();
  if (!root) GTEST_SKIP() << "shared camera fixtures absent";
  for (const std::string kind : {"landscape", "portrait"}) {
    const bool land = kind == "landscape";
    // Sample 1 is the reference, so n = 1 compares it with itself. Mirrored (2) or flipped (4) it
    // must score above 20, which leaves a clear gap to the limit of 6 used below.
    auto first = decode_image_file((*root / "photos" / ("orientation-" + kind + "_1.jpg")).string());
    ASSERT_TRUE(first);
    // The measure must tell a wrongly turned image apart.
    ASSERT_GT(mean_grey_difference(*first, img::apply_orientation(*first, 2)), 20.0);
    ASSERT_GT(mean_grey_difference(*first, img::apply_orientation(*first, 4)), 20.0);
    for (int n = 1; n <= 8; ++n) {
      const auto path = *root / "photos" / ("orientation-" + kind + "_" + std::to_string(n) + ".jpg");
      auto im = open_photo_image(photo_for(path), read_exif_file(path.string()));
      ASSERT_TRUE(im) << path << ": " << im.error().chain_text();
      EXPECT_EQ(im->width, land ? 600u : 450u) << path;
      EXPECT_EQ(im->height, land ? 450u : 600u) << path;
      // EXPECT lets the loop run on after a wrong size, and a score between differently shaped
      // pictures would say nothing.
      if (im->width == first->width) {
        EXPECT_LT(mean_grey_difference(*im, *first), 6.0) << path;
      }
    }
  }
}

TEST(OpenRealFiles, RawFilesGiveTheirPreviewOrACleanError) {
  const auto root = shared_fixtures();
  if (!root) GTEST_SKIP() << "shared camera fixtures absent";
  const auto cr3 = *root / "raw" / "Canon-R6-pruned.CR3";
  const auto bytes = read_file(cr3.string());
  // The range is half open: it starts at the marker FF D8, and FF D9 fills its last two bytes, at
  // offset + length - 2 and - 1. The bounds on the length pin down which stream was chosen.
  const auto range = raw::largest_embedded_jpeg(bytes);
  ASSERT_TRUE(range);
  EXPECT_EQ(bytes[range->offset], 0xFF);
  EXPECT_EQ(bytes[range->offset + 1], 0xD8);
  EXPECT_EQ(bytes[range->offset + range->length - 2], 0xFF);
  EXPECT_EQ(bytes[range->offset + range->length - 1], 0xD9);
  EXPECT_GT(range->length, 380000u);
  EXPECT_LT(range->length, 392000u);
  auto im = open_photo_image(photo_for(cr3), read_exif_file(cr3.string()));
  ASSERT_TRUE(im) << im.error().chain_text();
  EXPECT_EQ(im->width, 1620u);
  EXPECT_EQ(im->height, 1080u);
  // These samples must be refused with the usual message, even though their EXIF is read and
  // passed along as for the CR3.
  for (const char* cut : {"sample.cr2", "sample.arw", "sample.nef", "sample.dng"}) {
    const auto p = *root / "raw" / cut;
    auto r = open_photo_image(photo_for(p), read_exif_file(p.string()));
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.error().chain_text(), "RAW sem preview embutido") << cut;
  }
}

}  // namespace
}  // namespace qx
