// TIFF through libtiff, with per-handle error handlers (thread-safe texts, nothing on stderr)
// and the decode limit as libtiff's largest single allocation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "analysis/codecs.hpp"

namespace qx::img {
namespace {

// Collects the error text of one TIFF handle, for reading a stream, writing a descriptor or
// encoding to memory. Each public function makes its own, passes it through make_options, and
// falls back to a fixed message when libtiff reported nothing.
struct Handlers {
  std::string error;
};

// Keeps the first message of a handle and ignores later ones; vsnprintf cuts a text longer than
// the buffer.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* h = static_cast<Handlers*>(user);
  if (h->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    h->error = (module && *module) ? std::string(module) + ": " + buf : std::string(buf);
  }
  return 1;  // handled: the global handler would print to stderr
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// The options hold a pointer to h, so h must outlive the TIFF handle opened with them. Null when
// libtiff cannot allocate.
std::unique_ptr<TIFFOpenOptions, OptionsDeleter> make_options(Handlers& h) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> o(TIFFOpenOptionsAlloc());
  if (!o) return o;
  TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), tmsize_t(kDecodeLimitBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(o.get(), on_error, &h);
  TIFFOpenOptionsSetWarningHandlerExtR(o.get(), on_warning, &h);
  return o;
}

// Client procedures over a stdio stream (reading) or a descriptor (writing).
tmsize_t file_read(thandle_t h, void* buf, tmsize_t n) {
  return tmsize_t(std::fread(buf, 1, size_t(n), static_cast<std::FILE*>(h)));
}
tmsize_t file_write(thandle_t, void*, tmsize_t) { return 0; }
// Returns the new absolute position, as libtiff expects, which fseeko alone does not give.
toff_t file_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<std::FILE*>(h);
  if (::fseeko(f, off_t(off), whence) != 0) return toff_t(-1);
  return toff_t(::ftello(f));
}
// TIFFClose calls this, so the stream, descriptor or buffer stays with its owner.
int no_close(thandle_t) { return 0; }
toff_t file_size(thandle_t h) {
  struct stat st {};
  return ::fstat(::fileno(static_cast<std::FILE*>(h)), &st) == 0 ? toff_t(st.st_size) : 0;
}
// Zero tells libtiff that no mapping exists, so it goes through the read procedure.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// Target of save_tiff_unguarded. A write callback can only answer -1, so the system error is
// parked in write_error until the handle is closed.
struct FdSink {
  os::File fd;
  std::optional<Error> write_error;
};
tmsize_t fd_read(thandle_t h, void* buf, tmsize_t n) {
  const ssize_t r = ::read(static_cast<FdSink*>(h)->fd.get(), buf, size_t(n));
  return r < 0 ? 0 : tmsize_t(r);
}
tmsize_t fd_write(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<FdSink*>(h);
  auto w = os::write_all(s->fd.get(), buf, std::size_t(n));
  if (w) return n;
  s->write_error = std::move(w.error());
  return -1;
}
toff_t fd_seek(thandle_t h, toff_t off, int whence) {
  const off_t r = ::lseek(static_cast<FdSink*>(h)->fd.get(), off_t(off), whence);
  return r < 0 ? toff_t(-1) : toff_t(r);
}
toff_t fd_size(thandle_t h) {
  struct stat st {};
  return ::fstat(static_cast<FdSink*>(h)->fd.get(), &st) == 0 ? toff_t(st.st_size) : 0;
}

}  // namespace

Result<Decoded> decode_tiff_file(std::FILE* f) {
  Handlers h;
  auto opts = make_options(h);
  if (!opts) return fail("TIFF: out of memory");
  // The m in the mode turns off memory mapping. The stream f is borrowed and remains open after
  // the handle is released.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("image", "rm", f, file_read, file_write, file_seek, no_close,
                                                          file_size, no_map, no_unmap, opts.get()));
  if (!tif) return fail(h.error.empty() ? "TIFF: cannot read the file" : h.error);
  Decoded out;
  std::uint16_t orientation = 0;
  // Without the tag, out.orientation keeps its initial value.
  if (TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation) == 1) out.orientation = orientation;
  char emsg[1024] = "";
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageOK(tif.get(), emsg) || !TIFFRGBAImageBegin(&img, tif.get(), 0, emsg))
    return fail(h.error.empty() ? std::string(emsg) : h.error);
  // Rows as stored: our own transform applies the orientation, libtiff must not flip.
  img.req_orientation = img.orientation;
  const std::uint32_t w = img.width, hgt = img.height;
  out.full = {w, hgt};
  // The raster takes four bytes per pixel even when the result is RGB, so the limit is tested on
  // that: 12000x12000 needs 576000000 bytes and is refused.
  if (std::uint64_t(w) * hgt * 4 > kDecodeLimitBytes) {
    TIFFRGBAImageEnd(&img);
    return fail("TIFF: image of " + std::to_string(w) + "x" + std::to_string(hgt) + " exceeds the 512 MiB decode limit");
  }
  try {
    std::vector<std::uint32_t> raster(std::size_t(w) * hgt);
    const int ok = TIFFRGBAImageGet(&img, raster.data(), w, hgt);
    const bool alpha = img.alpha != 0;
    TIFFRGBAImageEnd(&img);
    if (!ok) return fail(h.error.empty() ? "TIFF: cannot decode the image" : h.error);
    out.image = make_image(w, hgt, alpha ? PixelFormat::Rgba : PixelFormat::Rgb);
    const unsigned ch = out.image.channels();
    std::uint8_t* d = out.image.pixels.data();
    // Each raster value packs red in the low byte and alpha in the high one: 0x80FF2010 gives R
    // 0x10, G 0x20, B 0xFF and A 0x80. Without alpha the top byte is dropped and d advances by
    // three.
    for (std::uint32_t px : raster) {
      d[0] = std::uint8_t(TIFFGetR(px));
      d[1] = std::uint8_t(TIFFGetG(px));
      d[2] = std::uint8_t(TIFFGetB(px));
      if (alpha) d[3] = std::uint8_t(TIFFGetA(px));
      d += ch;
    }
  } catch (const std::bad_alloc&) {
    return fail("TIFF: out of memory");
  }
  return out;
}

namespace {

// 8-bit RGB with libtiff's defaults (no compression, default strips).
bool write_rgb_tiff(TIFF* tif, const Image& rgb) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // The default strip size is worked out from the row size, so width, samples, bits and planar
  // layout must be set before it.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  bool ok = true;
  for (std::uint32_t y = 0; ok && y < rgb.height; ++y)
    ok = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgb.row(y)), y, 0) == 1;
  // TIFFClose returns nothing, so the flush is what reports a failure in writing the last strip or
  // the directory.
  if (ok) ok = TIFFFlush(tif) == 1;
  // The handle is closed on success and failure alike; callers must not use or close it
  // afterwards.
  TIFFClose(tif);
  return ok;
}

Result<void> save_tiff_unguarded(const Image& image, const std::string& path) {
  // An RGB image is used in place through the reference; only other formats pay for a converted
  // copy, which has to live until the writing ends.
  const Image converted = image.format == PixelFormat::Rgb ? Image{} : to_rgb(image);
  const Image& rgb = image.format == PixelFormat::Rgb ? image : converted;
  FdSink sink;
  sink.fd = os::File(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!sink.fd.is_open()) return fail(os::sys_error(errno));
  Handlers h;
  auto opts = make_options(h);
  bool ok = false;
  if (opts) {
    TIFF* tif = TIFFClientOpenExt(path.c_str(), "wl", &sink, fd_read, fd_write, fd_seek, no_close, fd_size, no_map,
                                  no_unmap, opts.get());
    if (tif) ok = write_rgb_tiff(tif, rgb);
  }
  // Closed after write_rgb_tiff has released the TIFF handle, since closing that can still write.
  // Its own result is returned only if nothing failed earlier.
  auto closed = sink.fd.close();
  // Comes before the libtiff text, because the system error names the actual cause of the failed
  // write.
  if (sink.write_error) return fail(std::move(*sink.write_error));
  if (!ok) return fail(h.error.empty() ? "TIFF: cannot write the file" : h.error);
  return closed;
}

// An in-memory file, so an encoding is finished before its destination is touched.
struct MemFile {
  std::vector<std::uint8_t> bytes;
  // May lie beyond bytes.size() after a seek; reads then give 0 and a write fills the gap.
  std::size_t pos = 0;
};
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  const std::size_t avail = m->pos < m->bytes.size() ? m->bytes.size() - m->pos : 0;
  const std::size_t k = std::min<std::size_t>(avail, std::size_t(n));
  if (k) std::memcpy(buf, m->bytes.data() + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
// Overwrites in place or grows the buffer. With 8 bytes held, writing 4 at position 4 keeps the
// size, while writing 4 at position 10 grows it to 14 and leaves bytes 8 and 9 zero.
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  try {
    if (m->pos + std::size_t(n) > m->bytes.size()) m->bytes.resize(m->pos + std::size_t(n));
  } catch (const std::bad_alloc&) {
    // The exception must not pass through libtiff's C frames, so it becomes a failed write.
    return -1;
  }
  std::memcpy(m->bytes.data() + m->pos, buf, std::size_t(n));
  m->pos += std::size_t(n);
  return n;
}
// Moves the position without resizing. From a size of 8, SEEK_END with 2 gives 10; a target below
// zero is refused and the position stays as it was.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  const std::int64_t base =
      whence == SEEK_SET ? 0 : whence == SEEK_CUR ? std::int64_t(m->pos) : std::int64_t(m->bytes.size());
  const std::int64_t at = base + std::int64_t(off);
  if (at < 0) return toff_t(-1);
  m->pos = std::size_t(at);
  return toff_t(at);
}
toff_t mem_size(thandle_t h) { return toff_t(static_cast<MemFile*>(h)->bytes.size()); }

}  // namespace

// Turns an allocation failure during conversion or writing into the ENOMEM system error, so
// callers get a Result instead of an exception.
Result<void> save_tiff(const Image& image, const std::string& path) {
  if (image.width == 0 || image.height == 0) return fail("TIFF: cannot encode an empty image");
  try {
    return save_tiff_unguarded(image, path);
  } catch (const std::bad_alloc&) {
    return fail(os::sys_error(ENOMEM));
  }
}

Result<std::vector<std::uint8_t>> encode_tiff(const Image& image) {
  if (image.width == 0 || image.height == 0) return fail("TIFF: cannot encode an empty image");
  try {
    const Image converted = image.format == PixelFormat::Rgb ? Image{} : to_rgb(image);
    const Image& rgb = image.format == PixelFormat::Rgb ? image : converted;
    // Declared before the handle is opened and alive until it is closed, as libtiff keeps pointers
    // to both mem and h.
    MemFile mem;
    Handlers h;
    auto opts = make_options(h);
    if (!opts) return fail("TIFF: out of memory");
    TIFF* tif = TIFFClientOpenExt("memory", "w", &mem, mem_read, mem_write, mem_seek, no_close, mem_size, no_map,
                                  no_unmap, opts.get());
    if (!tif) return fail(h.error.empty() ? "TIFF: cannot start the file" : h.error);
    if (!write_rgb_tiff(tif, rgb)) return fail(h.error.empty() ? "TIFF: cannot write the file" : h.error);
    // The handle is already closed here, so nothing writes to the buffer any more and it can be
    // moved out.
    return std::move(mem.bytes);
  } catch (const std::bad_alloc&) {
    return fail(os::sys_error(ENOMEM));
  }
}

}  // namespace qx::img
