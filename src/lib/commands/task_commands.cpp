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

Result<std::string> cmd_open_folder(App& app, const Args& args) {
  auto path = arg<std::string>(args, "open_folder", "path");
  if (!path) return fail(path.error());
  Result<Album> album = [&]() -> Result<Album> {
    std::lock_guard lock(app.state->store_lock);
    return scan_folder(app.state->store, *path);
  }();
  if (!album) return fail(album.error());
  return write_album_json(*album);
}

std::vector<std::size_t> apply_photo_patches(std::vector<Photo>& photos, const std::vector<PhotoPatch>& patches) {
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

namespace {
// Events of a handle without a page go nowhere.
class NoEvents final : public EventSink {
 public:
  void send(const std::string&, const std::string&) override {}
};
}  // namespace

Result<std::string> cmd_analyze_album(App& app, const Args& args) {
  auto id = arg<std::string>(args, "analyze_album", "id");
  if (!id) return fail(id.error());
  auto force = arg<bool>(args, "analyze_album", "force");
  if (!force) return fail(force.error());
  NoEvents none;
  EventSink& sink = app.events ? *app.events : none;
  auto album = run_album_analysis(*app.state, sink, *id, *force);
  if (!album) return fail(album.error());
  return write_album_json(*album);
}

Result<std::string> cmd_export_album(App& app, const Args& args) {
  auto id = arg<std::string>(args, "export_album", "id");
  if (!id) return fail(id.error());
  auto options = arg<ExportOptions>(args, "export_album", "options");
  if (!options) return fail(options.error());
  NoEvents none;
  EventSink& sink = app.events ? *app.events : none;
  auto summary = run_album_export(*app.state, *id, *options, sink);
  if (!summary) return fail(summary.error());
  return write_export_summary_json(*summary);
}

std::function<std::optional<std::string>(const char*)> session_env(const App& app) {
  return [env = app.env](const char* name) -> std::optional<std::string> {
    auto v = env(name);
    if (v && !is_valid_utf8(*v)) return std::nullopt;
    return v;
  };
}

void start_auth_api(App& app, Request& request) {
  // One thread per call on the session's runner, so a login poll never queues behind album jobs.
  static auth::ApiRunner* runner = new auth::ApiRunner();
  auto main = app.main;
  auto deliver = [main, reply = request.reply](Result<std::string> r) {
    Answer a = r ? Answer{Answer::Kind::json, std::move(*r)} : Answer{Answer::Kind::failure, r.error().message()};
    if (main)
      main->post([reply, a = std::move(a)]() mutable { reply.send(std::move(a)); });
    else
      reply.send(std::move(a));
  };
  if (std::holds_alternative<RawBytes>(request.args)) {
    runner->run([]() -> Result<std::string> { return fail(bytes_payload_error("auth_api", "call")); },
                std::move(deliver));
    return;
  }
  auth::ApiContext ctx{app.credentials, app.http, session_env(app), app.api_timeout};
  auth::auth_api_task(*runner, std::get<Value>(std::move(request.args)), std::move(ctx), std::move(deliver));
}

}  // namespace qx
