#pragma once
// What the page may ask of the platform besides the 23 app commands (which are never checked here).
// Every other platform operation is refused with kRefusal.
#include <algorithm>
#include <array>
#include <string_view>

namespace qx::config {

inline constexpr std::string_view kPlatformPrefix = "platform.";
inline constexpr std::string_view kRefusal = "Command {} not allowed by ACL";

// Granted to window "main" on local pages only.
inline constexpr std::array<std::string_view, 8> kGrantedPlatform{
    "platform.app.version",      "platform.app.name",           "platform.app.identifier",
    "platform.window.title",     "platform.window.startDrag",   "platform.window.toggleMaximize",
    "platform.dialog.pickFolder", "platform.fileManager.reveal",
};

[[nodiscard]] constexpr bool platform_granted(std::string_view name) {
  return std::find(kGrantedPlatform.begin(), kGrantedPlatform.end(), name) != kGrantedPlatform.end();
}

}  // namespace qx::config
