#pragma once
// The album export: copies of a selection with XMP, or rendered JPEG/TIFF files, with
// "export-progress" events and one summary. Copy mode runs photo after photo on the calling
// thread; rendering runs on a task arena of exactly 3 threads. The process must allow oneTBB at
// least 3 threads (a global_control raising max_allowed_parallelism, created at start-up), or a
// small machine gives the arena fewer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/state/app_state.hpp"
#include "export/texts.hpp"
#include "os/file.hpp"
#include "lib/state/event_sink.hpp"
#include "records/error.hpp"
#include "records/records.hpp"

namespace qx {

inline constexpr std::size_t kRenderThreads = 3;

// The limit of oneTBB's max_allowed_parallelism that the process sets once at start-up so that the
// rendering arena gets its 3 threads even on a 2-core machine: max(default concurrency, 4).
[[nodiscard]] int export_parallelism_limit();

enum class ExportMode { copy, render };

// Rendering for target "jpeg", or "photoshop" unless renderFormat is "raw"; copying otherwise.
[[nodiscard]] ExportMode export_mode(const ExportOptions& options);
// "tif" for renderFormat "tiff", else "jpg".
[[nodiscard]] std::string export_extension(const ExportOptions& options);
// JPEG quality of a rendered file: 40..100.
[[nodiscard]] std::uint8_t export_quality(std::uint8_t quality);
// The lower-cased text after the last dot (a leading dot does not count) is jpg or jpeg.
[[nodiscard]] bool is_jpeg_file_name(std::string_view name);
// The text before the last dot; the whole name when it has none or only a leading one.
[[nodiscard]] std::string_view file_stem(std::string_view name);
// The prefix trimmed of Unicode White_Space at both ends, "foto" when nothing remains, and
// path separators and NUL made "_".
[[nodiscard]] std::string export_prefix(std::string_view prefix);
// "{prefix}_{position+1:03}.{ext}" for naming "sequence", else "{stem of name}.{ext}".
[[nodiscard]] std::string render_file_name(const ExportOptions& options, std::string_view photo_name,
                                           std::size_t position, std::string_view ext);
// dest joined with one file-name component; "nome de arquivo inválido" for an empty name, "."
// or "..", or one holding a separator or NUL.
[[nodiscard]] Result<std::filesystem::path> dest_file(const std::filesystem::path& dest, std::string_view name);

// A temporary file of ours in candidate's folder (see os::PendingFile::create), to be written
// and then published by unique_dest_path: a killed export leaves no part under a final name.
[[nodiscard]] Result<os::PendingFile> open_dest_file(const std::filesystem::path& candidate);

// Publishes the finished `file` at `candidate` (a name directly in dir), or when any entry
// already has that name (a dangling link included) at "{stem} ({n}){.ext}" for n = 2, 3, ...
// in dir: the first free name, without ever replacing an entry, so parallel workers and links
// planted in dir are safe. Answers the path; other errors fail.
[[nodiscard]] Result<std::filesystem::path> unique_dest_path(const std::filesystem::path& dir,
                                                             const std::filesystem::path& candidate,
                                                             os::PendingFile& file);

// open_dest_file, `bytes` written, unique_dest_path.
[[nodiscard]] Result<std::filesystem::path> write_dest_file(const std::filesystem::path& dir,
                                                            const std::filesystem::path& candidate,
                                                            std::span<const std::uint8_t> bytes);

// A sidecar written for a photo, and the file it belongs to (the copy or the source).
struct WrittenSidecar {
  std::string sidecar;
  std::string owner;
};

struct PhotoExportResult {
  std::vector<std::string> files;     // copies and renders, never sidecars
  std::vector<std::string> warnings;  // problems that did not stop the photo
  std::uint64_t copied = 0, rendered = 0, xmpWritten = 0;
  std::vector<WrittenSidecar> sidecars;  // for the run's same-sidecar check
};

// Shared by every photo of one run; only the summary (behind its lock) and the progress count
// change.
struct ExportContext {
  std::unordered_map<std::string, ExportMark> marks;  // by photo id, the later entry winning
  ExportMode mode = ExportMode::copy;
  const ExportOptions& options;
  std::filesystem::path dest;
  std::string extension;

  std::mutex summary_lock;
  ExportSummary summary;
  std::unordered_map<std::string, std::pair<std::string, std::string>> sidecar_owners;  // path -> owner, photo name

  EventSink& sink;
  ProgressCounter progress;

  ExportContext(const ExportOptions& o, EventSink& s) : options(o), sink(s) {}
};

// (position in photoIds, photo) for every id naming a photo; missing ids keep their position.
[[nodiscard]] std::vector<std::pair<std::size_t, const Photo*>> select_export_photos(
    const std::vector<std::string>& photoIds, const std::unordered_map<std::string, const Photo*>& photos_by_id);

[[nodiscard]] Result<PhotoExportResult> copy_with_xmp(const Photo& photo, const Edit& edit,
                                                      const std::optional<ExportMark>& mark,
                                                      const ExportOptions& options,
                                                      const std::filesystem::path& dest);

[[nodiscard]] Result<PhotoExportResult> render_photo(const Photo& photo, const Edit& edit,
                                                     const std::optional<ExportMark>& mark,
                                                     const ExportOptions& options,
                                                     const std::filesystem::path& dest, std::size_t position,
                                                     std::string_view extension);

// Exports one photo, merges its outcome under the summary lock, then counts it and sends its
// progress event. Never throws.
void export_photo(ExportContext& ctx, std::size_t position, const Photo& photo);

// The whole run over a loaded album; never fails (a destination that cannot be created gives
// the summary with that one error).
[[nodiscard]] ExportSummary export_driver(const Album& album, const ExportOptions& options, EventSink& sink,
                                          std::string_view album_id);

// The export_album body: loads the album under store_lock, then runs the export without it.
[[nodiscard]] Result<ExportSummary> run_album_export(AppState& state, std::string_view album_id,
                                                     const ExportOptions& options, EventSink& sink);

}  // namespace qx
