// The scan's steps between the walk and the save: filtering, pairing, order and carry-over.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_set>

#include "records/hex_id.hpp"
#include "records/text.hpp"
#include "store/scan.hpp"

namespace qx {
namespace {

constexpr std::array<std::string_view, 17> kRaw = {"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf",
                                                   "dng", "orf", "rw2", "pef", "srw", "3fr", "iiq", "x3f"};
constexpr std::array<std::string_view, 6> kImage = {"jpg", "jpeg", "png", "tif", "tiff", "webp"};

bool is_jpeg_extension(std::string_view ext) { return ext == "jpg" || ext == "jpeg"; }

// The extension after the last dot; none without a dot or when the only dot comes first.
std::string_view extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

bool is_raw_extension(std::string_view ext) { return std::ranges::find(kRaw, ext) != kRaw.end(); }

bool compare_lowercase(std::string_view a, std::string_view b) { return lower_unicode(a) < lower_unicode(b); }

namespace scan {

std::vector<Candidate> select_candidates(const std::vector<WalkEntry>& walk) {
  std::vector<Candidate> out;
  out.reserve(walk.size());
  for (std::size_t i = 0; i < walk.size(); ++i) {
    auto ext = extension_of(walk[i].name());
    // Every extension we keep is ASCII, so ASCII lower-casing decides the same as full lower-casing.
    if (ext.empty() || ext.size() > 4) continue;
    std::string lower = lower_ascii(ext);
    if (is_raw_extension(lower) || std::ranges::find(kImage, lower) != kImage.end())
      out.push_back(Candidate{i, std::move(lower)});
  }
  return out;
}

std::string pairing_key(const WalkEntry& e) {
  std::string_view name = e.name();
  auto ext = extension_of(name);
  std::string_view stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
  std::string key(std::string_view(e.path).substr(0, e.name_pos));
  key += lower_unicode(stem);
  return key;
}

Pairing pair_raw_by_stem(const std::vector<WalkEntry>& walk, const std::vector<Candidate>& cands) {
  Pairing p{std::vector<std::optional<std::size_t>>(cands.size()), std::vector<bool>(cands.size(), false)};
  // The keys of the RAW and JPEG files, made side by side; the map views them.
  std::vector<std::string> keys(cands.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cands.size(), 512), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      if (is_raw_extension(cands[i].ext) || is_jpeg_extension(cands[i].ext)) keys[i] = pairing_key(walk[cands[i].entry]);
  });
  std::unordered_map<std::string_view, std::size_t> raw_by_key;
  for (std::size_t i = 0; i < cands.size(); ++i)
    if (is_raw_extension(cands[i].ext)) raw_by_key[keys[i]] = i;
  if (raw_by_key.empty()) return p;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    if (!is_jpeg_extension(cands[i].ext)) continue;
    auto it = raw_by_key.find(keys[i]);
    if (it == raw_by_key.end()) continue;
    p.twin[it->second] = i;  // the last JPEG met wins
    p.consumed[i] = true;
  }
  return p;
}

void sort_photos(std::vector<Photo>& photos) {
  std::vector<std::string> keys(photos.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, photos.size(), 512), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) keys[i] = lower_unicode(photos[i].relPath);
  });
  std::vector<std::size_t> order(photos.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal keys in walk order: the position breaks the tie, so the sort need not be stable.
  tbb::parallel_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int c = keys[a].compare(keys[b]);
    return c < 0 || (c == 0 && a < b);
  });
  // The order applied in place, cycle by cycle: no second array of photos to map and fill.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    Photo held = std::move(photos[start]);
    std::size_t at = start;
    for (std::size_t from = order[at]; from != start; from = order[at]) {
      photos[at] = std::move(photos[from]);
      order[at] = at;
      at = from;
    }
    photos[at] = std::move(held);
    order[at] = at;
  }
}

PhotoIndex::PhotoIndex(std::vector<Photo>&& photos) : photos_(std::move(photos)) {
  by_id_.reserve(photos_.size());
  for (std::size_t i = 0; i < photos_.size(); ++i) {
    // The later of two with one id wins; the key must view the winner's own id.
    auto [it, fresh] = by_id_.try_emplace(photos_[i].id, i);
    if (!fresh) {
      by_id_.erase(it);
      by_id_.emplace(photos_[i].id, i);
    }
  }
}

Photo* PhotoIndex::find(std::string_view id) {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : &photos_[it->second];
}

Photo* PhotoIndex::take(std::string_view id) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return nullptr;
  Photo* p = &photos_[it->second];
  by_id_.erase(it);
  return p;
}

void carry_over(std::vector<Photo>& photos, PhotoIndex& previous, const std::function<bool(const std::string&)>& exists) {
  auto kept_path = [&](std::optional<std::string>& stored) {
    std::optional<std::string> out;
    if (stored && exists(*stored)) out = std::move(stored);
    return out;
  };
  // Each photo's record is taken in photo order (of two photos with one id the first gets it);
  // its fields and the existence checks of its cached files follow side by side.
  std::vector<Photo*> found(photos.size());
  std::vector<Photo*> without_record;
  for (std::size_t k = 0; k < photos.size(); ++k)
    if (!(found[k] = previous.take(photos[k].id))) without_record.push_back(&photos[k]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, photos.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      if (!found[k]) continue;
      Photo& p = photos[k];
      Photo& old = *found[k];
      p.user = std::move(old.user);
      p.edit = std::move(old.edit);
      if (p.size != old.size || p.mtime != old.mtime || p.pairPath != old.pairPath) continue;
      p.width = old.width;
      p.height = old.height;
      p.capturedAt = old.capturedAt;
      p.exif = std::move(old.exif);
      p.metrics = std::move(old.metrics);
      p.faces = std::move(old.faces);
      p.error = std::move(old.error);
      p.thumb = kept_path(old.thumb);
      p.preview = kept_path(old.preview);
      p.editedThumb = kept_path(old.editedThumb);
      p.mask = kept_path(old.mask);
    }
  });
  if (without_record.empty() || previous.empty()) return;

  // The other half of a pair: its file changed, so only the user's marks and edit come along.
  auto take_marks = [&](Photo& p, const std::string& id) {
    Photo* old = previous.take(id);
    if (!old) return;
    p.user = std::move(old->user);
    p.edit = std::move(old->edit);
  };
  std::unordered_map<std::string, std::string> raw_by_twin;  // stored pairPath -> id, made on first need
  bool indexed = false;
  for (Photo* p : without_record) {
    if (p->pairPath) {
      // The twin's relPath: it lies under the same root as the photo.
      const std::size_t root_len = p->path.size() - p->relPath.size();
      if (p->pairPath->size() < root_len) continue;
      const std::string twin_rel = p->pairPath->substr(root_len);
      const std::string twin_id = hex_id(twin_rel);
      const Photo* twin = previous.find(twin_id);
      if (twin && twin->relPath == twin_rel && !twin->isRaw && !twin->pairPath) take_marks(*p, twin_id);
    } else if (!p->isRaw && is_jpeg_extension(p->ext)) {
      if (!indexed) {
        previous.each([&](const Photo& old) {
          if (old.isRaw && old.pairPath) raw_by_twin.emplace(*old.pairPath, old.id);
        });
        indexed = true;
      }
      auto it = raw_by_twin.find(p->path);
      if (it == raw_by_twin.end()) continue;
      take_marks(*p, it->second);
      raw_by_twin.erase(it);
    }
  }
}

void keep_unlisted(std::vector<Photo>& photos, PhotoIndex& previous, const std::vector<std::string>& unlisted) {
  if (unlisted.empty() || previous.empty()) return;
  const std::unordered_set<std::string_view> folders(unlisted.begin(), unlisted.end());
  previous.take_if(
      [&](const Photo& old) {
        const std::string_view rel = old.relPath;
        for (auto slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1))
          if (folders.contains(rel.substr(0, slash + 1))) return true;
        return false;
      },
      [&](Photo& old) { photos.push_back(std::move(old)); });
}

}  // namespace scan
}  // namespace qx
