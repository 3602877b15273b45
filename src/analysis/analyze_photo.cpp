#include "analysis/analyze_photo.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "analysis/codecs.hpp"
#include "analysis/exif.hpp"
#include "analysis/metrics.hpp"
#include "os/file.hpp"
#include "records/hex_id.hpp"

namespace qx {
namespace {

// One photo's images and buffers, lent to a worker for one photo and then kept for the next, so
// that no photo allocates its large buffers afresh (17-30 MB a worker).
struct Scratch {
  WithinScratch within;
  img::Image preview, thumb, working;
  img::TriangleScratch triangle;
};

std::mutex g_kept_mutex;
std::vector<std::unique_ptr<Scratch>> g_kept;

struct LentScratch {
  std::unique_ptr<Scratch> s;
  LentScratch() {
    std::lock_guard lock(g_kept_mutex);
    if (!g_kept.empty()) {
      s = std::move(g_kept.back());
      g_kept.pop_back();
    }
    if (!s) s = std::make_unique<Scratch>();
  }
  ~LentScratch() {
    std::lock_guard lock(g_kept_mutex);
    try {
      g_kept.push_back(std::move(s));
    } catch (const std::bad_alloc&) {
      // not kept: the next photo allocates its own
    }
  }
  LentScratch(const LentScratch&) = delete;
  LentScratch& operator=(const LentScratch&) = delete;
};

}  // namespace

AnalysisImages build_analysis_images(img::Image source) {
  AnalysisImages out;
  if (std::max(source.width, source.height) <= kPreviewBox)
    out.preview = std::move(source);
  else
    out.preview = img::fit_area(source, kPreviewBox, kPreviewBox);
  source = {};
  out.thumb = img::fit_triangle(out.preview, kThumbBox, kThumbBox);
  out.grey = img::to_grey(img::fit_triangle(out.preview, kWorkingBox, kWorkingBox));
  return out;
}

Result<void> replace_jpeg_file(const img::Image& image, const std::filesystem::path& path, std::uint8_t quality) {
  // A cache file: it can be made again, so a plain rename is enough.
  return os::atomic_replace_with(path, os::Durability::cache,
                                 [&](int fd) { return img::write_jpeg(image, fd, quality); });
}

Result<void> check_photo_id(const std::string& id) {
  if (is_hex_id(id)) return {};
  return fail(std::string(kInvalidPhotoId) + ": " + id);
}

void release_analysis_buffers() {
  std::vector<std::unique_ptr<Scratch>> dropped;
  {
    std::lock_guard lock(g_kept_mutex);
    dropped.swap(g_kept);
  }
}

std::size_t kept_analysis_buffers() {
  std::lock_guard lock(g_kept_mutex);
  return g_kept.size();
}

Result<PhotoAnalysis> analyze_photo(const Photo& photo, const std::filesystem::path& cache_folder) {
  if (auto ok = check_photo_id(photo.id); !ok) return fail(std::move(ok.error()));
  std::optional<ExifBlock> exif = read_exif_file(photo.path);
  if (!exif && photo.pairPath) exif = read_exif_file(*photo.pairPath);

  // Always a full-scale decode: a DCT-scaled one shifts the sharpness measures by several
  // per cent on noisy sources, and the page's thresholds are calibrated on the full decode.
  // The preview is made while the source is decoded (see open_photo_within); the smaller two
  // come from it.
  const LentScratch lent;
  Scratch& sc = *lent.s;
  auto full = open_photo_within(photo, exif, kPreviewBox, sc.within, sc.preview);
  if (!full) return fail(std::move(full.error()));
  img::fit_triangle_into(sc.preview, kThumbBox, kThumbBox, sc.thumb, sc.triangle);
  img::fit_triangle_into(sc.preview, kWorkingBox, kWorkingBox, sc.working, sc.triangle);
  const img::Image grey = img::to_grey(sc.working);

  PhotoAnalysis out;
  out.preview = (cache_folder / (photo.id + "_p.jpg")).string();
  out.thumb = (cache_folder / (photo.id + "_t.jpg")).string();
  if (auto r = replace_jpeg_file(sc.preview, out.preview, kPreviewQuality); !r) return fail(std::move(r.error()));
  if (auto r = replace_jpeg_file(sc.thumb, out.thumb, kThumbQuality); !r) return fail(std::move(r.error()));
  if (exif) {
    out.exif = summarize_exif(*exif);
    out.capturedAt = capture_timestamp(*exif);
  }
  out.metrics = measure_grey(grey);
  out.width = full->width;
  out.height = full->height;
  return out;
}

}  // namespace qx
