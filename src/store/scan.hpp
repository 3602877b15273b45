#pragma once
// The folder scan: a photo folder becomes a saved album, keeping what is known of its photos.
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/error.hpp"
#include "records/records.hpp"
#include "store/store.hpp"

namespace qx {

// True for the 17 RAW extensions; the text must already be lower case.
[[nodiscard]] bool is_raw_extension(std::string_view ext);
// The photo order: full Unicode lower-casing of both texts, then a byte comparison.
[[nodiscard]] bool compare_lowercase(std::string_view a, std::string_view b);

// The metadata reads the scan makes after the walk (following links): 0 or an errno value;
// and the walk's reading of one open folder (readdir: an entry, or null with errno set at the
// end or on an error). Tests replace them to make a file vanish between the walk and its read,
// or a listing fail half way. `stat` is called from several threads at once.
struct ScanFs {
  std::function<int(const std::string& path, struct stat& st)> stat;
  std::function<dirent*(DIR* dir, const std::string& path)> read_dir;
};
[[nodiscard]] ScanFs system_scan_fs();

[[nodiscard]] Result<Album> scan_folder(const Store& store, std::string_view path);
[[nodiscard]] Result<Album> scan_folder(const Store& store, std::string_view path, const ScanFs& fs);

namespace scan {

// A regular file met by the walk. path is the full path text under the canonical root.
struct WalkEntry {
  std::string path;
  std::size_t rel_pos = 0;   // relPath = path.substr(rel_pos): "" for a root that is a file
  std::size_t name_pos = 0;  // file name = path.substr(name_pos)
  [[nodiscard]] std::string_view rel() const { return std::string_view(path).substr(rel_pos); }
  [[nodiscard]] std::string_view name() const { return std::string_view(path).substr(name_pos); }
};

struct Walk {
  std::vector<WalkEntry> files;
  // Folders under the root that could not be listed whole (refused, a read error, or a link
  // that leads nowhere now), as relPath prefixes ending in "/": what the album knew of the
  // photos under them stands.
  std::vector<std::string> unlisted;
};

// Regular files (after following links) under root in listing order, depth first, reading each
// folder whole before descending; folders reached through links come after every folder reached
// by its own path, so a link never takes a folder of the tree from its real path. Skips names
// beginning with "." (and all below such folders), names that are not UTF-8, folders that cannot
// be listed (reported in `unlisted`), and folders already entered by this walk under any path
// (link or bind-mount loops, cross-links). Kernel pseudo file systems (procfs, sysfs, cgroup,
// debugfs and the like) are not entered. A root that is a file is yielded alone. Fails with the
// system's text when the root itself cannot be read or listed.
[[nodiscard]] Result<Walk> walk_tree(const std::string& root, const ScanFs& fs = system_scan_fs());

struct Candidate {
  std::size_t entry;  // index into the walk
  std::string ext;    // lower case, no dot
};
// The walk's image and RAW files, in walk order.
[[nodiscard]] std::vector<Candidate> select_candidates(const std::vector<WalkEntry>& walk);

// Exact parent folder text (with its separator) + lower-cased stem: twins must share a folder.
[[nodiscard]] std::string pairing_key(const WalkEntry& e);

struct Pairing {
  std::vector<std::optional<std::size_t>> twin;  // per candidate: candidate index of its JPEG twin
  std::vector<bool> consumed;                    // per candidate: a JPEG folded into a RAW photo
};
[[nodiscard]] Pairing pair_raw_by_stem(const std::vector<WalkEntry>& walk, const std::vector<Candidate>& cands);

// Stable sort by compare_lowercase of relPath (keys lower-cased once each).
void sort_photos(std::vector<Photo>& photos);

// The stored photos by id, for carrying their records over. The records stay where the
// document's reader put them; each leaves the index at most once, when it is taken.
class PhotoIndex {
 public:
  PhotoIndex() = default;
  // Of two photos with one id the later wins.
  explicit PhotoIndex(std::vector<Photo>&& photos);
  [[nodiscard]] std::size_t size() const { return by_id_.size(); }
  [[nodiscard]] bool empty() const { return by_id_.empty(); }
  [[nodiscard]] std::size_t count(std::string_view id) const { return by_id_.count(id); }
  // The record of id still in the index, or null.
  [[nodiscard]] Photo* find(std::string_view id);
  // The same, and the record leaves the index.
  [[nodiscard]] Photo* take(std::string_view id);
  // Every record still in the index, in no particular order.
  template <class F>
  void each(F&& f) const {
    for (const auto& [id, i] : by_id_) f(photos_[i]);
  }
  // Takes every record still in the index that keep() accepts, handing each to taken().
  template <class Keep, class Taken>
  void take_if(Keep&& keep, Taken&& taken) {
    for (auto it = by_id_.begin(); it != by_id_.end();) {
      if (!keep(std::as_const(photos_[it->second]))) {
        ++it;
        continue;
      }
      const std::size_t i = it->second;
      it = by_id_.erase(it);  // before the record (and the id its key views) is moved away
      taken(photos_[i]);
    }
  }

 private:
  std::vector<Photo> photos_;
  std::unordered_map<std::string_view, std::size_t> by_id_;  // keys view photos_' ids
};

[[nodiscard]] inline PhotoIndex index_photos_by_id(std::vector<Photo>&& photos) { return PhotoIndex(std::move(photos)); }

// Takes each photo's previous record out of the map: user and edit always; the analysis results
// when size, mtime and pairPath are unchanged; cached-file paths only where exists() says so.
// A photo without a record of its own takes the user and edit of its other half's: a RAW file
// added beside a JPEG that stood alone, or the JPEG left alone when its RAW file went.
void carry_over(std::vector<Photo>& photos, PhotoIndex& previous, const std::function<bool(const std::string&)>& exists);

// Moves the previous photos under an unlisted folder (Walk::unlisted) into photos, as they were.
void keep_unlisted(std::vector<Photo>& photos, PhotoIndex& previous, const std::vector<std::string>& unlisted);

}  // namespace scan
}  // namespace qx
