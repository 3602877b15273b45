// Rendering mode: one photo decoded, developed and written as a new JPEG or TIFF file.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "analysis/codecs.hpp"
#include "analysis/exif.hpp"
#include "analysis/open_photo.hpp"
#include "develop/geometry.hpp"
#include "develop/render.hpp"
#include "export/album_export.hpp"
#include "export/xmp.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace qx {

namespace fs = std::filesystem;

namespace {

// An in-memory file for libtiff, so the encoding is finished before a name is reserved.
struct MemFile {
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  std::string error;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  const std::size_t avail = m->pos < m->bytes.size() ? m->bytes.size() - m->pos : 0;
  const std::size_t k = std::min<std::size_t>(avail, std::size_t(n));
  if (k) std::memcpy(buf, m->bytes.data() + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  try {
    if (m->pos + std::size_t(n) > m->bytes.size()) m->bytes.resize(m->pos + std::size_t(n));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(m->bytes.data() + m->pos, buf, std::size_t(n));
  m->pos += std::size_t(n);
  return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? std::int64_t(m->pos) : std::int64_t(m->bytes.size());
  const std::int64_t at = base + std::int64_t(off);
  if (at < 0) return toff_t(-1);
  m->pos = std::size_t(at);
  return toff_t(at);
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return toff_t(static_cast<MemFile*>(h)->bytes.size()); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int on_tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<MemFile*>(user);
  if (m->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->error = (module && *module) ? std::string(module) + ": " + buf : std::string(buf);
  }
  return 1;
}
int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// 8-bit RGB TIFF with libtiff's defaults (no compression, default strips).
Result<std::vector<std::uint8_t>> encode_tiff(const img::Image& rgb) {
  if (rgb.width == 0 || rgb.height == 0) return fail("TIFF: cannot encode an empty image");
  MemFile mem;
  std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
  if (!opts) return fail("TIFF: out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_tiff_error, &mem);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_tiff_warning, &mem);
  TIFF* tif = TIFFClientOpenExt("export", "w", &mem, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                                mem_unmap, opts.get());
  if (!tif) return fail(mem.error.empty() ? "TIFF: cannot start the file" : mem.error);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  bool ok = true;
  for (std::uint32_t y = 0; ok && y < rgb.height; ++y)
    ok = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(rgb.row(y)), y, 0) == 1;
  if (ok) ok = TIFFFlush(tif) == 1;
  TIFFClose(tif);
  if (!ok) return fail(mem.error.empty() ? "TIFF: cannot write the file" : mem.error);
  return std::move(mem.bytes);
}

// A neutral edit at full size renders to the source's own bytes (as render_develop returns them),
// so the decoded image is taken over instead of copied: a 6000 x 4000 copy costs about as much
// as a decode on a loaded machine.
bool keeps_source(const img::Image& src, const Edit& edit, std::optional<std::uint32_t> longEdge) {
  if (!is_neutral_edit(edit) || src.width == 0 || src.height == 0) return false;
  const CropGeometry g = crop_geometry(src.width, src.height, edit.angle, edit.aspect, longEdge);
  return g.outW == src.width && g.outH == src.height;
}

}  // namespace

Result<PhotoExportResult> render_photo(const Photo& photo, const Edit& edit, const std::optional<ExportMark>& mark,
                                       const ExportOptions& options, const fs::path& dest, std::size_t position,
                                       std::string_view extension) {
  auto target = dest_file(dest, render_file_name(options, photo.name, position, extension));
  if (!target) return fail(std::move(target.error()));
  const std::optional<ExifBlock> exif = read_exif_file(photo.path);
  auto decoded = open_photo_image(photo, exif);
  if (!decoded) return fail(std::move(decoded.error()));
  img::Image rendered;
  if (keeps_source(*decoded, edit, options.longEdge)) {
    rendered = img::to_rgb(std::move(*decoded));
  } else {
    rendered = render_develop(*decoded, edit, options.longEdge, load_mask(photo));
    *decoded = img::Image{};  // the full-size source is no longer needed while encoding
  }

  Result<std::vector<std::uint8_t>> bytes = extension == "tif" ? encode_tiff(rendered)
                                                               : img::encode_jpeg(rendered, export_quality(options.quality));
  if (!bytes) return fail(std::move(bytes.error()));
  if (extension != "tif" && mark && options.writeXmp) *bytes = embed_xmp_in_jpeg(*bytes, build_xmp_packet(*mark));

  auto file = unique_dest_path(dest, *target);
  if (!file) return fail(std::move(file.error()));
  if (auto w = file->write_all_and_close(*bytes); !w) return fail(std::move(w.error()));
  PhotoExportResult out;
  out.files.push_back(utf8_lossy(file->path.string()));
  out.rendered = 1;
  return out;
}

}  // namespace qx
