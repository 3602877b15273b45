// Background commands whose work is the store's or a neighbour's: each runs as one job.
#include <mutex>
#include <unordered_map>

#include "lib/commands/commands.hpp"
#include "auth/api.hpp"
#include "export/album_export.hpp"
#include "lib/state/analysis_run.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "store/scan.hpp"

namespace qx {

// store_lock covers the scan alone; it is released before the answer is built from the album.
Result<std::string> cmd_open_folder(const CommandContext& ctx) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto st = ctx.state();
  if (!st) return fail(st.error());
  Result<Album> album = [&]() -> Result<Album> {
    std::lock_guard lock((*st)->store_lock);
    return scan_folder((*st)->store, *path);
  }();
  if (!album) return fail(album.error());
  return album_answer(ctx, std::move(*album));
}

// Changes photos in place and returns the positions whose edit was set or cleared, in order of
// first mention. Patches for unknown ids are skipped. With photos A and B, the patches A edit, B
// faces, A clearEdit return {0}, and A ends without an edit.
std::vector<std::size_t> apply_photo_patches(std::vector<Photo>& photos, const std::vector<PhotoPatch>& patches) {
  // The keys are views into the photos' own ids, so neither the ids nor the vector may change
  // while this map is in use.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) index.emplace(photos[i].id, i);  // first of equal ids
  std::vector<std::size_t> recorded;
  std::vector<bool> seen(photos.size(), false);
  auto record = [&](std::size_t i) {
    // A photo named by several patches renders once, from its final state.
    if (!seen[i]) recorded.push_back(i);
    seen[i] = true;
  };
  for (const auto& patch : patches) {
    auto it = index.find(patch.id);
    if (it == index.end()) continue;
    Photo& p = photos[it->second];
    if (patch.user) p.user = *patch.user;
    if (patch.faces) p.faces = *patch.faces;
    // clearEdit wins when a patch also carries an edit. Changes to user or faces alone record
    // nothing, so they cause no render.
    if (patch.clearEdit) {
      p.edit.reset();
      record(it->second);
    } else if (patch.edit) {
      p.edit = *patch.edit;
      record(it->second);
    }
  }
  return recorded;
}

// Takes no lock here, since run_album_analysis locks store_lock itself, twice, and leaves it free
// during the long part.
Result<std::string> cmd_analyze_album(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto force = ctx.arg<bool>("force");
  if (!force) return fail(force.error());
  auto st = ctx.state();
  if (!st) return fail(st.error());
  auto album = run_album_analysis(**st, ctx.events(), *id, *force);
  if (!album) return fail(album.error());
  return album_answer(ctx, std::move(*album));
}

Result<std::string> cmd_export_album(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto options = ctx.arg<ExportOptions>("options");
  if (!options) return fail(options.error());
  auto st = ctx.state();
  if (!st) return fail(st.error());
  auto summary = run_album_export(**st, *id, *options, ctx.events());
  if (!summary) return fail(summary.error());
  return write_export_summary_json(*summary);
}

// The closure owns a copy of the lookup, so it does not depend on app staying alive. A value that
// is not valid UTF-8 reads as unset.
std::function<std::optional<std::string>(const char*)> session_env(const App& app) {
  return [env = app.env](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    if (v && !is_valid_utf8(*v)) return std::nullopt;
    return v;
  };
}

// Returns without waiting for the call; the answer comes later through deliver. The runner is
// never deleted, so no destructor runs for it at process exit.
void start_auth_api(App& app, Request& request) {
  // One thread per call on the session's runner, so a login poll never queues behind album jobs.
  static auth::ApiRunner* runner = new auth::ApiRunner();
  // Holds its own copies of main and reply, because it may run after this function has returned.
  auto deliver = [main = app.main, reply = request.reply](Result<std::string> r) {
    post_answer(main, reply, answer_of(std::move(r), /*whole_chain=*/false));
  };
  // The refusal of raw bytes also goes through the runner, so it reaches the page by the same path
  // as a real result.
  if (std::holds_alternative<RawBytes>(request.args)) {
    runner->run([name = request.command]() -> Result<std::string> { return fail(bytes_payload_error(name, "call")); },
                std::move(deliver));
    return;
  }
  auth::ApiContext ctx{app.credentials, app.http, session_env(app), app.api_timeout};
  auth::auth_api_task(*runner, std::get<Value>(std::move(request.args)), std::move(ctx), std::move(deliver));
}

}  // namespace qx
