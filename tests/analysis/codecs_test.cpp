/*
 * Checks the image decoders and the JPEG and TIFF writers against real files in a temporary
 * folder. The decoding tests build encoded bytes with the fixtures, store them through a TempDir
 * and compare the decoded Image with its source, exactly where the format is lossless and within a
 * tolerance for JPEG. The writing tests go the other way: they save an Image, read the raw bytes
 * back and look at fixed header offsets before decoding again. Small byte helpers find markers and
 * patch headers, so that a tiny file can claim a huge size.
 */
#include "analysis/codecs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/open_photo.hpp"
#include "support/fixtures.hpp"

namespace qx::img {
namespace {

using namespace fixtures;

// Scans byte by byte without parsing segments. Absence is reported as b.size(), which callers
// compare against. Writing the bound as i + 1 < b.size() keeps an empty buffer from underflowing.
std::size_t find_marker(const Bytes& b, std::uint8_t code, std::size_t from = 0) {
  for (std::size_t i = from; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == code) return i;
  return b.size();
}
std::size_t count_markers(const Bytes& b, std::uint8_t code) {
  std::size_t n = 0;
  // Resumes two bytes after a hit, past the marker itself; a start beyond the end returns b.size()
  // and stops the loop.
  for (std::size_t i = find_marker(b, code); i < b.size(); i = find_marker(b, code, i + 2)) ++n;
  return n;
}

TEST(Decoders, SixteenBitSamplesAreRoundedToEightBits) {
  TempDir dir;
  Image src = make_image(2, 1, PixelFormat::Rgb);
  src.pixels = {100, 0, 255, 1, 2, 3};
  // Stored as v * 256 + 255: rounding gives v + 1 (v < 255); truncation would keep v.
  const std::vector<std::uint8_t> want = {101, 1, 255, 2, 3, 4};
  // For 100 the stored sample is 25855, and 25855 / 257 = 100.6 rounds to 101; 255 is stored as
  // 65535 and stays 255.
  auto png = decode_image_file(dir.file("w.png", make_png(src, std::nullopt, true)));
  ASSERT_TRUE(png) << png.error().chain_text();
  EXPECT_EQ(png->pixels, want);
  auto tif = decode_image_file(dir.file("w.tif", make_tiff(src, 1, true)));
  ASSERT_TRUE(tif) << tif.error().chain_text();
  EXPECT_EQ(tif->pixels, want);
}

TEST(Decoders, PixelLayoutsAsTheCodecGivesThem) {
  TempDir dir;
  Image rgba = make_image(3, 2, PixelFormat::Rgba);
  // The 24 bytes run from 0 to 230, so no value wraps and each byte, alpha included, differs from
  // the rest.
  for (std::size_t i = 0; i < rgba.pixels.size(); ++i) rgba.pixels[i] = std::uint8_t(i * 10);
  Image ga = make_image(2, 2, PixelFormat::GreyAlpha);
  ga.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Image& src : {rgba, ga}) {
    auto r = decode_image_file(dir.file("a.png", make_png(src)));
    ASSERT_TRUE(r) << r.error().chain_text();
    // Compares whole images, so a decoder that expanded grey-alpha or dropped alpha would fail
    // even with the right colours.
    EXPECT_EQ(*r, src);
  }
  JpegOptions grey;
  grey.grey = true;
  auto g = decode_image_file(dir.file("g.jpg", make_jpeg(16, 8, Pattern::Grey128, 95, grey)));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->format, PixelFormat::Grey);
  // JPEG is lossy, hence the tolerance of 2 around 128.
  EXPECT_NEAR(g->pixels[0], 128, 2);
  JpegOptions prog;
  prog.progressive = true;
  auto p = decode_image_file(dir.file("p.jpg", make_jpeg(40, 30, Pattern::Quadrants, 95, prog)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->format, PixelFormat::Rgb);
  EXPECT_GT(p->at(1, 1)[0], 200);
}

TEST(Decoders, CmykJpegBecomesRgb) {
  TempDir dir;
  // Adobe (inverted) samples 255, 0, 0, 255 are cyan 0, magenta 255, yellow 255, black 0: red.
  auto r = decode_image_file(dir.file("cmyk.jpg", make_cmyk_jpeg(16, 16, {255, 0, 0, 255})));
  ASSERT_TRUE(r) << r.error().chain_text();
  ASSERT_EQ(r->format, PixelFormat::Rgb);
  EXPECT_GT(r->at(3, 3)[0], 240);
  EXPECT_LT(r->at(3, 3)[1], 15);
  EXPECT_LT(r->at(3, 3)[2], 15);
}

TEST(Decoders, CachedFilesByTheirExtension) {
  TempDir dir;
  const Image src = make_pattern(4, 3, Pattern::Noise);
  auto png = decode_image_file_by_extension(dir.file("x_m.png", make_png(src)));
  ASSERT_TRUE(png) << png.error().chain_text();
  EXPECT_EQ(*png, src);
  // PNG bytes under a .jpg name: the extension picks the decoder, so the content is refused
  // instead of being recognised.
  auto wrong = decode_image_file_by_extension(dir.file("x_t.jpg", make_png(src)));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().chain_text().find("Not a JPEG file"), std::string::npos) << wrong.error().chain_text();
}

TEST(Decoders, AnimatedWebpGivesItsFirstFrame) {
  TempDir dir;
  const Image first = make_pattern(8, 6, Pattern::Quadrants);
  auto r = decode_image_file(dir.file("anim.webp", make_animated_webp(first)));
  ASSERT_TRUE(r) << r.error().chain_text();
  // Compared as RGB because the pattern has no alpha, whatever layout the decoder returns.
  EXPECT_EQ(to_rgb(*r), first);
}

TEST(Decoders, TruncatedJpegCountsAsDecoded) {
  TempDir dir;
  Bytes j = make_jpeg(64, 64, Pattern::Noise, 90);
  j.resize(j.size() * 2 / 3);  // "Premature end of JPEG file" is only a warning
  auto r = decode_image_file(dir.file("cut.jpg", j));
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->width, 64u);
  EXPECT_EQ(r->height, 64u);
  // Cut inside the header, there is nothing to show: an error, not a crash.
  j.resize(40);
  // These 40 bytes end before the frame header, so not even the dimensions are known.
  auto h = decode_image_file(dir.file("head.jpg", j));
  ASSERT_FALSE(h);
  EXPECT_FALSE(h.error().chain_text().empty());
}

// Bitwise CRC-32 as PNG uses it: start with all ones, take the low bit first, invert at the end.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1u) is all ones for an odd c and zero for an even one, so the polynomial is mixed
    // in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
// Most significant byte first, as PNG stores integers: 30000 becomes 00 00 75 30.
void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24), p[1] = std::uint8_t(v >> 16), p[2] = std::uint8_t(v >> 8), p[3] = std::uint8_t(v);
}

// Headers claiming 30000 x 30000 (16384 x 16384 for WebP, its largest) over tiny data.
TEST(Decoders, HugeHeadersFailBeforeAllocating) {
  TempDir dir;
  Bytes jpeg = make_jpeg(16, 16, Pattern::Grey128);
  const std::size_t sof = find_marker(jpeg, 0xC0);
  // Counted from FF C0: two length bytes and one precision byte, then height at +5 and width at
  // +7, both big-endian.
  jpeg[sof + 5] = 30000 >> 8, jpeg[sof + 6] = 30000 & 0xFF, jpeg[sof + 7] = 30000 >> 8, jpeg[sof + 8] = 30000 & 0xFF;

  Bytes png = make_png(make_pattern(16, 16, Pattern::Grey128));
  put_be32(&png[16], 30000);
  put_be32(&png[20], 30000);
  // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12. It must be
  // computed after both sizes are patched, or the reader would stop at a bad checksum and never
  // reach the size limit.
  put_be32(&png[29], crc32(&png[12], 17));

  Bytes tiff = make_tiff(make_pattern(16, 16, Pattern::Grey128), 1);
  {
    // Bytes 4 to 7 hold the little-endian offset of the first directory. The top byte is widened
    // to unsigned before the shift so that it can't run into the sign bit of an int.
    const std::uint32_t ifd = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | std::uint32_t(tiff[7]) << 24;
    const unsigned n = tiff[ifd] | tiff[ifd + 1] << 8;
    for (unsigned e = 0; e < n; ++e) {
      // Entries are 12 bytes each and follow the two-byte count.
      std::uint8_t* p = &tiff[ifd + 2 + e * 12];
      const unsigned t = p[0] | p[1] << 8;
      // Tags 256 and 257 are width and height. Writing all four value bytes, low ones first, is
      // right for both 16-bit and 32-bit fields.
      if (t == 256 || t == 257) p[8] = 30000 & 0xFF, p[9] = 30000 >> 8, p[10] = p[11] = 0;
    }
  }

  Bytes webp = make_webp(make_pattern(16, 16, Pattern::Grey128));
  ASSERT_EQ(webp[20], 0x2F);  // lossless signature
  std::uint32_t bits = webp[21] | webp[22] << 8 | webp[23] << 16 | std::uint32_t(webp[24]) << 24;
  // The low 28 bits hold width - 1 and height - 1, 14 bits each; all ones means 16383 + 1 = 16384.
  // The top four bits, alpha flag and version, stay as they were.
  bits = (bits & 0xF0000000u) | 0x0FFFFFFFu;
  for (int i = 0; i < 4; ++i) webp[21 + std::size_t(i)] = std::uint8_t(bits >> (8 * i));

  const struct {
    const char* name;
    const Bytes& bytes;
  } cases[] = {{"huge.jpg", jpeg}, {"huge.png", png}, {"huge.tif", tiff}, {"huge.webp", webp}};
  for (const auto& c : cases) {
    auto r = decode_image_file(dir.file(c.name, c.bytes));
    ASSERT_FALSE(r) << c.name;
    const std::string text = r.error().chain_text();
    // Looking for the limit in the text proves that the size check refused the file, not a later
    // complaint about missing data. One byte per pixel at 30000 x 30000 is already 858 MiB, and
    // 16384 x 16384 in RGB is 768 MiB.
    EXPECT_NE(text.find("512 MiB"), std::string::npos) << c.name << ": " << text;
  }
}

TEST(SaveJpeg, BaselineFullChromaJfif) {
  TempDir dir;
  const std::string path = (dir.path / "out.jpg").string();
  const Image src = make_pattern(40, 24, Pattern::Quadrants);
  ASSERT_TRUE(write_jpeg_file_in_place(src, path, 90));
  const Bytes b = read_file(path);
  ASSERT_GT(b.size(), 100u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xD8);
  EXPECT_EQ(b[3], 0xE0);  // JFIF APP0 first
  // The explicit length 5 keeps the closing NUL, which is part of the identifier.
  EXPECT_EQ(std::string(b.begin() + 6, b.begin() + 11), std::string("JFIF\0", 5));
  const std::size_t sof = find_marker(b, 0xC0);
  ASSERT_LT(sof, b.size()) << "not baseline";
  EXPECT_EQ(find_marker(b, 0xC2), b.size());
  ASSERT_EQ(b[sof + 9], 3);  // components
  // Component entries are three bytes long from sof + 10; the middle byte is the sampling, and
  // 0x11 means 1 x 1, so chroma is not reduced.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(b[sof + 11 + std::size_t(c) * 3], 0x11) << "component " << c;
  EXPECT_EQ(count_markers(b, 0xC4), 4u);  // standard tables, not optimised ones
  auto back = decode_image_file(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 40u);
  EXPECT_GT(back->at(2, 2)[0], 220);
  EXPECT_LT(back->at(2, 2)[1], 35);
  // Quality scales the tables; other formats are written as RGB.
  const auto size_at = [&](const Image& im, std::uint8_t q) {
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a lambda that returns
    // a value. The same path is overwritten on every call.
    EXPECT_TRUE(write_jpeg_file_in_place(im, path, q));
    return read_file(path);
  };
  const Image noise = make_pattern(64, 64, Pattern::Noise);
  EXPECT_LT(size_at(noise, 30).size(), size_at(noise, 95).size());
  const Bytes from_grey = size_at(to_grey(noise), 80);
  EXPECT_EQ(from_grey[find_marker(from_grey, 0xC0) + 9], 3);
}

TEST(SaveJpeg, ReportsSystemErrorsWithoutContext) {
  const Image src = make_pattern(8, 8, Pattern::Black);
  auto missing = write_jpeg_file_in_place(src, "/nonexistent-dir/x.jpg", 80);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain_text(), "No such file or directory");
  // Small enough to sit in the buffer: only the final flush fails, and it is reported.
  if (std::filesystem::exists("/dev/full")) {
    auto full = write_jpeg_file_in_place(src, "/dev/full", 80);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().chain_text(), "No space left on device");
    // Too large for the buffer, so writing already fails while the encoder is still running.
    auto big = write_jpeg_file_in_place(make_pattern(300, 300, Pattern::Noise), "/dev/full", 95);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().chain_text(), "No space left on device");
  }
  // An existing file is replaced.
  TempDir dir;
  const std::string path = dir.file("old.jpg", Bytes(100000, 0x33));
  ASSERT_TRUE(write_jpeg_file_in_place(src, path, 80));
  // Far below the old 100000 bytes, so no tail of the old file is left behind.
  EXPECT_LT(read_file(path).size(), 5000u);
  EXPECT_TRUE(decode_image_file(path));
}

TEST(SaveJpeg, MemoryEncoderMatchesTheFile) {
  TempDir dir;
  const std::string path = (dir.path / "m.jpg").string();
  const Image src = make_pattern(100, 70, Pattern::Noise);  // more than one 8 KiB buffer
  ASSERT_TRUE(write_jpeg_file_in_place(src, path, 88));
  auto mem = encode_jpeg(src, 88);
  ASSERT_TRUE(mem);
  // Makes sure the output outgrew one buffer, so the comparison also covers the joins between
  // buffers.
  EXPECT_GT(mem->size(), 8192u);
  EXPECT_EQ(*mem, read_file(path));
}

TEST(SaveTiff, UncompressedLittleEndianRgbRoundTrip) {
  TempDir dir;
  const std::string path = (dir.path / "out.tif").string();
  Image src = make_pattern(9, 7, Pattern::Noise);
  ASSERT_TRUE(save_tiff(src, path));
  const Bytes b = read_file(path);
  ASSERT_GE(b.size(), 9u * 7 * 3);
  EXPECT_EQ(b[0], 'I');
  EXPECT_EQ(b[1], 'I');
  // The Exif reader doubles as a TIFF tag reader here, since both use the same directory layout.
  const auto ifd = parse_exif_tiff(b);
  ASSERT_TRUE(ifd);
  EXPECT_EQ(ifd->find(259)->ints.front(), 1);  // no compression
  EXPECT_EQ(ifd->find(277)->ints.front(), 3);  // RGB samples
  EXPECT_EQ(ifd->find(284)->ints.front(), 1);  // contiguous
  auto back = decode_image_file(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, src);
  Image grey = to_grey(src);
  ASSERT_TRUE(save_tiff(grey, path));
  auto g = decode_image_file(path);
  ASSERT_TRUE(g);
  // Grey is widened on saving and comes back as three equal channels.
  EXPECT_EQ(*g, to_rgb(grey));
  auto bad = save_tiff(src, "/nonexistent-dir/x.tif");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain_text(), "No such file or directory");
}

}  // namespace
}  // namespace qx::img
