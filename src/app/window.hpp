#pragma once
// The main window: its browser view built from the window configuration, the view's signals
// (navigation, close, files dragged onto it, automation), the events sent to the page, and the
// platform operations that act on the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/platform_ops.hpp"
#include "app/scheme.hpp"
#include "config/app_config.hpp"
#include "lib/commands/core.hpp"
#include "lib/commands/folders.hpp"

namespace qx::desktop {

class Window final : public PlatformHost {
 public:
  // app must outlive the window; the window answers the page's commands through it.
  Window(App& app, const AppFolders& folders, const config::WindowConfig& config);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the window of the application, loads the page and shows it as configured.
  void open(GtkApplication* gtk);
  [[nodiscard]] bool is_open() const { return window_ != nullptr; }

  // One event to the page; name and payload go as arguments, never spliced into script text.
  void emit(const std::string& name, const std::string& payload);

  [[nodiscard]] std::string window_title() const override;
  void start_drag(std::optional<ScreenPoint> press) override;
  void toggle_maximize() override;
  void pick_folder(const std::string& title, const std::optional<std::string>& start, Reply reply) override;
  void reveal(const std::string& path, Reply reply) override;

 private:
  // Files dragged onto the view, turned into the page's drag events.
  struct Drop {
    bool inside = false;
    bool dropping = false;
    std::string paths = "[]";  // JSON list of the dragged local paths
  };

  void create_view();
  // The page's process ended without being asked to.
  void page_ended(WebKitWebProcessTerminationReason why);
  void allow_automation(WebKitWebContext* context);
  void connect_drops();
  void connect_zoom_keys();
  void emit_drag(const char* name, bool with_paths);

  App& app_;
  AppFolders folders_;
  const config::WindowConfig& config_;
  SchemeHandler scheme_;
  GtkWindow* window_ = nullptr;  // owned by the application until destroyed
  WebKitWebView* view_ = nullptr;  // owned by the window
  Drop drop_;
  CrashWatch crashes_;
};

}  // namespace qx::desktop
