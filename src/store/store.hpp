#pragma once
// The album store: album documents, the presets file and the per-album cache folders.
// A plain value holding two folders; no lock and no state between calls (callers hold store_lock).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.hpp"
#include "records/records.hpp"
#include "store/texts.hpp"

namespace qx {

struct Store {
  std::filesystem::path root;   // "albums" folder and "presets.json"
  std::filesystem::path cache;  // one folder per album id
};

// Creates root/albums and cache (mode 0700 for every folder it creates).
[[nodiscard]] Result<Store> open_store(std::filesystem::path root, std::filesystem::path cache);

// root/albums/{name}.json
[[nodiscard]] std::filesystem::path album_path(const std::filesystem::path& root, std::string_view name);

// Why a load failed: the scan treats each kind differently.
enum class LoadFailure {
  invalid_id,  // not of identifier form; nothing read
  missing,     // no document (ENOENT)
  unreadable,  // any other read error
  not_utf8,    // read, but not UTF-8
  json,        // read, but not a valid album
};
struct LoadError {
  LoadFailure kind;
  Error error;  // "álbum não encontrado" over the cause, or the JSON reader's text
};
using LoadResult = std::expected<Album, LoadError>;

[[nodiscard]] LoadResult load_album(const Store& store, std::string_view id);
// Loads an album and appends its text again to out, the bytes of write_album_json: the photos
// are written in runs on the pool while the later ones are still read, each float list that
// the document already holds as the writer makes it copied from there.
[[nodiscard]] LoadResult load_album_answer(const Store& store, std::string_view id, std::string& out);

// Stamps updatedAt, photoCount and (while none) cover, then replaces the document atomically.
// The stamps stay on the album whatever happens after them.
[[nodiscard]] Result<void> save_album(const Store& store, Album& album);

// Every readable album document, newest updatedAt first (stable for equal times).
[[nodiscard]] Result<std::vector<AlbumSummary>> read_album_summaries(const Store& store);
// A listing entry is a document: extension "json" exactly and not a save's temporary file.
[[nodiscard]] bool is_album_document_name(std::string_view file_name);
// Stable: equal updatedAt keep their listing order.
void sort_summaries_newest_first(std::vector<AlbumSummary>& list);

// Removes the document and the cache folder; never fails.
void delete_album_files(const Store& store, std::string_view id);

// cache/{id}, created (with parents) when missing.
[[nodiscard]] Result<std::filesystem::path> album_cache_dir(const Store& store, std::string_view id);

// The presets; an empty list when the file is missing or does not read.
[[nodiscard]] std::vector<Preset> read_presets(const Store& store);
// Replaces presets.json whole and durably through presets.json.tmp.
[[nodiscard]] Result<void> write_presets(const Store& store, const std::vector<Preset>& presets);

// --- cached files of photos. Ids and paths read from a document may have been edited elsewhere.

// cache/{albumId}/{photoId}{suffix} ("_t.jpg", "_p.jpg", "_m.png", "_e{hash}.jpg"); fails unless
// both ids have identifier form and the suffix names no other folder.
[[nodiscard]] Result<std::filesystem::path> photo_cache_file(const Store& store, std::string_view album_id,
                                                             std::string_view photo_id,
                                                             std::string_view suffix);

}  // namespace qx
