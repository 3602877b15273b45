// The store's folders and names; nothing here reads or writes JSON.
#include <algorithm>

#include "records/hex_id.hpp"
#include "store/fs.hpp"
#include "store/store.hpp"

namespace qx {

Result<Store> open_store(std::filesystem::path root, std::filesystem::path cache) {
  if (auto r = fsx::make_private_dirs(root / "albums"); !r) return fail(r.error());
  if (auto r = fsx::make_private_dirs(cache); !r) return fail(r.error());
  return Store{std::move(root), std::move(cache)};
}

// The name is joined as it comes, so a caller holding an id from outside checks it first, as
// delete_album_files does.
std::filesystem::path album_path(const std::filesystem::path& root, std::string_view name) {
  std::string file(name);
  file += ".json";
  return root / "albums" / file;
}

// "a.json" passes; ".json" fails because its only dot is at 0, and "a.tmp.json" fails on the last
// test although its extension fits.
bool is_album_document_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  if (name.substr(dot + 1) != "json") return false;
  return !name.ends_with(".tmp.json");
}

void sort_summaries_newest_first(std::vector<AlbumSummary>& list) {
  // Stable, so albums with equal updatedAt keep the order they came in.
  std::stable_sort(list.begin(), list.end(),
                   [](const AlbumSummary& a, const AlbumSummary& b) { return a.updatedAt > b.updatedAt; });
}

void delete_album_files(const Store& store, std::string_view id) {
  // An id such as ".." would point remove_all outside the album's own cache folder.
  if (!is_hex_id(id)) return;
  // Errors are dropped: a document that is already gone does not stop the cache folder from being
  // removed.
  std::error_code ec;
  std::filesystem::remove(album_path(store.root, id), ec);
  std::filesystem::remove_all(store.cache / std::string(id), ec);  // links removed, not followed
}

Result<std::filesystem::path> album_cache_dir(const Store& store, std::string_view id) {
  if (!is_hex_id(id)) return fail(kAlbumNotFound);
  auto dir = store.cache / std::string(id);
  if (auto r = fsx::make_private_dirs(dir); !r) return fail(r.error());
  return dir;
}

Result<std::filesystem::path> photo_cache_file(const Store& store, std::string_view album_id,
                                               std::string_view photo_id, std::string_view suffix) {
  if (!is_hex_id(album_id)) return fail(kAlbumNotFound);
  if (!is_hex_id(photo_id)) return fail(kInvalidPhotoId);
  // The suffix is the one part not held to hex digits: a slash would add a folder level, and a NUL
  // would cut the name short in the system call. Unlike album_cache_dir, this makes no folder.
  if (suffix.find('/') != std::string_view::npos || suffix.find('\0') != std::string_view::npos)
    return fail(kInvalidPhotoId);
  std::string name(photo_id);
  name += suffix;
  return store.cache / std::string(album_id) / name;
}

}  // namespace qx
