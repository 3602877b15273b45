// Rendering mode: one photo decoded, developed and written as a new JPEG or TIFF file.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "analysis/codecs.hpp"
#include "analysis/exif.hpp"
#include "analysis/open_photo.hpp"
#include "develop/geometry.hpp"
#include "develop/render.hpp"
#include "develop/stream.hpp"
#include "export/album_export.hpp"
#include "export/xmp.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace qx {

namespace fs = std::filesystem;

namespace {

// A neutral edit at full size renders to the source's own bytes (as render_develop returns them),
// so the decoded image is taken over instead of copied: a 6000 x 4000 copy costs about as much
// as a decode on a loaded machine.
bool keeps_source(const img::Image& src, const Edit& edit, std::optional<std::uint32_t> longEdge) {
  if (!is_neutral_edit(edit) || src.width == 0 || src.height == 0) return false;
  const CropGeometry g = crop_geometry(src.width, src.height, edit.angle, edit.aspect, longEdge);
  return g.outW == src.width && g.outH == src.height;
}

// A JPEG decoded straight from a file (the photo's own, or a RAW's pair) and rendered to JPEG
// goes band by band, with no full-size image: the bytes of the whole-image way. None when the
// photo takes the whole-image way. keeps_source implies a streamed copy of the source's rows.
std::optional<Result<std::vector<std::uint8_t>>> streamed_jpeg(const Photo& photo, const Edit& edit,
                                                               const ExportOptions& options,
                                                               std::string_view extension) {
  if (extension == "tif" || (photo.isRaw && !photo.pairPath)) return std::nullopt;
  // Retouching reads copies of the whole source; without it the mask is not read at all.
  if (needs_retouch(edit, RetouchMask{})) return std::nullopt;
  const std::string& file = photo.isRaw ? *photo.pairPath : photo.path;
  auto streamed = develop_jpeg_file_streamed(file, edit, options.longEdge, std::nullopt, export_quality(options.quality));
  if (!streamed) return std::nullopt;
  if (!*streamed) return Result<std::vector<std::uint8_t>>(fail(std::move(streamed->error())));
  return Result<std::vector<std::uint8_t>>(std::move((*streamed)->bytes));
}

}  // namespace

Result<PhotoExportResult> render_photo(const Photo& photo, const Edit& edit, const std::optional<ExportMark>& mark,
                                       const ExportOptions& options, const fs::path& dest, std::size_t position,
                                       std::string_view extension) {
  auto target = dest_file(dest, render_file_name(options, photo.name, position, extension));
  if (!target) return fail(std::move(target.error()));
  const std::optional<ExifBlock> exif = read_exif_file(photo.path);
  std::optional<Result<std::vector<std::uint8_t>>> streamed = streamed_jpeg(photo, edit, options, extension);
  Result<std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>{};
  if (streamed) {
    if (!*streamed) return fail(std::move(streamed->error()));
    bytes = std::move(*streamed);
  } else {
    auto decoded = open_photo_image(photo, exif);
    if (!decoded) return fail(std::move(decoded.error()));
    img::Image rendered;
    if (keeps_source(*decoded, edit, options.longEdge)) {
      rendered = img::to_rgb(std::move(*decoded));
    } else {
      rendered = render_develop(*decoded, edit, options.longEdge, load_mask(photo));
      img::reuse_pixels(*decoded);  // the full-size source is no longer needed while encoding
    }
    bytes = extension == "tif" ? img::encode_tiff(rendered) : img::encode_jpeg(rendered, export_quality(options.quality));
    img::reuse_pixels(rendered);  // for the next photo of the run
    if (!bytes) return fail(std::move(bytes.error()));
  }
  if (extension != "tif" && mark && options.writeXmp) *bytes = embed_xmp_in_jpeg(*bytes, build_xmp_packet(*mark));

  auto path = write_dest_file(dest, *target, *bytes);
  if (!path) return fail(std::move(path.error()));
  PhotoExportResult out;
  out.files.push_back(utf8_lossy(path->string()));
  out.rendered = 1;
  return out;
}

}  // namespace qx
