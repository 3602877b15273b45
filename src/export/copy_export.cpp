// Copy mode: each photo's file (and pair file) copied into the destination with its XMP.
#include <unistd.h>

#include <cerrno>

#include "analysis/codecs.hpp"
#include "export/album_export.hpp"
#include "export/sidecar.hpp"
#include "export/xmp.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace qx {

namespace fs = std::filesystem;

namespace {

// Copies a photo's file, and its pair when asked, into the destination and writes its XMP metadata
// along with it. copy_with_xmp prepares the develop settings and a packet for each file; copy_one
// embeds the packet in a JPEG or puts a sidecar next to another kind of copy. Paths, counts and
// warnings collect in one PhotoExportResult. A sidecar that fails leaves a warning, while a failed
// copy ends the photo with an error.
Result<std::vector<std::uint8_t>> read_all(int fd) {
  std::vector<std::uint8_t> out;
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return out;
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so it is simply tried again.
      if (errno == EINTR) continue;
      return fail(os::sys_error(errno));
    }
    // A read may fill only part of the buffer, so just the n bytes it delivered are taken.
    out.insert(out.end(), buf, buf + n);
  }
}

// A path need not be valid UTF-8, so this text serves messages and results; files are opened
// through the path itself.
std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

// Sidecar of `file`: counted on success, a warning naming `file` otherwise.
void sidecar_for(const fs::path& file, std::string_view packet, PhotoExportResult& out) {
  if (auto r = write_xmp_sidecar(file, packet); !r) {
    out.warnings.push_back(sidecar_failed_text(path_text(file), r.error().message()));
    return;
  }
  ++out.xmpWritten;
  out.sidecars.push_back({path_text(xmp_sidecar_path(file)), path_text(file)});
}

// One copied file: the JPEG with its packet embedded, or a plain copy with a sidecar.
Result<void> copy_one(const fs::path& source, const std::optional<std::string>& packet, bool is_jpeg,
                      const fs::path& dest, PhotoExportResult& out) {
  auto target = dest_file(dest, source.filename().string());
  if (!target) return fail(std::move(target.error()));
  auto src = img::open_regular_file(source.string());
  if (!src) return fail(std::move(src.error()));
  fs::path path;
  // A JPEG without a packet takes the plain copy below, which does not load the whole file into
  // memory here.
  if (is_jpeg && packet) {
    auto bytes = read_all(src->get());
    if (!bytes) return fail(std::move(bytes.error()));
    auto written = write_dest_file(dest, *target, embed_xmp_in_jpeg(*bytes, *packet));
    if (!written) return fail(std::move(written.error()));
    path = std::move(*written);
    ++out.xmpWritten;
  } else {
    auto file = open_dest_file(*target);
    if (!file) return fail(std::move(file.error()));
    if (auto c = os::copy_all(src->get(), file->fd()); !c) return c;
    auto published = unique_dest_path(dest, *target, *file);
    if (!published) return fail(std::move(published.error()));
    path = std::move(*published);
    // The sidecar has to wait for publishing, because it belongs to the final name, which may be
    // "a (2).cr2" instead of "a.cr2".
    if (packet) sidecar_for(path, *packet, out);
  }
  ++out.copied;
  out.files.push_back(path_text(path));
  return {};
}

}  // namespace

Result<PhotoExportResult> copy_with_xmp(const Photo& photo, const Edit& edit, const std::optional<ExportMark>& mark,
                                        const ExportOptions& options, const fs::path& dest) {
  std::string settings_own, settings_jpeg;
  if (options.includeDevelop && !is_neutral_edit(edit)) {
    settings_own = xmp_crs_pairs(edit, photo.isRaw, options.includeCrop, photo.width, photo.height);
    // A RAW photo can have a JPEG as its pair, so one photo may need both forms of the settings.
    // With a neutral edit both stay empty.
    settings_jpeg = xmp_crs_pairs(edit, false, options.includeCrop, photo.width, photo.height);
  }
  std::vector<fs::path> files{fs::path(photo.path)};
  if (options.includePairs && photo.pairPath) files.emplace_back(*photo.pairPath);
  // Requiring a mark here is what allows *mark to be read in the loop.
  const bool want_xmp = options.writeXmp && mark.has_value();
  const bool beside = want_xmp && options.xmpBesideOriginals;

  PhotoExportResult out;
  for (const fs::path& file : files) {
    const bool is_jpeg = is_jpeg_file_name(file.filename().string());
    std::optional<std::string> packet;
    if (want_xmp) packet = build_xmp_packet(*mark, is_jpeg ? settings_jpeg : settings_own);
    if (options.copyFiles)
      if (auto r = copy_one(file, packet, is_jpeg, dest, out); !r) return fail(std::move(r.error()));
    // beside implies want_xmp, so packet is set here. This also runs when copyFiles is off; a JPEG
    // original gets no sidecar.
    if (beside && !is_jpeg) sidecar_for(file, *packet, out);
  }
  return out;
}

}  // namespace qx
