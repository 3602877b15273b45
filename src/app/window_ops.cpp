// The platform operations on the window and the desktop: title, drag, maximisation, the folder
// picker and the file manager on the session bus.
#include <string>

#include "app/glib_ref.hpp"
#include "app/window.hpp"
#include "records/json.hpp"

namespace qx::desktop {

namespace {

// No file manager on the bus: open the parent folder instead.
void open_parent(const std::string& path, const Reply& reply) {
  const GChars parent{g_path_get_dirname(path.c_str())};
  const GChars uri{g_filename_to_uri(parent.get(), nullptr, nullptr)};
  GError* err = nullptr;
  const bool opened = uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &err);
  const GErrorOwned error(err);
  if (opened) reply.json("null");
  else reply.failure(error ? error->message : "cannot open the folder");
}

}  // namespace

std::string Window::window_title() const {
  const char* title = window_ ? gtk_window_get_title(window_) : nullptr;
  return title ? title : "";
}

// Anchored where the button went down, so the window keeps its place under the pointer although
// the page asks only once the pointer has moved.
void Window::start_drag(std::optional<ScreenPoint> press) {
  if (!window_) return;
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, nullptr);
  if (press) x = press->x, y = press->y;
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

void Window::toggle_maximize() {
  if (!window_) return;
  if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

void Window::pick_folder(const std::string& title, const std::optional<std::string>& start, Reply reply) {
  auto dialog = GRef<GtkFileChooserNative>::adopt(
      gtk_file_chooser_native_new(title.c_str(), window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
  GtkNativeDialog* d = GTK_NATIVE_DIALOG(dialog.get());
  gtk_native_dialog_set_modal(d, TRUE);
  // Without a folder to start in, GTK opens on its "Recent" list, which takes no typed path:
  // the home folder instead.
  const bool usable = start && g_file_test(start->c_str(), G_FILE_TEST_IS_DIR);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), usable ? start->c_str() : g_get_home_dir());
  // The dialog holds itself until it has answered.
  connect<void, GtkNativeDialog*, gint>(
      d, "response", [reply = std::move(reply), self = std::move(dialog)](GtkNativeDialog* d, gint response) mutable {
        std::string answer = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          const auto file = GRef<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d)));
          if (const GChars path{file ? g_file_get_path(file.get()) : nullptr}) answer = write_json(std::string(path.get()));
        }
        reply.json(answer);
        post_idle([done = std::move(self)] {});
      });
  gtk_native_dialog_show(d);
}

void Window::reveal(const std::string& path, Reply reply) {
  GError* err = nullptr;
  const GChars uri{g_filename_to_uri(path.c_str(), nullptr, &err)};
  const GErrorOwned error(err);
  if (!uri) return void(reply.failure(error->message));
  const auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return open_parent(path, reply);
  const char* uris[] = {uri.get(), nullptr};
  auto [done, data] = when_ready([reply, path](GObject* source, GAsyncResult* result) {
    GError* e = nullptr;
    const GOwned<GVariant, g_variant_unref> answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e));
    const GErrorOwned failed(e);
    if (answer) return void(reply.json("null"));
    if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      return open_parent(path, reply);
    }
    reply.failure(e->message);
  });
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, done, data);
}

}  // namespace qx::desktop
