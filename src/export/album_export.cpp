// The export run: selection, the copy or rendering loop, the merge and the progress events.
#include "export/album_export.hpp"

#include <tbb/info.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>

#include "records/text.hpp"

namespace qx {

namespace fs = std::filesystem;

// Runs an album export and gathers its outcome in one summary. run_album_export loads the album,
// export_driver fills a shared ExportContext and picks the photos, and export_photo handles one
// photo, either in turn on the calling thread or in parallel in a task arena. Copying and
// rendering run outside summary_lock, which guards only the merge of a photo's result. Marks,
// mode, destination and extension must be set before the first photo starts, because the workers
// read them without a lock. A failed photo becomes an entry in the summary's errors and the run
// goes on.
int export_parallelism_limit() { return std::max(tbb::info::default_concurrency(), 4); }

// For the ids a, x, b with x unknown the result is (0, a) and (2, b), so b is still numbered 003
// in a sequence. An id listed twice is selected twice.
std::vector<std::pair<std::size_t, const Photo*>> select_export_photos(
    const std::vector<std::string>& photoIds, const std::unordered_map<std::string, const Photo*>& photos_by_id) {
  std::vector<std::pair<std::size_t, const Photo*>> out;
  out.reserve(photoIds.size());
  for (std::size_t pos = 0; pos < photoIds.size(); ++pos)
    if (auto it = photos_by_id.find(photoIds[pos]); it != photos_by_id.end()) out.emplace_back(pos, it->second);
  return out;
}

namespace {

Result<PhotoExportResult> export_one(const ExportContext& ctx, std::size_t position, const Photo& photo) {
  std::optional<ExportMark> mark;
  if (auto it = ctx.marks.find(photo.id); it != ctx.marks.end()) mark = it->second;
  const Edit edit = photo.edit.value_or(Edit{});
  // An exception that left a parallel_for_each body would cancel the photos not yet started, so it
  // becomes a failed Result here.
  try {
    if (ctx.mode == ExportMode::render)
      return render_photo(photo, edit, mark, ctx.options, ctx.dest, position, ctx.extension);
    return copy_with_xmp(photo, edit, mark, ctx.options, ctx.dest);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stand first.
    return fail(os::sys_error(ENOMEM));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Two different files that map to one sidecar: the later write won; say so. Under the lock.
void note_shared_sidecars(ExportContext& ctx, const Photo& photo, PhotoExportResult& r) {
  for (const WrittenSidecar& s : r.sidecars) {
    // try_emplace leaves an existing entry as it is, so the earlier owner can still be compared
    // below.
    auto [it, fresh] = ctx.sidecar_owners.try_emplace(s.sidecar, s.owner, photo.name);
    if (fresh) continue;
    // The same file written again has the same owner and gives no warning.
    if (it->second.first != s.owner)
      r.warnings.push_back(same_sidecar_text(photo.name, it->second.second));
    it->second = {s.owner, photo.name};
  }
}

}  // namespace

void export_photo(ExportContext& ctx, std::size_t position, const Photo& photo) {
  Result<PhotoExportResult> r = export_one(ctx, position, photo);
  {
    std::lock_guard lock(ctx.summary_lock);
    ExportSummary& s = ctx.summary;
    if (!r) {
      s.errors.push_back(photo_failed_text(photo.name, r.error().message()));
    } else {
      // Must run before the warnings are moved into the summary, because it may add one to r.
      note_shared_sidecars(ctx, photo, *r);
      s.copied += r->copied;
      s.rendered += r->rendered;
      s.xmpWritten += r->xmpWritten;
      std::move(r->files.begin(), r->files.end(), std::back_inserter(s.files));
      std::move(r->warnings.begin(), r->warnings.end(), std::back_inserter(s.errors));
    }
  }
  // Reached for failed photos too, and after summary_lock is released, so sending the event does
  // not hold up another photo's merge.
  emit_progress(ctx.sink, ctx.progress);
}

ExportSummary export_driver(const Album& album, const ExportOptions& options, EventSink& sink,
                            std::string_view album_id) {
  ExportContext ctx(options, sink);
  ctx.mode = export_mode(options);
  ctx.dest = fs::path(options.dest);
  ctx.summary.dest = options.dest;

  if (ctx.mode == ExportMode::render || options.copyFiles) {
    std::error_code ec;
    // A NUL would cut the name short, so the files would land in another folder.
    if (!has_nul(options.dest)) fs::create_directories(ctx.dest, ec);
    // has_nul is tested again because ec stays clear when the creation was skipped.
    if (has_nul(options.dest) || ec || !fs::is_directory(ctx.dest, ec)) {
      ctx.summary.errors.push_back(cannot_create_dest_text(options.dest));
      // A member of a local object is not moved by a plain return; without std::move the summary
      // would be copied.
      return std::move(ctx.summary);
    }
    // What an export killed half-way into this folder left behind.
    (void)os::remove_stale_temporaries(ctx.dest);
  }

  std::unordered_map<std::string, const Photo*> by_id;
  by_id.reserve(album.photos.size());
  // The map points into album.photos, which must not change during the run. Of two photos with one
  // id the first is kept.
  for (const Photo& p : album.photos) by_id.try_emplace(p.id, &p);
  for (const ExportMark& m : options.marks) ctx.marks.insert_or_assign(m.id, m);

  ctx.progress.event = "export-progress";
  ctx.progress.albumId = std::string(album_id);
  ctx.progress.phase = "export";
  ctx.progress.total = options.photoIds.size();
  // Comes after the destination check, so a run that ends there sends no progress event.
  emit_start(sink, ctx.progress);

  ctx.extension = export_extension(options);
  const auto selected = select_export_photos(options.photoIds, by_id);

  if (ctx.mode == ExportMode::copy) {
    for (const auto& [pos, photo] : selected) export_photo(ctx, pos, *photo);
  } else {
    // Each photo runs wholly on one of the 3 threads; its develop rows split on the same arena.
    tbb::task_arena arena(static_cast<int>(kRenderThreads));
    // execute returns only when the loop is finished, so the summary can be used below without its
    // lock.
    arena.execute([&] {
      tbb::parallel_for_each(selected.begin(), selected.end(),
                             [&](const std::pair<std::size_t, const Photo*>& e) { export_photo(ctx, e.first, *e.second); });
    });
  }

  // Counts the ids without a photo: 5 ids with 4 found give 1. Failed photos are not in this
  // number.
  ctx.summary.skipped = options.photoIds.size() - selected.size();
  // Parallel photos finish in no fixed order; sorting gives the list a stable one.
  std::sort(ctx.summary.files.begin(), ctx.summary.files.end());
  return std::move(ctx.summary);
}

Result<ExportSummary> run_album_export(AppState& state, std::string_view album_id, const ExportOptions& options,
                                       EventSink& sink) {
  LoadResult album = [&] {
    std::lock_guard lock(state.store_lock);
    return load_album(state.store, album_id);
  }();
  if (!album) return fail(std::move(album.error().error));
  // album stays in this frame until the run ends, which keeps the photo pointers taken from it
  // valid.
  return export_driver(*album, options, sink, album_id);
}

}  // namespace qx
