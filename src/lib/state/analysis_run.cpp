/*
 * Analyses an album's photos in parallel and writes the results back to the store. The run loads
 * the album under store_lock, copies out the photos that need work, and analyses them with the
 * lock released while progress events go to the sink. It then locks again, reloads the album,
 * merges the results by photo id and saves. Merging into a fresh load keeps changes that other
 * commands saved in the meantime.
 */
#include "lib/state/analysis_run.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <chrono>
#include <exception>
#include <unordered_map>
#include <utility>

#include "os/file.hpp"
#include "records/json.hpp"
#include "store/fs.hpp"

namespace qx {
namespace {

// Reduces load_album's wider error to its inner one, so callers can return it as their own.
Result<Album> load(const Store& store, std::string_view id) {
  auto album = load_album(store, id);
  if (!album) return fail(std::move(album.error().error));
  return std::move(*album);
}

}  // namespace

// Returns copies, which stay valid after the caller empties the album. Without force, a photo is
// taken again if either its metrics or its thumbnail is missing.
std::vector<Photo> select_photos_to_analyze(const std::vector<Photo>& photos, bool force) {
  std::vector<Photo> out;
  for (const Photo& p : photos)
    if (force || !p.metrics || !p.thumb) out.push_back(p);
  return out;
}

// Leaves user data, edits and faces alone, and a success clears the error of an earlier run.
void apply_analysis(Photo& photo, const PhotoAnalysis& r) {
  photo.width = r.width;
  photo.height = r.height;
  photo.capturedAt = r.capturedAt;
  photo.exif = r.exif;
  photo.thumb = r.thumb;
  photo.preview = r.preview;
  photo.metrics = r.metrics;
  photo.error.reset();
}

// Runs on several threads at once, sharing counter and sink. A failed photo still reports
// progress, only without its own photo event.
AnalysisJobResult analyze_and_emit(const Photo& photo, const std::filesystem::path& cache_folder,
                                   ProgressCounter& counter, EventSink& sink) {
  AnalysisJobResult out;
  out.id = photo.id;
  // One photo's failure must never stop the others: exceptions end here as its error text.
  try {
    auto r = analyze_photo(photo, cache_folder);
    if (r)
      out.analysis = std::move(*r);
    else
      out.error = r.error().chain_text();
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  std::optional<EventText> analysed;
  if (out.analysis) {
    try {
      Photo copy = photo;  // as loaded at the start; its faces stay, even with force
      apply_analysis(copy, *out.analysis);
      analysed = EventText{"photo-analyzed", write_value_json(photo_analyzed_value(counter.albumId, copy))};
    } catch (const std::exception&) {
      // A payload that cannot be built (out of memory) is an event not sent; the result stands.
    }
  }
  (void)emit_progress(sink, counter, analysed ? &*analysed : nullptr);
  return out;
}

std::vector<AnalysisJobResult> analyze_jobs(const std::vector<Photo>& selection,
                                            const std::filesystem::path& cache_folder, ProgressCounter& counter,
                                            EventSink& sink) {
  // Sized up front so each task writes only its own slot; no lock is needed and the results keep
  // the selection's order.
  std::vector<AnalysisJobResult> results(selection.size());
  // One photo a task: each is long, and the pool balances them as they finish.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, selection.size(), 1),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          results[i] = analyze_and_emit(selection[i], cache_folder, counter, sink);
      },
      tbb::simple_partitioner());
  return results;
}

// Results for photos no longer in the album are dropped, and photos without a result stay as they
// are. A failure replaces only the error text, so earlier metrics and thumbnails survive.
void merge_analysis(Album& album, std::vector<AnalysisJobResult> results, bool force) {
  std::unordered_map<std::string, AnalysisJobResult> by_id;
  for (auto& r : results) by_id.insert_or_assign(r.id, std::move(r));
  for (Photo& p : album.photos) {
    const auto it = by_id.find(p.id);
    if (it == by_id.end()) continue;
    if (it->second.analysis) {
      apply_analysis(p, *it->second.analysis);
      // A forced run discards the faces in the saved album, but only for photos analysed
      // successfully.
      if (force) p.faces.reset();
    } else {
      p.error = std::move(it->second.error);
    }
    // Each result is used once: if two photos share an id, only the first receives it.
    by_id.erase(it);
  }
}

// A run with nothing to do keeps an existing stamp, but an album never stamped gets one even when
// total is 0.
void stamp_analysis(AlbumSummary& s, std::uint64_t total, std::int64_t now_ms, std::uint64_t run_ms) {
  if (total == 0 && s.analyzedAt) return;
  s.analyzedAt = now_ms;
  s.analysisMs = run_ms;
}

// Must be called without store_lock held, as it takes the lock itself.
Result<Album> run_album_analysis(AppState& state, EventSink& sink, std::string_view album_id, bool force) {
  Result<Album> first = [&] {
    std::lock_guard lock(state.store_lock);
    return load(state.store, album_id);
  }();
  if (!first) return first;
  auto cache = album_cache_dir(state.store, album_id);
  if (!cache) return fail(std::move(cache.error()));
  // Previews of an earlier run killed while writing them.
  (void)os::remove_stale_temporaries(*cache);
  const std::vector<Photo> selection = select_photos_to_analyze(first->photos, force);
  // The selection holds its own copies, so the rest of the album need not stay in memory during
  // the run.
  first->photos.clear();

  const auto started = std::chrono::steady_clock::now();
  ProgressCounter counter;
  counter.event = "analysis-progress";
  counter.albumId = std::string(album_id);
  counter.phase = "images";
  // Set before emit_start, which reports from this counter.
  counter.total = selection.size();
  emit_start(sink, counter);
  std::vector<AnalysisJobResult> results = analyze_jobs(selection, *cache, counter, sink);
  release_analysis_buffers();

  // Held from the reload to the return, so no other holder of the lock can save between this load
  // and the save below.
  std::lock_guard lock(state.store_lock);
  auto album = load(state.store, album_id);
  if (!album) return album;
  merge_analysis(*album, std::move(results), force);
  // The time measured includes waiting for the lock and merging, but not the save.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  stamp_analysis(album->summary, counter.total, fsx::now_ms(), ms > 0 ? std::uint64_t(ms) : 0);
  album->summary.cover.reset();
  if (auto saved = save_album(state.store, *album); !saved) return fail(std::move(saved.error()));
  return album;
}

}  // namespace qx
