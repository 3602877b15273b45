#pragma once
// The bodies of the page's commands and the argument readers they share. A body reads its
// own arguments (so a background one reads them on its job's thread) and answers compact
// JSON text, raw bytes for read_cached, or an error chain.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands/core.hpp"
#include "records/args.hpp"
#include "records/error.hpp"
#include "records/records.hpp"

namespace qx {

// --- arguments: the texts of records/args.hpp, plus the reason for a bytes payload.
[[nodiscard]] Error bytes_payload_error(std::string_view command, std::string_view key);

// The environment as the session code reads it: a value that is not UTF-8 counts as unset.
[[nodiscard]] std::function<std::optional<std::string>(const char*)> session_env(const App& app);

// What the dispatcher hands a body: the command's own name (which argument errors quote), its
// arguments and the program.
struct CommandContext {
  std::string_view name;
  App& app;
  const Args& args;
  // The request asked for the packed album form; a body that answers in it sets bytes_answer.
  bool packed_album = false;
  mutable bool bytes_answer = false;

  // The argument `key` as T, with the texts of records/args.hpp.
  template <class T>
  [[nodiscard]] Result<T> arg(std::string_view key) const {
    auto v = json(key);
    if (!v) return fail(std::move(v.error()));
    return read_arg<T>(**v, name, key);
  }
  // The arguments as one JSON value, for a body that reads them whole; a bytes payload is
  // refused naming `key`, the first one it reads.
  [[nodiscard]] Result<const Value*> json(std::string_view key) const;
  // The shared state registered by setup_app.
  [[nodiscard]] Result<AppState*> state() const;
  // Where the body's events go; nowhere for a handle without a page.
  [[nodiscard]] EventSink& events() const;
};

using CommandBody = Result<std::string> (*)(const CommandContext& ctx);

// An album answer as the request asked for it: the packed form for the page (raw bytes), else
// the document's JSON text.
[[nodiscard]] Result<std::string> album_answer(const CommandContext& ctx, Album album);

// --- album, cull and preset commands: jobs in the dispatcher's lanes, in the order sent
Result<std::string> cmd_list_albums(const CommandContext& ctx);
// These five run with store_lock held around the body by their job.
Result<std::string> cmd_get_album(const CommandContext& ctx);
Result<std::string> cmd_rename_album(const CommandContext& ctx);
Result<std::string> cmd_remove_album(const CommandContext& ctx);
Result<std::string> cmd_set_cull(const CommandContext& ctx);
Result<std::string> cmd_add_analysis_time(const CommandContext& ctx);
Result<std::string> cmd_list_presets(const CommandContext& ctx);
Result<std::string> cmd_save_presets(const CommandContext& ctx);
Result<std::string> cmd_session_load(const CommandContext& ctx);
Result<std::string> cmd_session_save(const CommandContext& ctx);
Result<std::string> cmd_session_clear(const CommandContext& ctx);

// a + b, held at the largest value instead of wrapping.
[[nodiscard]] std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b);

// --- cached files (a job of its own; raw bytes) and start-up arguments (main thread).
Result<std::string> cmd_read_cached(const CommandContext& ctx);
Result<std::string> cmd_startup_folder(const CommandContext& ctx);
Result<std::string> cmd_startup_view(const CommandContext& ctx);

// The file's bytes when path, made canonical, lies inside the canonical cache folder.
[[nodiscard]] Result<std::string> read_cached_file(const std::filesystem::path& cache, const std::string& path);
// The first argument after argv[0] naming a folder, else $QUILLARIX_OPEN, else none.
[[nodiscard]] std::optional<std::string> startup_folder(const std::vector<std::string>& argv, const EnvLookup& env);

// --- external editors (main thread)
Result<std::string> cmd_find_apps(const CommandContext& ctx);
Result<std::string> cmd_open_in_app(const CommandContext& ctx);

// The known editors found under the roots, in table order, at most one per row.
[[nodiscard]] std::vector<ExternalApp> find_editors(const std::vector<std::filesystem::path>& roots);
// The two program folders inside the user's Wine prefix ($WINEPREFIX when absolute, else ~/.wine).
[[nodiscard]] std::vector<std::filesystem::path> editor_roots(const EnvLookup& env);
// "/a/b c.jpg" -> "Z:\a\b c.jpg"; a relative path is kept.
[[nodiscard]] std::string to_wine_path(std::string_view path);
// The argument list that starts app with the paths, and whether argv[0] is looked up in PATH.
struct Launch {
  std::vector<std::string> argv;
  bool search_path = false;
};
// An .exe regular file goes through wine with Z:\ paths; anything else is started directly.
[[nodiscard]] Launch launch_for(const std::string& app_path, bool regular_file, const std::vector<std::string>& paths);
// fork + setsid + fork + exec; no shell, the child is never waited for. The error text is the
// system's: Failed to execute child process "{argv0}" ({reason}).
[[nodiscard]] Result<void> spawn_detached(const std::vector<std::string>& argv, bool search_path);

// --- background commands (one job each)
Result<std::string> cmd_open_folder(const CommandContext& ctx);
Result<std::string> cmd_update_photos(const CommandContext& ctx);
Result<std::string> cmd_save_mask(const CommandContext& ctx);
Result<std::string> cmd_auto_edit(const CommandContext& ctx);
Result<std::string> cmd_analyze_album(const CommandContext& ctx);
Result<std::string> cmd_export_album(const CommandContext& ctx);
// auth_api runs on the web-API runner, not as a job; the answer is posted to the main thread.
void start_auth_api(App& app, Request& request);

// Applies the patches in order (unknown ids skipped) and returns the indices of the photos
// whose edit was set or cleared, in order of first recording.
[[nodiscard]] std::vector<std::size_t> apply_photo_patches(std::vector<Photo>& photos,
                                                           const std::vector<PhotoPatch>& patches);

}  // namespace qx
