#pragma once
// Where the store lives on Linux and how the shared state comes into being.
#include <filesystem>

#include "lib/commands/core.hpp"
#include "records/error.hpp"

namespace qx {

struct AppFolders {
  std::filesystem::path root;   // album documents and presets
  std::filesystem::path cache;  // one folder per album
};

// The user's home: $HOME when absolute, else the password database.
[[nodiscard]] Result<std::filesystem::path> home_folder(const EnvLookup& env);
// $XDG_DATA_HOME and $XDG_CACHE_HOME joined with the identifier; an unset, empty or relative
// value falls back to ~/.local/share and ~/.cache.
[[nodiscard]] Result<AppFolders> resolve_app_folders(const EnvLookup& env);

// Resolves the folders, opens the store (folders created 0700) and registers the shared state.
[[nodiscard]] Result<void> setup_app(App& app);

}  // namespace qx
