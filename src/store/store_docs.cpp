// Album documents and the presets file.
#include <dirent.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "os/file.hpp"
#include "os/memory.hpp"
#include "records/hex_id.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "store/fs.hpp"
#include "store/store.hpp"

namespace qx {
namespace {

LoadError not_found(LoadFailure kind, Error cause) {
  return LoadError{kind, std::move(cause).context(kAlbumNotFound)};
}

// The document's own temporary file; saves are serialised by store_lock.
std::filesystem::path temp_path(const Store& store, std::string_view id) {
  std::string name(id);
  name += ".tmp";
  return album_path(store.root, name);
}

}  // namespace

LoadResult load_album(const Store& store, std::string_view id) {
  if (!is_hex_id(id)) return std::unexpected(LoadError{LoadFailure::invalid_id, make_error(kAlbumNotFound)});
  auto text = fsx::read_file(album_path(store.root, id));
  if (!text) {
    auto kind = text.error() == ENOENT ? LoadFailure::missing : LoadFailure::unreadable;
    return std::unexpected(not_found(kind, os::sys_error(text.error())));
  }
  if (!is_valid_utf8(*text))
    return std::unexpected(not_found(LoadFailure::not_utf8, make_error(kDocumentNotUtf8)));
  auto album = read_album_file_json(*text);
  if (!album) return std::unexpected(LoadError{LoadFailure::json, std::move(album.error())});
  return std::move(*album);
}

Result<void> save_album(const Store& store, Album& album) {
  auto& s = album.summary;
  if (!is_hex_id(s.id)) return fail(kAlbumNotFound);
  s.updatedAt = fsx::now_ms();
  s.photoCount = album.photos.size();
  if (!s.cover) {
    for (const auto& p : album.photos) {
      if (p.thumb) {  // an empty text counts as present
        s.cover = p.thumb;
        break;
      }
    }
  }
  // A non-finite required number would be written as null and the document could not be read back.
  if (!album_is_writable(album)) return fail(kAlbumNotFinite);
  // The new text is about as long as the one it replaces: one allocation instead of the
  // string regrowing through a 32 MB document.
  std::error_code sizeErr;
  const auto previous = std::filesystem::file_size(album_path(store.root, s.id), sizeErr);
  std::string text;
  os::reserve_prefaulted(text, sizeErr ? 4096 : static_cast<std::size_t>(previous + previous / 16 + 4096));
  write_album_json(album, text);
  return os::atomic_replace(album_path(store.root, s.id), temp_path(store, s.id), text, os::Durability::durable);
}

Result<std::vector<AlbumSummary>> read_album_summaries(const Store& store) {
  auto dir = store.root / "albums";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(os::sys_error(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    if (is_album_document_name(e->d_name)) names.emplace_back(e->d_name);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return fail(os::sys_error(err));

  // Each document is read and parsed on the process-wide pool, into its own slot, so the list
  // keeps the folder's order whatever order the reads end in.
  std::vector<std::optional<AlbumSummary>> read(names.size());
  tbb::enumerable_thread_specific<std::string> buffers;
  // Isolated: the caller (the main thread) waits here only for these reads, never for another
  // command's long work that it could pick up meanwhile.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t(0), names.size(), [&](std::size_t i) {
      std::string& text = buffers.local();
      if (fsx::read_file_into(dir / names[i], text) != 0 || !is_valid_utf8(text)) return;
      if (auto summary = read_album_summary_json(text)) read[i] = std::move(*summary);
    });
  });
  std::vector<AlbumSummary> out;
  out.reserve(names.size());
  for (auto& r : read)
    if (r) out.push_back(std::move(*r));
  sort_summaries_newest_first(out);
  return out;
}

std::vector<Preset> read_presets(const Store& store) {
  auto text = fsx::read_file(store.root / "presets.json");
  if (!text || !is_valid_utf8(*text)) return {};
  auto list = read_preset_list_json(*text);
  if (!list) return {};
  return std::move(*list);
}

Result<void> write_presets(const Store& store, const std::vector<Preset>& presets) {
  std::string text = write_presets_file_json(presets);
  return os::atomic_replace(store.root / "presets.json", store.root / "presets.json.tmp", text,
                           os::Durability::durable);
}

}  // namespace qx
