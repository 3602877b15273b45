// PNG through libpng's low-level API: no gamma handling, so samples stay as stored; 16-bit
// samples are scaled to 8 bits with rounding. Errors longjmp back from our error callback.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <png.h>

#include "analysis/codecs.hpp"
#include "analysis/exif.hpp"

namespace qx::img {
namespace {

// Carries one decode between decode_png_file, run_decode and the libpng callback. A jump leaves
// only a false return value, so the outcome is read from here afterwards: too_large is checked
// first, then image_done, and error is reported only when no complete image was read.
struct PngState {
  Decoded out;
  std::string error;
  bool too_large = false;
  bool image_done = false;
  std::vector<png_bytep> rows;  // here, not in run_decode: a longjmp skips destructors
};

// Must not return, since libpng forbids an error handler to do so. The text is stored before the
// jump to the setjmp in run_decode.
void on_error(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  st->error = msg ? msg : "PNG error";
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// Gives 0 when the chunk is absent or its block does not parse, which the caller takes as no
// orientation found.
unsigned exif_chunk_orientation(png_structp png, png_infop info) {
  png_uint_32 n = 0;
  png_bytep data = nullptr;
  if (!info || !png_get_eXIf_1(png, info, &n, &data) || !data) return 0;
  auto block = parse_exif_tiff(std::span<const std::uint8_t>(data, n));
  return block ? exif_orientation(*block) : 0;
}

bool run_decode(png_structp png, png_infop info, png_infop end, PngState& st) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_chunk_malloc_max(png, kDecodeLimitBytes);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  st.out.full = {w, h};
  png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
  png_set_scale_16(png);
  png_set_interlace_handling(png);
  // Applies the transforms requested above to the header info, so the channel count read next is
  // that of the expanded pixels.
  png_read_update_info(png, info);
  const unsigned ch = png_get_channels(png, info);
  // Multiplied in 64 bits and checked before the pixels are allocated. With the 512 MiB limit,
  // 16384x8192 RGBA is exactly 536870912 bytes and passes; one more row is refused.
  if (std::uint64_t(w) * h * ch > kDecodeLimitBytes) {
    st.too_large = true;
    return false;
  }
  Image& im = st.out.image;
  im.width = w;
  im.height = h;
  im.format = ch == 1 ? PixelFormat::Grey : ch == 2 ? PixelFormat::GreyAlpha : ch == 3 ? PixelFormat::Rgb : PixelFormat::Rgba;
  im.pixels.resize(im.stride() * h);
  // These pointers lead into im.pixels, which must not be resized until the image is read.
  st.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) st.rows[y] = im.row(y);
  png_read_image(png, st.rows.data());
  // Set once every row is in place: an error after this point still makes run_decode return false,
  // but decode_png_file keeps the image.
  st.image_done = true;
  st.out.orientation = exif_chunk_orientation(png, info);
  // An eXIf chunk after the image data; a damaged tail only loses that.
  png_read_end(png, end);
  if (st.out.orientation == 0) st.out.orientation = exif_chunk_orientation(png, end);
  return true;
}

void read_file(png_structp png, png_bytep data, size_t n) {
  auto* f = static_cast<std::FILE*>(png_get_io_ptr(png));
  // A short read is an error even at end of file; ferror separates a system failure from
  // truncation. png_error does not return.
  if (std::fread(data, 1, n, f) != n) png_error(png, std::ferror(f) ? std::strerror(errno) : "Read Error: file truncated");
}

}  // namespace

Result<Decoded> decode_png_file(std::FILE* f) {
  PngState st;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
  if (!png) return fail("PNG: cannot create the decoder");
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  if (!info || !end) {
    png_destroy_read_struct(&png, &info, &end);
    return fail("PNG: cannot create the decoder");
  }
  png_set_read_fn(png, f, read_file);
  bool ok = false;
  try {
    // Growing the pixel or row vectors can throw, and the libpng structs have no destructor, so
    // they are destroyed in the catch as well as on the normal path.
    ok = run_decode(png, info, end, st);
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&png, &info, &end);
    return fail("PNG: out of memory");
  }
  png_destroy_read_struct(&png, &info, &end);
  if (st.too_large)
    return fail("PNG: image of " + std::to_string(st.out.full.width) + "x" + std::to_string(st.out.full.height) +
                " exceeds the 512 MiB decode limit");
  if (!ok && !st.image_done) return fail(st.error);
  return std::move(st.out);
}

}  // namespace qx::img
