/*
 * Works out the data and cache folders from the environment, opens the store there and hands it to
 * the app as shared state. A variable counts only if it holds an absolute path; the home folder
 * fills the gaps. Failures are passed up as errors, and the app's state is set only after the
 * store has opened.
 */
#include "lib/commands/folders.hpp"

#include <tbb/global_control.h>

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "config/app_config.hpp"
#include "export/album_export.hpp"
#include "lib/commands/texts.hpp"

namespace qx {
namespace {

std::optional<std::filesystem::path> absolute_env(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

}  // namespace

Result<std::filesystem::path> home_folder(const EnvLookup& env) {
  if (auto h = absolute_env(env, "HOME")) return *h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A zero return with found still null means the user has no entry. The strings live in buf, so
  // the path copies them before it goes away.
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return fail(kNoHomeFolder);
}

Result<AppFolders> resolve_app_folders(const EnvLookup& env) {
  auto data = absolute_env(env, "XDG_DATA_HOME");
  auto cache = absolute_env(env, "XDG_CACHE_HOME");
  // Home is looked up only when needed: with both variables set, a missing home folder is no
  // error.
  if (!data || !cache) {
    auto home = home_folder(env);
    if (!home) return fail(home.error());
    if (!data) data = *home / ".local" / "share";
    if (!cache) cache = *home / ".cache";
  }
  return AppFolders{*data / config::kIdentifier, *cache / config::kIdentifier};
}

Result<void> setup_app(App& app) {
  // A rendering export runs on an arena of exactly 3 threads; oneTBB caps arenas at the core
  // count unless the process raises its limit, which must outlive every arena.
  static auto* parallelism = new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                                     static_cast<std::size_t>(export_parallelism_limit()));
  (void)parallelism;
  auto folders = resolve_app_folders(app.env);
  if (!folders) return fail(folders.error());
  auto store = open_store(folders->root, folders->cache);
  if (!store) return fail(store.error());
  auto state = std::make_shared<AppState>();
  state->store = std::move(*store);
  app.state = std::move(state);
  return {};
}

}  // namespace qx
