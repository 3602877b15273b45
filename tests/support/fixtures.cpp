/*
 * Builds test inputs in memory: synthetic pictures run through the image codecs, TIFF/Exif blocks
 * laid out by hand, and container files assembled byte by byte. The JPEG paths meet in one libjpeg
 * routine that applies the options and then pads the finished stream. Tag helpers keep values
 * little-endian; the block writer swaps them if needed and works out offsets as it lays a block
 * out. Pattern noise and filler start from fixed seeds, so equal arguments give equal bytes there.
 * The TIFF encoder goes through a temporary folder and reads its file back.
 */
#include "support/fixtures.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace qx::fixtures {

img::Image make_pattern(std::uint32_t w, std::uint32_t h, Pattern p) {
  img::Image im = img::make_image(w, h, img::PixelFormat::Rgb);
  // The seed is fixed and advances once per pixel in row order, so a noise picture depends on w
  // and h alone.
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = im.at(x, y);
      std::uint8_t r = 0, g = 0, b = 0;
      // Runs from 0 in the first column to 255 in the last: with w = 5 the columns are 0, 63, 127,
      // 191, 255. A width of 1 would divide by zero, so it gets 0, which GradientLeft turns into
      // 255.
      const std::uint8_t ramp = w > 1 ? std::uint8_t(x * 255 / (w - 1)) : 0;
      switch (p) {
        case Pattern::Quadrants: {
          // Odd sizes give the extra column and row to the right and bottom: w = 5 splits into 2
          // and 3. With w = 1, w / 2 is 0 and the single column counts as right, so a 1x1 picture
          // is white.
          const bool right = x >= w / 2, bottom = y >= h / 2;
          if (!right && !bottom) r = 255;
          else if (right && !bottom) g = 255;
          else if (!right && bottom) b = 255;
          else r = g = b = 255;
          break;
        }
        case Pattern::GradientRight: r = g = b = ramp; break;
        case Pattern::GradientLeft: r = g = b = std::uint8_t(255 - ramp); break;
        case Pattern::Black: break;
        case Pattern::Grey128: r = g = b = 128; break;
        case Pattern::Noise:
          // Unsigned wrap-around is the modulus of this generator. The channels take different
          // bytes of the state and leave out the lowest one, whose bits repeat with short periods.
          seed = seed * 1103515245u + 12345u;
          r = std::uint8_t(seed >> 16);
          g = std::uint8_t(seed >> 8);
          b = std::uint8_t(seed >> 24);
          break;
        case Pattern::Red: r = 255; break;
        case Pattern::Blue: b = 255; break;
      }
      px[0] = r, px[1] = g, px[2] = b;
    }
  }
  return im;
}

namespace {

// Grows a finished JPEG to exactly `target` bytes by adding comment segments; 0 means no padding.
// A segment needs at least 4 bytes (marker and length), so a target less than 4 bytes above the
// current size throws, as does one below it.
void insert_padding(Bytes& jpeg, std::size_t target) {
  if (target == 0 || target == jpeg.size()) return;
  if (target < jpeg.size() + 4) throw std::runtime_error("pad_to_bytes: target too small for a COM segment");
  std::size_t pad = target - jpeg.size();
  Bytes coms;
  while (pad > 0) {
    // 65537 is the largest segment: 2 marker bytes plus the 65535 that the 16-bit length field can
    // state.
    std::size_t chunk = std::min<std::size_t>(pad, 65537);
    // A rest of 1 to 3 bytes could not form a segment, so this one gives up 4 bytes. For pad =
    // 65539 the chunk drops from 65537 to 65533 and leaves 6, which is a valid last segment.
    if (pad - chunk > 0 && pad - chunk < 4) chunk -= 4;
    // The length field counts its own two bytes but not the marker, so the smallest chunk of 4
    // stores a length of 2 and has no text.
    const std::size_t len = chunk - 2;
    coms.insert(coms.end(), {0xFF, 0xFE, std::uint8_t(len >> 8), std::uint8_t(len & 0xFF)});
    coms.insert(coms.end(), chunk - 4, 0x20);
    pad -= chunk;
  }
  // The segments go right behind the two-byte start-of-image marker, ahead of the other headers,
  // so the compressed data stays as it was.
  jpeg.insert(jpeg.begin() + 2, coms.begin(), coms.end());
}

}  // namespace

namespace {

// libjpeg compression of `h` rows given by `row(y)`, with the fixture options.
template <class RowFn>
Bytes compress(std::uint32_t w, std::uint32_t h, int components, J_COLOR_SPACE space, int quality, const JpegOptions& o,
               RowFn&& row) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard error handler ends the process on a fatal libjpeg error, so such a failure does
  // not come back as an exception or an empty result.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = space;
  // The defaults depend on in_color_space, so that is set first. They also reset the scan script
  // and the restart settings, so the progressive and restart options must follow this call.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (o.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = int(o.restart_interval);
  jpeg_start_compress(&c, TRUE);
  if (o.exif) {
    // Markers may be written after jpeg_start_compress and before the first scanline. The six-byte
    // prefix shares the segment with the TIFF block, and libjpeg accepts at most 65533 bytes for
    // both together.
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), o.exif->begin(), o.exif->end());
    jpeg_write_marker(&c, JPEG_APP0 + 1, payload.data(), unsigned(payload.size()));
  }
  while (c.next_scanline < c.image_height) {
    // libjpeg takes a non-const row pointer but does not change the samples on compression.
    JSAMPROW r = const_cast<JSAMPROW>(row(c.next_scanline));
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // buf and size are final once jpeg_finish_compress has run. Destroying the compressor does not
  // release this malloc'd buffer, so it is copied and then freed here.
  Bytes out(buf, buf + size);
  std::free(buf);
  insert_padding(out, o.pad_to_bytes);
  return out;
}

}  // namespace

Bytes encode_jpeg_image(const img::Image& src, int quality, const JpegOptions& o) {
  // The conversion makes the channel count agree with the colour space passed below. `im` stays
  // alive through the call, so the row pointers from the lambda remain valid.
  const img::Image im = o.grey ? img::to_grey(src) : img::to_rgb(src);
  return compress(im.width, im.height, int(im.channels()), o.grey ? JCS_GRAYSCALE : JCS_RGB, quality, o,
                  [&](std::uint32_t y) { return im.row(y); });
}

Bytes make_cmyk_jpeg(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> cmyk) {
  Bytes row(std::size_t(w) * 4);
  // One row is filled by repeating the four samples, and the lambda hands out that same row for
  // all lines.
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = cmyk[i % 4];
  return compress(w, h, 4, JCS_CMYK, 95, {}, [&](std::uint32_t) { return row.data(); });
}

Bytes encode_cmyk_jpeg(std::uint32_t w, std::uint32_t h, const Bytes& cmyk, int quality) {
  // `cmyk` must hold at least w * h * 4 bytes, rows packed without gaps; the size is not checked.
  // The cast makes the offset arithmetic size_t, which avoids 32-bit wrap-around.
  return compress(w, h, 4, JCS_CMYK, quality, {}, [&](std::uint32_t y) { return cmyk.data() + std::size_t(y) * w * 4; });
}

Bytes make_jpeg(std::uint32_t w, std::uint32_t h, Pattern p, int quality, const JpegOptions& o) {
  return encode_jpeg_image(make_pattern(w, h, p), quality, o);
}

// ---- EXIF / TIFF blocks -------------------------------------------------------------------

namespace {

// Count from the element size, so callers never read a moved-from vector.
Entry entry(std::uint16_t tag, std::uint16_t type, Bytes v, unsigned elem = 1) {
  // `elem` is the full size of one TIFF element: 6 bytes of shorts with elem 2 give a count of 3,
  // and one 8-byte rational gives 1.
  const auto count = std::uint32_t(v.size() / elem);
  return {tag, type, count, std::move(v)};
}
void put_le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
// Gives the unit for byte swapping, which is not always the element size that entry() counts with.
// Types not listed, such as text and undefined bytes, get 1 and are left unswapped.
unsigned elem_size(std::uint16_t type) {
  switch (type) {
    case 3: case 8: return 2;
    case 4: case 9: case 5: case 10: case 11: return 4;  // rationals swap as two 4-byte halves
    case 12: return 8;
    default: return 1;
  }
}

// Lays out a TIFF block in `out`. The block starts at index 0 of `out`, so out.size() doubles as
// the file offset of whatever is written next.
struct Writer {
  Order order;
  Bytes out;
  void u16(std::uint16_t v) { order == Order::Little ? put_le(out, v, 2) : (void)out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
  void u32(std::uint32_t v) {
    if (order == Order::Little) put_le(out, v, 4);
    else out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
  }
  // Overwrites four bytes already written, in the block's order. It serves pointers whose target
  // was not yet placed when their field was written.
  void patch32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + std::size_t(i)] = std::uint8_t(order == Order::Little ? v >> (8 * i) : v >> (8 * (3 - i)));
  }
  // Returns the value in the block's byte order. Entries hold little-endian bytes, so a big-endian
  // block reverses each unit: the short 1 goes from 01 00 to 00 01. Bytes that do not fill a whole
  // unit at the end stay as they are.
  Bytes ordered(const Entry& e) const {
    Bytes v = e.value;
    const unsigned n = elem_size(e.type);
    if (order == Order::Big && n > 1)
      for (std::size_t i = 0; i + n <= v.size(); i += n) std::reverse(v.begin() + long(i), v.begin() + long(i + n));
    return v;
  }
  // Writes an IFD at the end, then its out-of-line values; returns the offset of its next-IFD field.
  std::size_t ifd(const std::vector<Entry>& entries) {
    const std::size_t start = out.size();
    u16(std::uint16_t(entries.size()));
    // Out-of-line values begin after the count, the 12-byte entries and the next-IFD field. An IFD
    // at 8 with two entries puts its first such value at 8 + 2 + 24 + 4 = 38.
    std::size_t values = start + 2 + entries.size() * 12 + 4;
    std::vector<Bytes> deferred;
    for (const auto& e : entries) {
      u16(e.tag);
      u16(e.type);
      u32(e.count);
      Bytes v = ordered(e);
      // Values of up to 4 bytes sit in the entry itself, left-aligned in both byte orders. The
      // swap comes before the zero fill, so a big-endian short 1 becomes 00 01 00 00.
      if (v.size() <= 4) {
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        u32(std::uint32_t(values));
        // Odd lengths take one more byte so that the next value starts on an even offset; 5 bytes
        // at 38 put the next at 44. The loop that writes the values below must add the same pad
        // byte, or later offsets would be wrong.
        values += v.size() + (v.size() & 1);
        deferred.push_back(std::move(v));
      }
    }
    const std::size_t next = out.size();
    // Zero ends the IFD chain unless the caller patches this field.
    u32(0);
    for (auto& v : deferred) {
      out.insert(out.end(), v.begin(), v.end());
      if (v.size() & 1) out.push_back(0);
    }
    return next;
  }
};

// `ifd0` is taken by value because the Exif pointer is appended to it. Entries are written in the
// order given, without sorting by tag.
Bytes build_tiff(Order order, std::vector<Entry> ifd0, const std::vector<Entry>& exif, const std::vector<Entry>& ifd1,
                 bool cr2) {
  Writer w{order, {}};
  w.out = order == Order::Little ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
  // The offset of IFD0 equals the header size: 4 + 4 bytes, plus 8 more for the CR2 mark, which
  // makes 16.
  w.u32(cr2 ? 16 : 8);
  if (cr2) w.out.insert(w.out.end(), {'C', 'R', 2, 0, 0, 0, 0, 0});
  // The Exif pointer is LONG inline, so its slot is patched once the Exif IFD has a place.
  std::size_t exif_slot = 0;
  if (!exif.empty()) ifd0.push_back(longs(0x8769, {0}));
  const std::size_t ifd0_start = w.out.size();
  const std::size_t next0 = w.ifd(ifd0);
  if (!exif.empty()) {
    // The pointer is the last IFD0 entry, and its value field lies 8 bytes into it. With IFD0 at 8
    // and one other entry, that is 8 + 2 + 12 + 8 = 30.
    exif_slot = ifd0_start + 2 + (ifd0.size() - 1) * 12 + 8;
    w.patch32(exif_slot, std::uint32_t(w.out.size()));
    w.ifd(exif);
  }
  if (!ifd1.empty()) {
    // The current end is where IFD1 is about to start, so the link must be patched before ifd()
    // appends to the block.
    w.patch32(next0, std::uint32_t(w.out.size()));
    w.ifd(ifd1);
  }
  return w.out;
}

}  // namespace

Entry ascii(std::uint16_t tag, const std::string& text) {
  Bytes v(text.begin(), text.end());
  // The terminator is part of the value, so the count includes it: "abc" has count 4.
  v.push_back(0);
  return entry(tag, 2, std::move(v));
}
Entry ascii_raw(std::uint16_t tag, const std::string& bytes) {
  return entry(tag, 2, Bytes(bytes.begin(), bytes.end()));
}
Entry bytes_of(std::uint16_t tag, std::vector<std::uint8_t> v) { return entry(tag, 1, std::move(v)); }
Entry shorts(std::uint16_t tag, std::vector<std::uint16_t> v) {
  Bytes b;
  for (auto x : v) put_le(b, x, 2);
  return entry(tag, 3, std::move(b), 2);
}
Entry longs(std::uint16_t tag, std::vector<std::uint32_t> v) {
  Bytes b;
  for (auto x : v) put_le(b, x, 4);
  return entry(tag, 4, std::move(b), 4);
}
Entry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
  Bytes b;
  put_le(b, num, 4);
  put_le(b, den, 4);
  // Numerator and denominator form one 8-byte element, so the count is 1, although they are
  // swapped as two halves.
  return entry(tag, 5, std::move(b), 8);
}
Entry srational(std::uint16_t tag, std::int32_t num, std::int32_t den) {
  Bytes b;
  // The cast keeps the two's complement bits, so -1 is stored as FF FF FF FF.
  put_le(b, std::uint32_t(num), 4);
  put_le(b, std::uint32_t(den), 4);
  return entry(tag, 10, std::move(b), 8);
}
Entry undefined(std::uint16_t tag, const std::string& bytes) {
  return entry(tag, 7, Bytes(bytes.begin(), bytes.end()));
}

Bytes make_exif_tiff(Order order, const std::vector<Entry>& ifd0, const std::vector<Entry>& exif,
                     const std::vector<Entry>& ifd1) {
  return build_tiff(order, ifd0, exif, ifd1, false);
}

// ---- other encoders -----------------------------------------------------------------------

Bytes make_png(const img::Image& im, const std::optional<Bytes>& exif, bool sixteen_bit) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, which turns them into an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("make_png failed");
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        // Output arrives in pieces and is appended to `out`. Nothing is buffered on this side, so
        // the flush callback is empty.
        o->insert(o->end(), data, data + n);
      },
      [](png_structp) {});
  // Indexed by channel count, 1 to 4; slot 0 is a placeholder.
  const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, im.width, im.height, sixteen_bit ? 16 : 8, types[im.channels()], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // libpng wants a non-const pointer, so it gets a copy, which lives until the function ends.
  Bytes exif_copy = exif.value_or(Bytes{});
  if (exif) png_set_eXIf_1(png, info, png_uint_32(exif_copy.size()), exif_copy.data());
  png_write_info(png, info);
  Bytes row;
  for (std::uint32_t y = 0; y < im.height; ++y) {
    const std::uint8_t* s = im.row(y);
    row.clear();
    for (std::size_t i = 0; i < im.stride(); ++i) {
      // PNG stores 16-bit samples high byte first, so the source sample goes in ahead of the 0xFF.
      row.push_back(s[i]);
      if (sixteen_bit) row.push_back(0xFF);  // v*256 + 255
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes make_tiff(const img::Image& src, std::uint16_t orientation, bool sixteen_bit) {
  const img::Image im = img::to_rgb(src);
  TempDir dir;
  const std::string path = (dir.path / "t.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("make_tiff: open");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, sixteen_bit ? 16 : 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Zero leaves the tag out. Other values are written as given, and the pixel rows are not turned
  // to match.
  if (orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  for (std::uint32_t y = 0; y < im.height; ++y) {
    std::vector<std::uint16_t> wide;
    void* row = const_cast<std::uint8_t*>(im.row(y));
    if (sixteen_bit) {
      // libtiff expects 16-bit samples as native integers, so the value is computed here and not
      // built from bytes as for PNG.
      for (std::size_t i = 0; i < im.stride(); ++i) wide.push_back(std::uint16_t(im.row(y)[i] * 256 + 255));
      row = wide.data();
    }
    TIFFWriteScanline(t, row, y, 0);
  }
  // Closing writes the directory and pending data, so it has to come before the read. `dir` is
  // destroyed after the return value is built, so the file still exists while it is read.
  TIFFClose(t);
  return read_file(path);
}

namespace {
Bytes add_exif_chunk(const Bytes& webp, const Bytes& exif) {
  WebPData in{webp.data(), webp.size()};
  // The final argument 1 here and in WebPMuxSetChunk makes the mux copy its input.
  WebPMux* mux = WebPMuxCreate(&in, 1);
  WebPData chunk{exif.data(), exif.size()};
  WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
  WebPData assembled{};
  WebPMuxAssemble(mux, &assembled);
  // The assembled buffer belongs to this function and is copied before WebPDataClear releases it.
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}
}  // namespace

Bytes make_webp(const img::Image& src, const std::optional<Bytes>& exif) {
  const img::Image im = img::to_rgb(src);
  std::uint8_t* data = nullptr;
  // Lossless coding lets a test compare decoded pixels with the source exactly.
  const size_t n = WebPEncodeLosslessRGB(im.pixels.data(), int(im.width), int(im.height), int(im.stride()), &data);
  Bytes out(data, data + n);
  WebPFree(data);
  return exif ? add_exif_chunk(out, *exif) : out;
}

Bytes make_animated_webp(const img::Image& first) {
  const img::Image a = img::to_rgba(first);
  WebPAnimEncoderOptions eo;
  WebPAnimEncoderOptionsInit(&eo);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(int(a.width), int(a.height), &eo);
  WebPConfig cfg;
  WebPConfigInit(&cfg);
  cfg.lossless = 1;
  int ts = 0;
  for (int f = 0; f < 2; ++f) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Must be set before the import, which then fills the ARGB buffer that lossless coding uses.
    pic.use_argb = 1;
    pic.width = int(a.width);
    pic.height = int(a.height);
    img::Image frame = f == 0 ? a : img::to_rgba(make_pattern(a.width, a.height, Pattern::Black));
    WebPPictureImportRGBA(&pic, frame.pixels.data(), int(frame.stride()));
    WebPAnimEncoderAdd(enc, &pic, ts, &cfg);
    WebPPictureFree(&pic);
    ts += 100;
  }
  // A null frame marks the end. Its timestamp of 200 gives the second frame, which began at 100,
  // its duration of 100 ms.
  WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
  WebPData d{};
  WebPAnimEncoderAssemble(enc, &d);
  Bytes out(d.bytes, d.bytes + d.size);
  WebPDataClear(&d);
  WebPAnimEncoderDelete(enc);
  return out;
}

// ---- RAW-like containers ------------------------------------------------------------------

Bytes make_tiff_raw(const std::vector<Entry>& ifd0, const std::vector<Entry>& exif, const std::vector<Bytes>& blobs,
                    bool cr2) {
  // Sensor filler with start-of-image traps that never complete.
  Bytes filler(6000);
  std::uint32_t seed = 99;
  for (auto& b : filler) {
    seed = seed * 1664525u + 1013904223u;
    b = std::uint8_t(seed >> 24);
  }
  for (std::size_t at : {100u, 2000u, 4000u}) {
    filler[at] = 0xFF, filler[at + 1] = 0xD8, filler[at + 2] = 0xFF, filler[at + 3] = 0xE0;
  }
  auto with_pointer = [&](std::uint32_t off, std::uint32_t len) {
    std::vector<Entry> e = ifd0;
    if (!blobs.empty()) {
      // The entries exist only when there is a first blob; later blobs are appended to the file
      // without a pointer of their own.
      e.push_back(longs(0x0201, {off}));
      e.push_back(longs(0x0202, {len}));
    }
    return build_tiff(Order::Little, e, exif, {longs(0x0100, {160}), longs(0x0101, {120})}, cr2);
  };
  // A first build with zeros measures the head. Both longs sit inline in their entries, so the
  // real numbers do not change its size. A head of 200 bytes puts the first blob at 200 + 6000 =
  // 6200.
  const std::size_t head = with_pointer(0, 0).size();
  const auto first_len = blobs.empty() ? 0u : std::uint32_t(blobs[0].size());
  Bytes out = with_pointer(std::uint32_t(head + filler.size()), first_len);
  out.insert(out.end(), filler.begin(), filler.end());
  for (const auto& b : blobs) out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes make_lossless_stream(std::size_t bytes) {
  Bytes s = {0xFF, 0xD8};
  // DHT: one table, class 0 id 0, one code of length 1.
  s.insert(s.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01});
  // The table length 0x14 is 20: two length bytes, the table id, sixteen counts and one symbol.
  // These zeros are the counts for code lengths 2 to 16.
  s.insert(s.end(), 15, 0x00);
  s.push_back(0x00);
  // SOF3: 14-bit, 2000x1000, one component.
  s.insert(s.end(), {0xFF, 0xC3, 0x00, 0x0B, 14, 0x03, 0xE8, 0x07, 0xD0, 0x01, 0x01, 0x11, 0x00});
  // SOS: one component, predictor 1.
  s.insert(s.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00});
  std::uint32_t seed = 7;
  // Leaves room for the two end-of-image bytes. The headers take 47 bytes, so a request below 49
  // still yields 49.
  while (s.size() + 2 < bytes) {
    seed = seed * 1103515245u + 12345u;
    const std::uint8_t b = std::uint8_t(seed >> 16);
    if (b == 0xFF) {
      // A stuffed FF takes two bytes. With one byte left before the end marker it would not fit,
      // so another value is drawn.
      if (s.size() + 4 > bytes) continue;
      s.push_back(0xFF);
      s.push_back(0x00);  // stuffed
    } else {
      s.push_back(b);
    }
  }
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

namespace {
// Wraps a body in a box with a big-endian size that includes the 8-byte header: a 16-byte body
// gives 24. `type` must point to at least four characters, and no terminator is copied.
Bytes box(const char* type, const Bytes& body) {
  Bytes b;
  const std::uint32_t size = std::uint32_t(8 + body.size());
  b.insert(b.end(), {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)});
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
}  // namespace

Bytes make_bmff_cr3_like(const Bytes& cmt1, const Bytes& cmt2, const Bytes& prvw, const Bytes& mdat) {
  const Bytes canon = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0, 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  const Bytes prvw_uuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88, 0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
  const Bytes thumb = make_jpeg(16, 12, Pattern::Grey128, 80);
  const Bytes ftyp = box("ftyp", Bytes{'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'});
  // Inner boxes are built first because an outer size depends on the finished bytes inside it. A
  // uuid box carries its 16-byte id ahead of its content.
  const Bytes moov = box("moov", box("uuid", cat({canon, box("CMT1", cmt1), box("CMT2", cmt2), box("THMB", thumb)})));
  const Bytes pv = box("uuid", cat({prvw_uuid, box("PRVW", prvw)}));
  return cat({ftyp, moov, pv, box("mdat", mdat)});
}

Bytes make_raf_like(const Bytes& jpeg) {
  Bytes out(160, 0);
  // Copies 28 characters without the terminator; the rest of the 160-byte header stays zero except
  // for the two fields below.
  std::memcpy(out.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
  const std::uint32_t off = 160, len = std::uint32_t(jpeg.size());
  for (int i = 0; i < 4; ++i) {
    // Highest byte first: the offset 160 is stored as 00 00 00 A0.
    out[84 + std::size_t(i)] = std::uint8_t(off >> (24 - 8 * i));
    out[88 + std::size_t(i)] = std::uint8_t(len >> (24 - 8 * i));
  }
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  out.insert(out.end(), 2048, 0x11);  // "CFA data"
  return out;
}

// ---- files --------------------------------------------------------------------------------

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qx-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable string, which holds the
  // real folder name afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw when removal fails; an exception leaving a destructor would
  // end the program.
  std::filesystem::remove_all(path, ec);
}
std::string TempDir::file(const std::string& name, const Bytes& content) const {
  // Replaces a file of the same name. Folders inside `name` are not created. The stream closes on
  // return, so the caller can read the content, as long as this TempDir lives.
  const auto p = path / name;
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  return p.string();
}

std::optional<std::filesystem::path> shared_fixtures() {
  const std::filesystem::path p = QX_SHARED_FIXTURES;
  // A path that does not exist gives false here and not an exception.
  if (std::filesystem::is_directory(p)) return p;
  std::cout << "real camera fixtures not found at " << p << "\n";
  return std::nullopt;
}

}  // namespace qx::fixtures
