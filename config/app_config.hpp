#pragma once
// The program's fixed configuration: identity, the main window, security and the file-serving scope.
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::config {

// Identity. The identifier names the data and cache folders and the credential-store service;
// the origin and the profile location must never change from one version to the next.
inline constexpr std::string_view kProductName = "Quillarix";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "br.com.vorn.quillarix";
inline constexpr std::string_view kPackageName = "quillarix";  // the program's name on the system
// The package's description and authors belong to the bundle; the running program shows neither.

// The page's origin: a custom scheme served from memory.
inline constexpr std::string_view kScheme = "quillarix";
inline constexpr std::string_view kOrigin = "quillarix://app";
// Reserved paths on the origin, checked before the asset lookup (no asset key starts with "/__").
inline constexpr std::string_view kIpcPrefix = "/__ipc/";
inline constexpr std::string_view kFilePrefix = "/__file/";

struct Rgba {
  std::uint8_t r, g, b, a;
};

// The window as the shell builds it (app/window.cpp reads every field).
struct WindowConfig {
  std::string_view label;
  std::string_view url;  // the page on our origin
  std::string_view title;
  int width, height;
  int min_width, min_height;
  bool resizable, closable, fullscreen, maximized, decorations, visible, focus, transparent;
  Rgba background;
  bool drag_drop;
  bool zoom_hotkeys;
  bool incognito;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = "Quillarix",
    .width = 1480,
    .height = 940,
    .min_width = 1080,
    .min_height = 680,
    .resizable = true,
    .closable = true,
    .fullscreen = false,
    .maximized = false,
    .decorations = true,
    .visible = true,
    .focus = true,
    .transparent = false,
    .background = {11, 12, 15, 255},  // #0b0c0f, shown before the page paints
    .drag_drop = true,
    .zoom_hotkeys = false,
    .incognito = false,  // the profile persists
};

// Security: the shell adds no content-security policy and has no isolation layer. The
// file-serving route answers only inside these folders.
enum class FileScope { app_cache, app_data };
inline constexpr FileScope kFileScopes[] = {FileScope::app_cache, FileScope::app_data};

// Folder names under the data and cache folders for the browser view's own profile.
inline constexpr std::string_view kWebProfileFolder = "webview";

// Messages of the program's start-up and of the window.
inline constexpr std::string_view kMsgStartFailed = "erro ao iniciar o Quillarix: {}";
inline constexpr std::string_view kMsgSetupFailed = "falha ao preparar a aplicação (setup_app): {}";
inline constexpr std::string_view kMsgThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kMsgIconFailed =
    "failed to load the default window icon from the application icon resource: {}";
inline constexpr std::string_view kMsgFileRefused = "asset protocol not configured to allow the path: {}";
inline constexpr std::string_view kMsgAssetNotFound = "asset not found: ";

inline constexpr int kExitStartupFailure = 101;

// A message with its one "{}" replaced by the argument.
[[nodiscard]] inline std::string fill(std::string_view message, std::string_view arg) {
  std::string out(message);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, arg);
  return out;
}

}  // namespace qx::config
