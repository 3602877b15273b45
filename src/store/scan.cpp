// scan_folder: canonicalise, load or make the album, walk, pair, build, sort, carry over, save.
#include "store/scan.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "os/file.hpp"
#include "os/memory.hpp"
#include "records/hex_id.hpp"
#include "records/text.hpp"
#include "store/fs.hpp"

namespace qx {
namespace {

Result<std::string> canonical_folder(std::string_view path) {
  std::string p(path);
  if (p.find('\0') != std::string::npos) return fail(os::sys_error(EINVAL).context(kInvalidFolder));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return fail(os::sys_error(errno).context(kInvalidFolder));
  std::string text(real.get());
  // A lossy path text would name another folder, or none.
  if (!is_valid_utf8(text)) return fail(make_error(kPathNotUtf8).context(kInvalidFolder));
  return text;
}

Album new_album(const std::string& path) {
  Album a;
  a.summary.id = hex_id(path);
  auto slash = path.rfind('/');
  a.summary.name = slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
  a.summary.path = path;
  a.summary.createdAt = fsx::now_ms();
  return a;
}

// Renames a damaged document to "{name}.bad-{ms}" (a name the listing never takes), never
// replacing an earlier one.
Result<void> move_aside(const std::filesystem::path& doc) {
  const std::string base = doc.string() + ".bad-" + std::to_string(fsx::now_ms());
  for (int n = 0;; ++n) {
    std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, doc.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return fail(os::sys_error(errno));
    // The file system cannot refuse to replace: fall back to a plain rename onto a free name.
    if (::access(aside.c_str(), F_OK) == 0) continue;
    if (::rename(doc.c_str(), aside.c_str()) == 0) return {};
    return fail(os::sys_error(errno));
  }
}

// The stored album, a new one when there is none, or the error that must stop the scan.
// A document that reads but does not parse is moved aside first, so that saving the new album
// cannot destroy what is left of the user's work.
Result<Album> load_or_new(const Store& store, const std::string& path) {
  std::string id = hex_id(path);
  auto loaded = load_album(store, id);
  if (loaded) {
    // Saved under the id its folder gives, whatever id the document holds.
    loaded->summary.id = std::move(id);
    return std::move(*loaded);
  }
  auto& err = loaded.error();
  switch (err.kind) {
    case LoadFailure::missing:
      break;
    case LoadFailure::not_utf8:
    case LoadFailure::json:
      if (auto moved = move_aside(album_path(store.root, id)); !moved) return fail(moved.error());
      break;
    case LoadFailure::unreadable: {
      // The folder was just picked: the system's text says more than "album not found".
      Error cause = std::move(err.error);
      if (cause.chain.size() > 1) cause.chain.erase(cause.chain.begin());
      return fail(std::move(cause));
    }
    case LoadFailure::invalid_id:
      return fail(std::move(err.error));
  }
  return new_album(path);
}

}  // namespace

ScanFs system_scan_fs() {
  return ScanFs{[](const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 ? 0 : errno; },
                [](DIR* dir, const std::string&) { return ::readdir(dir); }};
}

Result<Album> scan_folder(const Store& store, std::string_view path) { return scan_folder(store, path, system_scan_fs()); }

Result<Album> scan_folder(const Store& store, std::string_view path, const ScanFs& fs) {
  auto root = canonical_folder(path);
  if (!root) return fail(root.error());
  // Listed before the document is touched: a folder that cannot be listed changes nothing.
  auto listed = scan::walk_tree(*root, fs);
  if (!listed) return fail(listed.error());
  const auto& walk = listed->files;
  auto album = load_or_new(store, *root);
  if (!album) return fail(album.error());
  auto previous = scan::index_photos_by_id(std::move(album->photos));
  const std::size_t stored = previous.size();

  auto cands = scan::select_candidates(walk);
  auto pairing = scan::pair_raw_by_stem(walk, cands);

  std::vector<Photo> photos;
  os::reserve_prefaulted(photos, cands.size());
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (pairing.consumed[i]) continue;
    const auto& e = walk[cands[i].entry];
    struct stat st;
    if (int err = fs.stat(e.path, st); err != 0) return fail(os::sys_error(err));
    Photo& p = photos.emplace_back();
    p.relPath = std::string(e.rel());
    p.id = hex_id(p.relPath);
    p.name = std::string(e.name());
    p.path = e.path;
    p.ext = cands[i].ext;
    p.isRaw = is_raw_extension(p.ext);
    if (pairing.twin[i]) p.pairPath = walk[cands[*pairing.twin[i]].entry].path;
    p.size = static_cast<std::uint64_t>(st.st_size);
    p.mtime = fsx::timespec_ms(st.st_mtim);
  }
  scan::carry_over(photos, previous, [&](const std::string& p) {
    struct stat st;
    return fs.stat(p, st) == 0;
  });
  scan::keep_unlisted(photos, previous, listed->unlisted);
  // Not one stored photo is there any more: an empty mount folder, a card that is not the one
  // scanned before. The album stays as it is rather than lose every mark.
  if (stored > 0 && previous.size() == stored) return load_or_new(store, *root);
  scan::sort_photos(photos);

  album->photos = std::move(photos);
  if (auto saved = save_album(store, *album); !saved) return fail(saved.error());
  return std::move(*album);
}

}  // namespace qx
