// scan_folder: canonicalise, load or make the album, walk, pair, build, sort, carry over, save.
#include "store/scan.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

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

// The stored album as loaded, a new one when there is none, or the error that must stop the scan.
// A document that reads but does not parse is moved aside first, so that saving the new album
// cannot destroy what is left of the user's work.
Result<Album> loaded_or_new(const Store& store, const std::string& path, LoadResult loaded) {
  if (loaded) {
    // Saved under the id its folder gives, whatever id the document holds.
    loaded->summary.id = hex_id(path);
    return std::move(*loaded);
  }
  auto& err = loaded.error();
  switch (err.kind) {
    case LoadFailure::missing:
      break;
    case LoadFailure::not_utf8:
    case LoadFailure::json:
      if (auto moved = move_aside(album_path(store.root, hex_id(path))); !moved) return fail(moved.error());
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

Result<Album> load_or_new(const Store& store, const std::string& path) {
  return loaded_or_new(store, path, load_album(store, hex_id(path)));
}

// The new photos of the candidates that are not twins, in walk order, each with its metadata;
// the first candidate in walk order whose metadata cannot be read fails them all. The reads
// are spread over the pool: each is a path lookup of its own, and they do not depend on one
// another.
Result<std::vector<Photo>> build_photos(const std::vector<scan::WalkEntry>& walk, const std::vector<scan::Candidate>& cands,
                                        const scan::Pairing& pairing, const ScanFs& fs) {
  std::vector<std::size_t> kept;
  kept.reserve(cands.size());
  for (std::size_t i = 0; i < cands.size(); ++i)
    if (!pairing.consumed[i]) kept.push_back(i);
  std::vector<Photo> photos;
  os::reserve_prefaulted(photos, kept.size());
  photos.resize(kept.size());
  std::vector<int> errs(kept.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept.size(), 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      const std::size_t i = kept[k];
      const auto& e = walk[cands[i].entry];
      struct stat st;
      if ((errs[k] = fs.stat(e.path, st)) != 0) continue;
      Photo& p = photos[k];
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
  });
  for (int err : errs)
    if (err != 0) return fail(os::sys_error(err));
  return photos;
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

  // The stored document is read and indexed while the tree is walked and its photos are made:
  // the one waits on the disk's text, the other on the file system. Nothing is written until
  // both are done.
  std::optional<LoadResult> loaded;
  scan::PhotoIndex previous;
  std::optional<Result<scan::Walk>> listed;
  std::optional<Result<std::vector<Photo>>> built;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke(
        [&] {
          loaded = load_album(store, hex_id(*root));
          if (*loaded) previous = scan::index_photos_by_id(std::move((*loaded)->photos));
        },
        [&] {
          listed = scan::walk_tree(*root, fs);
          if (!*listed) return;
          const auto& walk = (*listed)->files;
          const auto cands = scan::select_candidates(walk);
          built = build_photos(walk, cands, scan::pair_raw_by_stem(walk, cands), fs);
          if (*built) scan::sort_photos(**built);
        });
  });
  // Listed before the document is touched: a folder that cannot be listed changes nothing.
  if (!*listed) return fail(listed->error());
  if (!*built) return fail(built->error());
  auto album = loaded_or_new(store, *root, std::move(*loaded));
  if (!album) return fail(album.error());
  const std::size_t stored = previous.size();

  std::vector<Photo>& photos = **built;
  scan::carry_over(photos, previous, [&](const std::string& p) {
    struct stat st;
    return fs.stat(p, st) == 0;
  });
  const std::size_t found = photos.size();
  scan::keep_unlisted(photos, previous, (*listed)->unlisted);
  // Not one stored photo is there any more: an empty mount folder, a card that is not the one
  // scanned before. The album stays as it is rather than lose every mark.
  if (stored > 0 && previous.size() == stored) return load_or_new(store, *root);
  // Photos kept from unlisted folders go to their places; a stable sort of the sorted list
  // with them after it gives the order a sort of them all would.
  if (photos.size() != found) scan::sort_photos(photos);

  album->photos = std::move(photos);
  // What the scan read and no longer needs is freed beside the save, not after it.
  std::optional<Result<void>> saved;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&] { saved = save_album(store, *album); },
                         [&] {
                           previous = scan::PhotoIndex{};
                           listed.reset();
                         });
  });
  if (!*saved) return fail(saved->error());
  return std::move(*album);
}

}  // namespace qx
