#pragma once
// Edited thumbnails: a photo's cached thumbnail rendered with its edit, stored in the album's
// cache folder under a name made of the photo id and a hash of the edit's text.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/records.hpp"

namespace qx {

// "{photo id}_e{first 8 hex digits of hex_id(edit text)}.jpg".
[[nodiscard]] std::string edited_thumb_name(const std::string& photoId, const Edit& edit);

// The path of the written JPEG, or none: no or neutral edit, no thumbnail, a thumbnail that
// does not decode, a photo id that is not 16 lower-case hex digits, or a failed write.
[[nodiscard]] std::optional<std::string> render_edit_to_cache(const Photo& photo,
                                                              const std::filesystem::path& cacheFolder);

// One render per index on the calling arena, results in the order of `indices`.
[[nodiscard]] std::vector<std::pair<std::size_t, std::optional<std::string>>> render_edit_jobs(
    const std::vector<Photo>& photos, const std::vector<std::size_t>& indices,
    const std::filesystem::path& cacheFolder);

// Deletes a previous edited thumbnail, but only a regular file directly in `cacheDir` named
// "{photoId}_e{8 hex digits}.jpg"; any other path is left alone. Errors are ignored.
void remove_old_edited_thumb(const std::filesystem::path& cacheDir, const std::string& photoId,
                             const std::string& path);

}  // namespace qx
