// The GTK 3 + WebKitGTK 4.1 transport around the command core: the window, the custom scheme that
// serves the embedded page, the command bridge, the file route and the events to the page.
#include "app/gtk_shell.hpp"

#include <curl/curl.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/capabilities.hpp"
#include "lib/commands/dispatch.hpp"
#include "lib/commands/folders.hpp"
#include "platform/credential_store.hpp"
#include "app/assets.hpp"
#include "app/file_route.hpp"
#include "platform/http_client.hpp"
#include "records/json.hpp"

namespace qx::desktop {

namespace {

namespace cfg = qx::config;

// Runs closures on the GTK main loop in posting order (idle sources of one priority are FIFO).
class GlibMainThread final : public MainThread {
 public:
  void post(std::function<void()> fn) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
};

struct Shell {
  App app;
  AppFolders folders;
  GtkApplication* gtk = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  int exit_code = 0;
};

Shell* g_shell = nullptr;

// The page's event entry; name and payload are passed as arguments, never spliced into script text.
constexpr const char* kEmitScript = "if (window.__qx && window.__qx.emit) window.__qx.emit(n, JSON.parse(p));";

// Window dragging from marked regions: one press moves the window, a double press toggles maximisation.
constexpr const char* kDragRegionScript = R"JS((() => {
  const clickable = new Set(['A','BUTTON','INPUT','SELECT','TEXTAREA','LABEL','SUMMARY']);
  const roles = new Set(['button','link','menuitem','tab','checkbox','radio','switch','option']);
  const isClickable = (el) => clickable.has(el.tagName) || el.isContentEditable ||
    (el.hasAttribute('tabindex') && el.getAttribute('tabindex') !== '-1') || roles.has(el.getAttribute('role'));
  const call = (name) => fetch('/__ipc/' + name, {method: 'POST', body: new TextEncoder().encode('{}'),
    headers: {'Content-Type': 'application/json'}}).catch(() => {});
  document.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0) return;
    for (let el = ev.target; el && el.nodeType === 1; el = el.parentElement) {
      if (isClickable(el)) return;
      if (!el.hasAttribute('data-qx-drag-region')) continue;
      const v = el.getAttribute('data-qx-drag-region');
      if (v === 'false') return;
      if (v === 'deep' || ((v === '' || v === 'true') && el === ev.target)) {
        ev.preventDefault();
        ev.stopPropagation();
        if (ev.detail === 1) call('platform.window.startDrag');
        else if (ev.detail === 2) call('platform.window.toggleMaximize');
        return;
      }
    }
  }, true);
})();)JS";

// ---- answering a scheme request ----

void finish(WebKitURISchemeRequest* req, int status, std::string_view type, std::string body, bool bytes = false) {
  GBytes* data = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  const std::string ct(type);
  webkit_uri_scheme_response_set_content_type(resp, ct.c_str());
  // Setting headers drops the separately set content type, so it goes into the headers as well.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", ct.c_str());
  soup_message_headers_append(h, "Cache-Control", "no-store");
  if (bytes) soup_message_headers_append(h, "X-QX-Reply", "bytes");
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void finish_text(WebKitURISchemeRequest* req, int status, std::string text) {
  finish(req, status, "text/plain; charset=utf-8", std::move(text));
}

std::string read_body(WebKitURISchemeRequest* req) {
  std::string out;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  if (!in) return out;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return out;
}

// A reply that finishes the request on the main thread, once.
Reply reply_for(WebKitURISchemeRequest* req) {
  g_object_ref(req);
  std::shared_ptr<WebKitURISchemeRequest> hold(req, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  auto deliver = [hold](Answer a) {
    auto done = [hold, a = std::move(a)]() mutable {
      switch (a.kind) {
        case Answer::Kind::json: finish(hold.get(), 200, "application/json", std::move(a.body)); break;
        case Answer::Kind::bytes: finish(hold.get(), 200, "application/octet-stream", std::move(a.body), true); break;
        case Answer::Kind::failure: finish_text(hold.get(), 400, std::move(a.body)); break;
      }
    };
    if (g_main_context_is_owner(g_main_context_default())) done();
    else g_shell->app.main->post(std::move(done));
  };
  return Reply(std::move(deliver));
}

std::string json_string(std::string_view s) {
  std::string out;
  write_json(std::string(s), out);
  return out;
}

// ---- platform operations ----

void pick_folder(const Value& args, Reply reply) {
  std::string title = "Selecionar pasta";
  if (const Value* t = args.find("title"); t && t->is_string()) title = (*t->as_string());
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.c_str(), g_shell->window,
                                                          GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  if (const Value* d = args.find("defaultPath"); d && d->is_string() && g_file_test((*d->as_string()).c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), (*d->as_string()).c_str());
  }
  auto* held = new Reply(std::move(reply));
  g_object_set_data_full(G_OBJECT(dlg), "qx-reply", held, [](gpointer p) { delete static_cast<Reply*>(p); });
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                     auto* r = static_cast<Reply*>(g_object_get_data(G_OBJECT(d), "qx-reply"));
                     std::string answer = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GFile* f = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
                       if (char* path = f ? g_file_get_path(f) : nullptr) {
                         answer = json_string(path);
                         g_free(path);
                       }
                       if (f) g_object_unref(f);
                     }
                     r->json(answer);
                     g_object_unref(d);
                   }),
                   nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

struct RevealCall {
  Reply reply;
  std::string path;
};

// No file manager on the bus: open the parent folder instead. Answers and frees the call.
void open_parent(RevealCall* c) {
  gchar* parent = g_path_get_dirname(c->path.c_str());
  gchar* puri = g_filename_to_uri(parent, nullptr, nullptr);
  GError* e = nullptr;
  if (puri && g_app_info_launch_default_for_uri(puri, nullptr, &e)) c->reply.json("null");
  else c->reply.failure(e ? e->message : "cannot open the folder");
  if (e) g_error_free(e);
  g_free(puri);
  g_free(parent);
  delete c;
}

void reveal(const Value& args, Reply reply) {
  const Value* p = args.find("path");
  if (!p || !p->is_string() || (*p->as_string()).empty()) {
    reply.failure("invalid args `path` for command `reveal`");
    return;
  }
  GError* err = nullptr;
  char* uri = g_filename_to_uri((*p->as_string()).c_str(), nullptr, &err);
  if (!uri) {
    reply.failure(err->message);
    g_error_free(err);
    return;
  }
  auto* ctx = new RevealCall{std::move(reply), (*p->as_string())};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const char* uris[] = {uri, nullptr};
  if (!bus) {
    open_parent(ctx);
    g_free(uri);
    return;
  }
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<RevealCall*>(data);
        GError* e = nullptr;
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
        if (v) {
          g_variant_unref(v);
          c->reply.json("null");
          delete c;
          return;
        }
        const bool no_owner = g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                              g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        if (no_owner) {
          g_error_free(e);
          return open_parent(c);
        } else {
          c->reply.failure(e->message);
          g_error_free(e);
        }
        delete c;
      },
      ctx);
  g_object_unref(bus);
  g_free(uri);
}

void start_drag() {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(g_shell->window));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, nullptr);
  gtk_window_begin_move_drag(g_shell->window, 1, x, y, GDK_CURRENT_TIME);
}

void run_platform(const std::string& name, const Value& args, Reply reply) {
  if (name == "platform.app.version") return void(reply.json(json_string(cfg::kVersion)));
  if (name == "platform.app.name") return void(reply.json(json_string(cfg::kProductName)));
  if (name == "platform.app.identifier") return void(reply.json(json_string(cfg::kIdentifier)));
  if (name == "platform.window.title") return void(reply.json(json_string(gtk_window_get_title(g_shell->window))));
  if (name == "platform.window.startDrag") {
    start_drag();
    return void(reply.json("null"));
  }
  if (name == "platform.window.toggleMaximize") {
    if (gtk_window_is_maximized(g_shell->window)) gtk_window_unmaximize(g_shell->window);
    else gtk_window_maximize(g_shell->window);
    return void(reply.json("null"));
  }
  if (name == "platform.dialog.pickFolder") return pick_folder(args, std::move(reply));
  if (name == "platform.fileManager.reveal") return reveal(args, std::move(reply));
  reply.failure(cfg::fill(cfg::kRefusal, name));
}

// ---- the scheme ----

bool from_our_page(WebKitURISchemeRequest* req) {
  WebKitWebView* v = webkit_uri_scheme_request_get_web_view(req);
  if (!g_shell || v != g_shell->view) return false;
  const char* uri = webkit_web_view_get_uri(v);
  const std::string prefix = std::string(cfg::kOrigin) + "/";
  return uri && std::string_view(uri).starts_with(prefix);
}

void serve_ipc(WebKitURISchemeRequest* req, std::string_view encoded_name) {
  if (!from_our_page(req)) return finish_text(req, 403, "forbidden");
  auto name = assets::percent_decode(encoded_name);
  if (!name) return finish_text(req, 400, "malformed command name");
  const std::string body = read_body(req);
  const char* ctype = nullptr;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
    ctype = soup_message_headers_get_one(h, "Content-Type");
  }
  Args args;
  if (ctype && std::string_view(ctype).starts_with("application/octet-stream")) {
    args = RawBytes{body};
  } else {
    auto v = parse_value(body.empty() ? std::string_view("{}") : std::string_view(body));
    if (!v) return finish_text(req, 400, v.error().message());
    args = std::move(*v);
  }
  if (name->starts_with(cfg::kPlatformPrefix)) {
    if (!cfg::platform_granted(*name)) {
      return finish_text(req, 403, cfg::fill(cfg::kRefusal, *name));
    }
    static const Value kEmpty = Value(ValueObject{});
    const Value& a = std::holds_alternative<Value>(args) ? std::get<Value>(args) : kEmpty;
    return run_platform(*name, a, reply_for(req));
  }
  Request r{*name, std::move(args), reply_for(req)};
  if (!invoke_handler(g_shell->app, r)) finish_text(req, 404, command_not_found(*name));
}

void serve_file(WebKitURISchemeRequest* req, std::string_view encoded) {
  if (!from_our_page(req)) return finish_text(req, 403, "forbidden");
  const auto d = fileroute::resolve_file_request(encoded, {g_shell->folders.cache, g_shell->folders.root});
  if (d.status == 403) {
    std::fprintf(stderr, "%s\n", cfg::fill(cfg::kMsgFileRefused, d.decoded).c_str());
    return finish_text(req, 403, "forbidden");
  }
  if (d.status != 200) return finish_text(req, 404, "not found");
  std::ifstream f(d.canonical, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  if (!f && !f.eof()) return finish_text(req, 404, "not found");
  std::string data = ss.str();
  const auto type = assets::content_type(d.canonical.string(), data);
  finish(req, 200, type, std::move(data));
}

void on_scheme(WebKitURISchemeRequest* req, gpointer) {
  const std::string_view path = webkit_uri_scheme_request_get_path(req);
  if (path.starts_with(cfg::kIpcPrefix)) return serve_ipc(req, path.substr(cfg::kIpcPrefix.size()));
  if (path.starts_with(cfg::kFilePrefix)) return serve_file(req, path.substr(cfg::kFilePrefix.size()));
  auto r = assets::resolve(assets::embedded(), path);
  if (!r) return finish_text(req, 404, r.error().message());
  finish(req, 200, r->type, std::move(r->body));
}

// ---- navigation ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* r = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(r);
    if (!uri || !std::string_view(uri).starts_with(std::string(cfg::kOrigin) + "/")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void emit_to_page(const std::string& name, const std::string& payload) {
  if (!g_shell || !g_shell->view) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "n", "s", name.c_str());
  g_variant_dict_insert(&dict, "p", "s", payload.c_str());
  // Send errors are ignored: sending an event never makes an operation fail.
  webkit_web_view_call_async_javascript_function(g_shell->view, kEmitScript, -1, g_variant_dict_end(&dict), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// ---- files dragged onto the window ----
// The view is its own drop target, so its drag signals are taken before WebKit's handlers and
// turned into page events carrying the dropped paths.

struct DropState {
  bool inside = false;
  bool dropping = false;
  std::string paths = "[]";  // JSON list of the dragged local paths
};
DropState g_drop;

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

void emit_drag(const char* name, bool with_paths) {
  g_shell->app.events->send(name, with_paths ? "{\"paths\":" + g_drop.paths + "}" : "null");
}

gboolean on_drag_motion(GtkWidget* w, GdkDragContext* c, gint, gint, guint time, gpointer) {
  if (!g_drop.inside) {
    g_drop = {true, false, "[]"};
    gtk_drag_get_data(w, c, uri_list(), time);  // the paths arrive in drag-data-received
  } else {
    emit_drag("platform:drag-over", true);
  }
  gdk_drag_status(c, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
  // GTK sends leave just before drop too; a drop that follows cancels the leave event.
  g_idle_add(+[](gpointer) -> gboolean {
    if (g_drop.inside && !g_drop.dropping) {
      g_drop.inside = false;
      emit_drag("platform:drag-leave", false);
    }
    return G_SOURCE_REMOVE;
  }, nullptr);
}

gboolean on_drag_drop(GtkWidget* w, GdkDragContext* c, gint, gint, guint time, gpointer) {
  g_drop.dropping = true;
  gtk_drag_get_data(w, c, uri_list(), time);
  return TRUE;
}

void on_drag_data(GtkWidget* w, GdkDragContext* c, gint, gint, GtkSelectionData* sel, guint, guint time, gpointer) {
  g_signal_stop_emission_by_name(w, "drag-data-received");
  std::string list = "[";
  if (gchar** uris = gtk_selection_data_get_uris(sel)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        if (list.size() > 1) list += ',';
        list += json_string(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  g_drop.paths = list + "]";
  if (g_drop.dropping) {
    gtk_drag_finish(c, TRUE, FALSE, time);
    emit_drag("platform:drag-drop", true);
    g_drop = {};
  } else {
    emit_drag("platform:drag-enter", true);
  }
}

void connect_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
}

void set_icon(GtkWindow* w) {
  auto r = assets::resolve(assets::embedded(), "/favicon.png");
  GError* err = nullptr;
  GdkPixbuf* pix = nullptr;
  if (r && r->type == "image/png") {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(r->body.data()), r->body.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
      pix = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pix) g_object_ref(pix);
    }
    g_object_unref(loader);
  }
  if (!pix) {
    const std::string why = err ? err->message : (r ? "not a PNG image" : r.error().message());
    std::fprintf(stderr, "%s\n",
                 cfg::fill(cfg::kMsgIconFailed, why).c_str());
    if (err) g_error_free(err);
    return;
  }
  gtk_window_set_icon(w, pix);
  g_object_unref(pix);
}

WebKitWebView* create_view() {
  const std::string data_dir = (g_shell->folders.root / std::string(cfg::kWebProfileFolder)).string();
  const std::string cache_dir = (g_shell->folders.cache / std::string(cfg::kWebProfileFolder)).string();
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                  "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  const std::string scheme(cfg::kScheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_scheme, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());

  bool automation = false;
#ifdef QX_AUTOMATION
  // Test builds only: WebDriver drives the window's own view.
  webkit_web_context_set_automation_allowed(ctx, TRUE);
  automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  g_signal_connect(ctx, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, std::string(cfg::kProductName).c_str());
                     webkit_application_info_set_version(info, 1, 0, 0);
                     webkit_automation_session_set_application_info(s, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(s, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                        return g_shell->view;
                                      }),
                                      nullptr);
                   }),
                   nullptr);
#endif

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* drag = webkit_user_script_new(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, drag);
  webkit_user_script_unref(drag);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                            "is-controlled-by-automation", automation, nullptr));
  g_object_unref(ucm);
  g_object_unref(ctx);
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(s, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
#ifdef QX_AUTOMATION
  webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
#endif
  const auto& bg = cfg::kMainWindow.background;
  const GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (cfg::kMainWindow.drag_drop) connect_drops(view);
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  return view;
}

[[noreturn]] void startup_failure(std::string_view fmt_text, const std::string& why) {
  std::fprintf(stderr, "%s\n", cfg::fill(fmt_text, why).c_str());
  std::fflush(nullptr);
  ::_exit(cfg::kExitStartupFailure);
}

void on_activate(GtkApplication* gtk, gpointer) {
  if (g_shell->window) return;
  auto folders = resolve_app_folders(g_shell->app.env);
  if (!folders) startup_failure(cfg::kMsgSetupFailed, folders.error().chain_text());
  g_shell->folders = *folders;
  if (auto r = setup_app(g_shell->app); !r) startup_failure(cfg::kMsgSetupFailed, r.error().chain_text());

  const auto& w = cfg::kMainWindow;
  GtkWidget* win = gtk_application_window_new(gtk);
  g_shell->window = GTK_WINDOW(win);
  gtk_widget_set_name(win, std::string(w.label).c_str());
  gtk_window_set_title(g_shell->window, std::string(w.title).c_str());
  gtk_window_set_default_size(g_shell->window, w.width, w.height);
  gtk_window_set_resizable(g_shell->window, w.resizable);
  gtk_window_set_decorated(g_shell->window, w.decorations);
  set_icon(g_shell->window);
  g_shell->view = create_view();
  gtk_widget_set_size_request(GTK_WIDGET(g_shell->view), w.min_width, w.min_height);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(g_shell->view));
  // The view asks to close (window.close, WebDriver): the window goes, and with it the loop.
  g_signal_connect(g_shell->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(g_shell->window));
                   }),
                   nullptr);
  webkit_web_view_load_uri(g_shell->view, std::string(cfg::kStartUrl).c_str());
  gtk_widget_show_all(win);
  gtk_window_present(g_shell->window);
}

struct Builder {
  int argc;
  char** argv;
  std::string error;
};

// The application handle, built off the main thread on a thread with an 8 MiB stack.
void* build_app(void* p) {
  auto* b = static_cast<Builder*>(p);
  App& app = g_shell->app;
  app.argv.assign(b->argv, b->argv + b->argc);
  app.main = std::make_shared<GlibMainThread>();
  app.credentials = platform::secret_service_store();
  app.http = platform::curl_http_client(platform::builtin_roots());
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", cfg::fill(cfg::kMsgStartFailed, "cannot open the display").c_str());
    return cfg::kExitStartupFailure;
  }
  static Shell shell;
  g_shell = &shell;

  Builder b{argc, argv, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t th;
  if (pthread_create(&th, &attr, build_app, &b) != 0) {
    std::fprintf(stderr, "%s\n", cfg::fill(cfg::kMsgStartFailed, cfg::kMsgThreadFailed).c_str());
    return cfg::kExitStartupFailure;
  }
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  shell.app.events = std::make_shared<PostingEventSink>(shell.app.main, emit_to_page);

  // GApplication refuses positional arguments: it sees the program name only; the full list
  // stays in app.argv for the start-up folder. Non-unique: a second start is its own process.
  const std::string id(cfg::kIdentifier);
  shell.gtk = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(shell.gtk, "activate", G_CALLBACK(on_activate), nullptr);
  char* only_name[] = {argv[0], nullptr};
  const int code = g_application_run(G_APPLICATION(shell.gtk), 1, only_name);
  return code;
}

}  // namespace qx::desktop
