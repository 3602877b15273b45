#pragma once
// One photo's analysis: the cached preview and thumbnail, the capture data and the measures.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "analysis/image.hpp"
#include "analysis/open_photo.hpp"
#include "records/error.hpp"
#include "records/records.hpp"

namespace qx {

inline constexpr std::uint32_t kPreviewBox = 2048;
inline constexpr std::uint32_t kThumbBox = 560;
inline constexpr std::uint32_t kWorkingBox = 768;
inline constexpr std::uint8_t kPreviewQuality = 86;
inline constexpr std::uint8_t kThumbQuality = 82;

struct PhotoAnalysis {
  std::string thumb;    // full path of the thumbnail written
  std::string preview;  // full path of the preview written
  std::optional<std::int64_t> capturedAt;
  std::optional<ExifInfo> exif;
  Metrics metrics;
  std::uint32_t width = 0;  // upright source size, before any reduction
  std::uint32_t height = 0;
  friend bool operator==(const PhotoAnalysis&, const PhotoAnalysis&) = default;
};

// The images made from one upright source.
struct AnalysisImages {
  img::Image preview;  // fits 2048 x 2048 (the source itself when it already does)
  img::Image thumb;    // the preview fitted to 560 x 560
  img::Image grey;     // the preview fitted to 768 x 768, as 8-bit grey
};

// The three images of an upright source decoded at full scale.
[[nodiscard]] AnalysisImages build_analysis_images(img::Image source);

// Replaces `path` whole through os::atomic_replace_with as a cache file (a plain rename):
// readers and concurrent writers never see a partial file; the temporary file is removed on
// any failure. Every cache image is written this way, never in place.
[[nodiscard]] Result<void> replace_jpeg_file(const img::Image& image, const std::filesystem::path& path,
                                             std::uint8_t quality);

// Error unless the id has identifier form, since it becomes part of cache file names.
[[nodiscard]] Result<void> check_photo_id(const std::string& id);

// Decodes, measures and writes "{id}_p.jpg" and "{id}_t.jpg" into `cache_folder` (which must exist).
// Buffers are reused from one photo to the next (one set per photo being analysed at once).
[[nodiscard]] Result<PhotoAnalysis> analyze_photo(const Photo& photo, const std::filesystem::path& cache_folder);

// Frees the kept buffers not in use; called when a run ends, so an idle program holds none.
void release_analysis_buffers();
[[nodiscard]] std::size_t kept_analysis_buffers();

}  // namespace qx
