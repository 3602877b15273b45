/*
 * Turns a photo on disk into upright pixels, either whole or reduced to fit a square box, and also
 * reads whole files into memory. A RAW is never decoded itself: its paired file is used if there
 * is one, otherwise the largest JPEG embedded in it. Each path is opened through
 * open_regular_file, and the decoding entry points run under guard_memory, so failures come back
 * as Result errors. For the boxed form JPEG rows stream through WithinSink, while other formats
 * are decoded whole first and then reduced.
 */
#include "analysis/open_photo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "os/file.hpp"
#include "raw/embedded_jpeg.hpp"
#include "records/text.hpp"

namespace qx {
namespace img {

std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> h) {
  const auto starts = [&](const char* magic, std::size_t n, std::size_t at = 0) {
    // The length is tested first, so a short or empty head simply matches nothing.
    return h.size() >= at + n && std::memcmp(h.data() + at, magic, n) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return ImageFormat::Png;
  // The lengths are passed explicitly because these marks contain a zero byte, where strlen would
  // stop.
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return ImageFormat::Tiff;
  // RIFF is a container shared with other formats, so the WEBP tag at offset 8 has to match too;
  // that takes 12 bytes of head.
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return ImageFormat::WebP;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "a.jpg/photo" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  const std::string ext = lower_ascii(path.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
  if (ext == "png") return ImageFormat::Png;
  if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
  if (ext == "webp") return ImageFormat::WebP;
  return std::nullopt;
}

Result<Decoded> decode_file_as(std::FILE* f, ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return decode_jpeg_file(f);
    case ImageFormat::Png: return decode_png_file(f);
    case ImageFormat::Tiff: return decode_tiff_file(f);
    case ImageFormat::WebP: return decode_webp_file(f);
  }
  // Reached only if format holds a value outside the four cases.
  return fail("image format not recognised");
}

Result<os::File> open_regular_file(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; O_CLOEXEC keeps the
  // descriptor out of programs started by exec.
  os::File fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) return fail(os::sys_error(errno));
  struct stat st {};
  // Asking the open descriptor rather than the path means the answer is about the very file that
  // will be read, even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(os::sys_error(errno));
  if (!S_ISREG(st.st_mode))
    return fail(S_ISDIR(st.st_mode) ? os::sys_error(EISDIR) : make_error("not a regular file"));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Non-blocking mode was only needed for the open itself; failing to clear it is not treated as
  // an error.
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace img

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct OpenedFile {
  File file;
  img::ImageFormat format;
};

// The file through an 8 KiB buffer, with its format: the forced one, else from the content, else
// from the extension.
Result<OpenedFile> open_image_file(const std::string& path, std::optional<img::ImageFormat> forced) {
  auto fd = img::open_regular_file(path);
  if (!fd) return fail(std::move(fd.error()).context("abrindo " + path));
  // fdopen takes over the descriptor without duplicating it. If it fails, fd still owns and closes
  // it; once it succeeds, fd must let go or the descriptor would be closed twice.
  File f(::fdopen(fd->get(), "rb"));
  if (!f) return fail(os::sys_error(errno).context("abrindo " + path));
  (void)fd->release();  // the stream owns it now
  // Has to come before the first read on the stream.
  std::setvbuf(f.get(), nullptr, _IOFBF, 8192);
  std::optional<img::ImageFormat> format = forced;
  if (!format) {
    std::uint8_t head[16];
    const std::size_t n = std::fread(head, 1, sizeof head, f.get());
    // Fewer than 16 bytes is fine for a tiny file; only a real read error stops here.
    if (std::ferror(f.get())) return fail(os::sys_error(errno));
    // Back to the start, since the decoder needs the bytes just sniffed.
    if (std::fseek(f.get(), 0, SEEK_SET) != 0) return fail(os::sys_error(errno));
    format = img::sniff_format(std::span<const std::uint8_t>(head, n));
    // Content outranks the name: a PNG called photo.jpg is decoded as PNG, and the extension
    // counts only when no signature matches.
    if (!format) format = img::format_from_extension(path);
  }
  if (!format) return fail("image format not recognised");
  return OpenedFile{std::move(f), *format};
}

Result<img::Image> decode_path_unguarded(const std::string& path, std::optional<img::ImageFormat> forced) {
  auto opened = open_image_file(path, forced);
  if (!opened) return fail(std::move(opened.error()));
  auto d = img::decode_file_as(opened->file.get(), opened->format);
  if (!d) return fail(std::move(d.error()));
  return img::apply_orientation(std::move(d->image), d->orientation);
}

// Images are large: running out of memory is an error value, never an exception.
template <class F>
auto guard_memory(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    // Only bad_alloc is turned into an error; other exceptions pass through.
    return fail(os::sys_error(ENOMEM));
  }
}

Result<img::Image> decode_path(const std::string& path, std::optional<img::ImageFormat> forced) {
  return guard_memory([&] { return decode_path_unguarded(path, forced); });
}

}  // namespace

Result<FileBytes> read_whole_file(const std::string& path) {
  const auto fail_read = [&](Error e) { return fail(std::move(e).context("lendo " + path)); };
  auto fd = img::open_regular_file(path);
  if (!fd) return fail_read(std::move(fd.error()));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail_read(os::sys_error(errno));
  // One buffer of the file's size, never regrown and never cleared first: the reads fill it.
  // A file that grows meanwhile is read as far as it was long when opened.
  FileBytes out;
  // Caught here because this function does not run under guard_memory, and so that the error also
  // names the path.
  try {
    out.data = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(st.st_size));
  } catch (const std::bad_alloc&) {
    return fail_read(os::sys_error(ENOMEM));
  }
  const std::size_t want = std::size_t(st.st_size);
  // read may deliver less than asked, so out.size is both the next write position and the count of
  // valid bytes. A 100-byte file cut to 60 after fstat ends with size 60 in a 100-byte buffer.
  while (out.size < want) {
    const ssize_t r = ::read(fd->get(), out.data.get() + out.size, want - out.size);
    if (r < 0) {
      // Interrupted by a signal before any byte arrived: try the same read again.
      if (errno == EINTR) continue;
      return fail_read(os::sys_error(errno));
    }
    if (r == 0) break;  // it shrank
    out.size += std::size_t(r);
  }
  return out;
}

Result<img::Image> decode_image_file(const std::string& path) {
  return decode_path(path, std::nullopt);
}

Result<img::Image> decode_image_file_by_extension(const std::string& path) {
  // The extension alone decides, with no look at the content; an unknown one fails before the file
  // is opened.
  const auto format = img::format_from_extension(path);
  if (!format) return fail("image format not recognised");
  return decode_path(path, format);
}

namespace {

// A RAW's largest embedded JPEG, copied out of the mapped file: the file is scanned once from the
// page cache and only the preview gets memory of its own.
struct EmbeddedJpeg {
  std::vector<std::uint8_t> bytes;
  [[nodiscard]] std::span<const std::uint8_t> jpeg() const { return bytes; }
};

Result<EmbeddedJpeg> read_embedded_jpeg(const std::string& path) {
  const auto fail_read = [&](Error e) { return fail(std::move(e).context("lendo " + path)); };
  auto fd = img::open_regular_file(path);
  if (!fd) return fail_read(std::move(fd.error()));
  auto map = os::MappedFile::map(fd->get());
  if (!map) return fail_read(std::move(map.error()));
  std::optional<raw::ByteRange> range;
  // Both uses of the mapped bytes, this scan and the copy below, go through read_mapped so that
  // its error can be returned. The range comes out through the captured variable.
  if (auto r = os::read_mapped(*map, [&] { range = raw::largest_embedded_jpeg(map->bytes()); }); !r)
    return fail_read(std::move(r.error()));
  if (!range) return fail("RAW sem preview embutido");
  EmbeddedJpeg out;
  // May throw bad_alloc; both callers run under guard_memory, which turns it into an error.
  out.bytes.resize(range->length);
  const std::uint8_t* from = map->bytes().data() + range->offset;
  if (auto r = os::read_mapped(*map, [&] { std::memcpy(out.bytes.data(), from, out.bytes.size()); }); !r)
    return fail_read(std::move(r.error()));
  return out;
}

// EXIF values 2 to 8 flip or rotate; 1 is upright, and 0 is used here for no orientation.
bool turns(unsigned orientation) { return orientation >= 2 && orientation <= 8; }

// The stream's own orientation wins; 1 counts as none, so the RAW's value applies then.
unsigned stream_orientation(unsigned own, unsigned fallback) { return turns(own) ? own : fallback; }

Result<img::Image> open_unguarded(const Photo& photo, const std::optional<ExifBlock>& exif) {
  if (!photo.isRaw) return decode_image_file(photo.path);
  if (photo.pairPath) return decode_image_file(*photo.pairPath);
  auto raw = read_embedded_jpeg(photo.path);
  if (!raw) return fail(std::move(raw.error()));
  auto d = img::decode_jpeg_memory(raw->jpeg());
  if (!d) return fail(std::move(d.error()));
  // The RAW's EXIF matters only on this path; a directly decoded or paired file is turned by its
  // own orientation alone.
  const unsigned o = stream_orientation(d->orientation, exif ? exif_orientation(*exif) : 0);
  return img::apply_orientation(std::move(d->image), o);
}

}  // namespace

Result<img::Image> open_photo_image(const Photo& photo, const std::optional<ExifBlock>& exif) {
  return guard_memory([&] { return open_unguarded(photo, exif); });
}

namespace {

// JPEG rows into the area reduction, or into a whole image when it already fits the box.
struct WithinSink final : img::RowSink {
  WithinScratch& sc;
  std::uint32_t box;
  unsigned fallback;  // the orientation when the stream has none of its own
  unsigned orientation = 0;
  img::Size upright;
  bool reducing = false;

  WithinSink(WithinScratch& s, std::uint32_t b, unsigned f) : sc(s), box(b), fallback(f) {}
  void begin(img::Size size, img::PixelFormat format, unsigned own) override {
    orientation = stream_orientation(own, fallback);
    // The box is compared with the turned size: when the orientation swaps sides, 4000 x 3000
    // counts as 3000 x 4000.
    upright = img::orientation_swaps(orientation) ? img::Size{size.height, size.width} : size;
    reducing = std::max(upright.width, upright.height) > box;
    if (reducing) {
      img::area_stream_begin(sc.stream, size, format, orientation,
                             img::fit_box_size(upright.width, upright.height, box, box));
      // Room for one source row, with the format's numeric value as bytes per pixel: width 4000
      // and value 3 need 12000 bytes.
      sc.row.resize(std::size_t(size.width) * unsigned(format));
    } else {
      img::reshape(sc.whole, size.width, size.height, format);
    }
  }
  // While reducing, every row gets the same buffer, so row_done has to consume it before the next
  // row is written.
  std::uint8_t* row_buffer(std::uint32_t y) override { return reducing ? sc.row.data() : sc.whole.row(y); }
  void row_done(std::uint32_t) override {
    if (reducing) img::area_stream_row(sc.stream, sc.row.data());
  }
  // Returns the full upright size before reduction, not the size of out. Where no turn is needed
  // the images are swapped, which leaves out's former buffer in the scratch for later use.
  img::Size finish(img::Image& out) {
    if (reducing) img::area_stream_end(sc.stream, out);
    else if (turns(orientation)) img::apply_orientation_into(sc.whole, orientation, out);
    else std::swap(out, sc.whole);
    return upright;
  }
};

// Expects an image already turned upright. The size is noted first because im may be moved away,
// and a longer side equal to the box is kept whole, as in WithinSink.
img::Size fit_whole(img::Image im, std::uint32_t box, img::Image& out) {
  const img::Size size{im.width, im.height};
  if (std::max(im.width, im.height) <= box) out = std::move(im);
  else out = img::fit_area(im, box, box);
  return size;
}

Result<img::Size> within_file(const std::string& path, std::uint32_t box, WithinScratch& sc, img::Image& out) {
  auto opened = open_image_file(path, std::nullopt);
  if (!opened) return fail(std::move(opened.error()));
  if (opened->format != img::ImageFormat::Jpeg) {
    auto d = img::decode_file_as(opened->file.get(), opened->format);
    if (!d) return fail(std::move(d.error()));
    return fit_whole(img::apply_orientation(std::move(d->image), d->orientation), box, out);
  }
  WithinSink sink(sc, box, 0);
  // out is written only in finish, so a failed decode leaves it as it was.
  if (auto r = img::decode_jpeg_rows_file(opened->file.get(), sink); !r) return fail(std::move(r.error()));
  return sink.finish(out);
}

Result<img::Size> within_unguarded(const Photo& photo, const std::optional<ExifBlock>& exif, std::uint32_t box,
                                   WithinScratch& sc, img::Image& out) {
  // Picks the source in the same order as open_unguarded; the two must stay in step, or the whole
  // and the reduced image could show different pictures.
  if (!photo.isRaw) return within_file(photo.path, box, sc, out);
  if (photo.pairPath) return within_file(*photo.pairPath, box, sc, out);
  auto raw = read_embedded_jpeg(photo.path);
  if (!raw) return fail(std::move(raw.error()));
  WithinSink sink(sc, box, exif ? exif_orientation(*exif) : 0);
  if (auto r = img::decode_jpeg_rows_memory(raw->jpeg(), sink); !r) return fail(std::move(r.error()));
  return sink.finish(out);
}

}  // namespace

// The scratch keeps its buffers between calls, so concurrent calls each need their own.
Result<img::Size> open_photo_within(const Photo& photo, const std::optional<ExifBlock>& exif, std::uint32_t box_side,
                                    WithinScratch& scratch, img::Image& out) {
  return guard_memory([&] { return within_unguarded(photo, exif, box_side, scratch, out); });
}

}  // namespace qx
