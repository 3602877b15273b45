/*
 * Renders a photo's thumbnail with its edit into the cache folder and deletes outdated results.
 * The edit's hash is part of the file name, so a changed edit normally gets a new file and the old
 * one stays until remove_old_edited_thumb is called for it. That function accepts only the pattern
 * edited_thumb_name produces, so the two must change together.
 */
#include "develop/edited_thumbs.hpp"

#include <tbb/parallel_for.h>

#include <system_error>

#include "analysis/analyze_photo.hpp"
#include "analysis/codecs.hpp"
#include "analysis/open_photo.hpp"
#include "develop/render.hpp"
#include "records/hex_id.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace qx {

namespace {

// True for an empty string; the caller checks the length first.
bool is_hex_lower(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string edited_thumb_name(const std::string& photoId, const Edit& edit) {
  std::string text;
  write_edit_json(edit, text);
  return photoId + "_e" + hex_id(text).substr(0, 8) + ".jpg";
}

std::optional<std::string> render_edit_to_cache(const Photo& photo, const std::filesystem::path& cacheFolder) {
  // The cheap tests come before decoding, so an unedited photo costs no file access.
  if (!photo.edit || is_neutral_edit(*photo.edit) || !photo.thumb) return std::nullopt;
  if (!is_hex_id(photo.id)) return std::nullopt;  // the id becomes part of a file name
  auto thumb = decode_image_file_by_extension(*photo.thumb);
  if (!thumb) return std::nullopt;
  const img::Image rendered = render_develop(*thumb, *photo.edit, std::nullopt, load_mask(photo));
  const std::filesystem::path target = cacheFolder / edited_thumb_name(photo.id, *photo.edit);
  if (!replace_jpeg_file(rendered, target, 84)) return std::nullopt;
  return utf8_lossy(target.string());
}

std::vector<std::pair<std::size_t, std::optional<std::string>>> render_edit_jobs(
    const std::vector<Photo>& photos, const std::vector<std::size_t>& indices,
    const std::filesystem::path& cacheFolder) {
  // Sized in advance so that each parallel task writes only its own element and no lock is needed.
  std::vector<std::pair<std::size_t, std::optional<std::string>>> out(indices.size());
  tbb::parallel_for(std::size_t(0), indices.size(), [&](std::size_t i) {
    const std::size_t index = indices[i];
    // An index past the end yields no path, but keeps its place in the results.
    out[i] = {index, index < photos.size() ? render_edit_to_cache(photos[index], cacheFolder) : std::nullopt};
  });
  return out;
}

void remove_old_edited_thumb(const std::filesystem::path& cacheDir, const std::string& photoId,
                             const std::string& path) {
  if (!is_hex_id(photoId)) return;
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  const std::string prefix = photoId + "_e";
  // A valid name has 16 + 2 + 8 + 4 = 30 characters. The length is tested first, which keeps
  // substr within the name.
  if (name.size() != prefix.size() + 8 + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
      !is_hex_lower(std::string_view(name).substr(prefix.size(), 8)) || !name.ends_with(".jpg"))
    return;
  std::error_code ec;
  // the file must sit directly in the album's cache folder, reached without links
  const auto dir = std::filesystem::canonical(cacheDir, ec);
  if (ec) return;
  // A bare file name has an empty parent, which stands for the current folder.
  const auto parent = std::filesystem::canonical(p.parent_path().empty() ? "." : p.parent_path(), ec);
  if (ec || parent != dir) return;
  // symlink_status does not follow links, so a link with a matching name is not a regular file and
  // stays.
  const auto st = std::filesystem::symlink_status(dir / name, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return;
  std::filesystem::remove(dir / name, ec);
}

}  // namespace qx
