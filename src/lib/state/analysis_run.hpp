#pragma once
// The album analysis run: the body of the analyze_album command.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analyze_photo.hpp"
#include "lib/state/app_state.hpp"
#include "lib/state/event_sink.hpp"
#include "records/error.hpp"
#include "records/records.hpp"

namespace qx {

// One photo's outcome: the analysis, or the whole chain text of its failure.
struct AnalysisJobResult {
  std::string id;
  std::optional<PhotoAnalysis> analysis;
  std::string error;  // set when analysis is absent
};

// Every photo with force; otherwise those whose metrics or thumb is absent. Album order.
[[nodiscard]] std::vector<Photo> select_photos_to_analyze(const std::vector<Photo>& photos, bool force);

// Writes one result into a photo: size, capture data (an absent value removes an old one),
// thumb, preview and metrics; clears error; leaves every other field alone.
void apply_analysis(Photo& photo, const PhotoAnalysis& result);

// Analyses one photo and sends its events: "photo-analyzed" (successes only) after the count
// and before that count's "analysis-progress". Never throws: a failure, an exception included,
// becomes the error text.
[[nodiscard]] AnalysisJobResult analyze_and_emit(const Photo& photo, const std::filesystem::path& cache_folder,
                                                 ProgressCounter& counter, EventSink& sink);

// analyze_and_emit for every photo on the process-wide worker pool; results in selection order.
[[nodiscard]] std::vector<AnalysisJobResult> analyze_jobs(const std::vector<Photo>& selection,
                                                          const std::filesystem::path& cache_folder,
                                                          ProgressCounter& counter, EventSink& sink);

// Merges results into an album by photo id: an error sets only `error`; a success is applied
// and, with force, clears the faces; photos without a result stay as they are; results for
// photos no longer in the album are dropped.
void merge_analysis(Album& album, std::vector<AnalysisJobResult> results, bool force);

// analyzedAt and analysisMs are assigned when something was analysed or none was ever stamped.
void stamp_analysis(AlbumSummary& summary, std::uint64_t total, std::int64_t now_ms, std::uint64_t run_ms);

// Loads the album, analyses what needs it in parallel without holding the lock, then reloads,
// merges, stamps and saves under the lock, and returns the saved album.
[[nodiscard]] Result<Album> run_album_analysis(AppState& state, EventSink& sink, std::string_view album_id,
                                               bool force);

}  // namespace qx
