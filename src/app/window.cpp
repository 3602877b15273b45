/*
 * Puts a WebKit view inside a GTK window and ties both to the command scheme for as long as the
 * window lives. The constructor only prepares the routes; open() creates the widgets, lets
 * create_view() set up the context, page scripts and signals, and loads the page last. Page calls
 * come in through the scheme handler; events go out through emit(), while the drag handlers hand
 * theirs to the app's event sender. window_ and view_ are the shared state: null before open() and
 * again after the destroy signal, which is why emit() and page_ended() test view_ first.
 */
#include "app/window.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "app/assets.hpp"
#include "app/bridge.hpp"
#include "app/glib_ref.hpp"
#include "app/renderer.hpp"
#include "app/texts.hpp"
#include "lib/commands/dispatch.hpp"
#include "records/json.hpp"

namespace qx::desktop {

namespace {

namespace cfg = qx::config;

// The page's event entry, called with the arguments n and p.
constexpr const char* kEmitScript = "if (window.__qx && window.__qx.emit) window.__qx.emit(n, JSON.parse(p));";

// Window dragging from marked regions: a press and a move of the pointer moves the window, a double
// press toggles maximisation. The move starts only once the pointer has moved: the window
// manager's move takes the pointer, and would swallow the second press of a double press.
constexpr const char* kDragRegionScript = R"JS((() => {
  const clickable = new Set(['A','BUTTON','INPUT','SELECT','TEXTAREA','LABEL','SUMMARY']);
  const roles = new Set(['button','link','menuitem','tab','checkbox','radio','switch','option']);
  const isClickable = (el) => clickable.has(el.tagName) || el.isContentEditable ||
    (el.hasAttribute('tabindex') && el.getAttribute('tabindex') !== '-1') || roles.has(el.getAttribute('role'));
  const call = (name, args) => fetch('/__ipc/' + name, {method: 'POST',
    body: new TextEncoder().encode(JSON.stringify(args || {})),
    headers: {'Content-Type': 'application/json'}}).catch(() => {});
  const inRegion = (ev) => {
    for (let el = ev.target; el && el.nodeType === 1; el = el.parentElement) {
      if (isClickable(el)) return false;
      if (!el.hasAttribute('data-qx-drag-region')) continue;
      const v = el.getAttribute('data-qx-drag-region');
      if (v === 'false') return false;
      if (v === 'deep' || ((v === '' || v === 'true') && el === ev.target)) return true;
    }
    return false;
  };
  const SLOP = 4;  // pixels the pointer moves before the window follows
  let press = null;
  document.addEventListener('mousedown', (ev) => {
    press = null;
    if (ev.button !== 0 || !inRegion(ev)) return;
    ev.preventDefault();
    ev.stopPropagation();
    if (ev.detail === 1) press = {x: ev.screenX, y: ev.screenY};
    else if (ev.detail === 2) call('platform.window.toggleMaximize');
  }, true);
  document.addEventListener('mousemove', (ev) => {
    if (!press) return;
    if (!(ev.buttons & 1)) return void (press = null);
    if (Math.abs(ev.screenX - press.x) < SLOP && Math.abs(ev.screenY - press.y) < SLOP) return;
    const from = press;
    press = null;
    call('platform.window.startDrag', from);
  }, true);
  document.addEventListener('mouseup', (ev) => { if (ev.button === 0) press = null; }, true);
})();)JS";

// The callbacks refer to app and the host is kept as a bare pointer, so both must outlive the
// scheme handler that gets these routes. The host is the window still under construction: only its
// address may be taken here.
Routes routes_for(App& app, const AppFolders& folders, PlatformHost& host) {
  Routes r;
  r.assets = &assets::embedded();
  r.file_roots = file_roots(cfg::kFileScopes, folders.cache, folders.root);
  r.dispatch = [&app](Request& request) { return invoke_handler(app, request); };
  r.platform = &host;
  r.warn = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  // app.jobs is looked at on each submission, so a pool set later is still picked up; without one
  // the work goes to the process-wide pool.
  r.off_main = [&app](std::function<void()> fn) { (app.jobs ? *app.jobs : process_job_pool()).submit(std::move(fn)); };
  // Unlike the pool, app.main is copied when the routes are built, so it has to be set before the
  // window is constructed.
  r.on_main = [main = app.main](std::function<void()> fn) { main->post(std::move(fn)); };
  return r;
}

// Only pages of our origin are loaded in the view; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A request without an address is refused like a foreign one. Other decisions, those on
  // responses included, fall through to FALSE, which leaves them to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !on_our_origin(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A failure here is only reported on stderr; the window then goes without this icon and open()
// carries on.
void set_icon(GtkWindow* w) {
  auto r = assets::resolve(assets::embedded(), "/favicon.png");
  GError* err = nullptr;
  GRef<GdkPixbuf> pix;
  if (r && r->type == "image/png") {
    const auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    // Closing tells the loader that the data is complete, and only then does a truncated picture
    // show up as an error. The && stops at the first failure, so err is set at most once.
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(r->body.data()), r->body.size(), &err) &&
        gdk_pixbuf_loader_close(loader.get(), &err)) {
      // The loader only lends its picture; the extra reference keeps it alive when the loader goes
      // at the end of this block.
      pix = GRef<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
    }
  }
  const GErrorOwned error(err);
  if (!pix) {
    const std::string why = error ? error->message : (r ? "not a PNG image" : r.error().message());
    std::fprintf(stderr, "%s\n", cfg::fill(cfg::kMsgIconFailed, why).c_str());
    return;
  }
  gtk_window_set_icon(w, pix.get());
}

// A script run in every page of the view before the page's own.
void add_page_script(WebKitUserContentManager* content, const char* source) {
  // The script stays out of embedded frames, and the null lists mean no filter by address. The
  // manager takes its own reference, so this one may end with the function.
  const GOwned<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

// The window's own background in the configured colour: until the page has painted, the window
// shows through the view, in the theme's grey otherwise.
void set_background(GtkWidget* win, const cfg::Rgba& c) {
  // Alpha in thousandths, rounded down: 255 gives 1000 and prints as 1.000, 128 gives 501 and
  // prints as 0.501. The %03u keeps leading zeros, so alpha 2 gives 7 and prints as 0.007, not
  // 0.7.
  const unsigned alpha = c.a * 1000u / 255u;  // written by hand: the locale may want a decimal comma
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %u.%03u); }", c.r, c.g, c.b,
                alpha / 1000u, alpha % 1000u);
  const auto provider = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  // The style context keeps its own reference to the provider. Application priority ranks above
  // the theme, whose background would win otherwise.
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// The version text "1.0.0" as its three numbers.
void set_version(WebKitApplicationInfo* info) {
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that are missing from the text stay 0: "1.2" would give 1, 2 and 0.
  std::sscanf(std::string(cfg::kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
}

}  // namespace

// config is kept by reference and read again when a crashed page is reloaded, so it must outlive
// the window; folders is copied.
Window::Window(App& app, const AppFolders& folders, const config::WindowConfig& config)
    : app_(app), folders_(folders), config_(config), scheme_(routes_for(app, folders, *this)) {}

void Window::open(GtkApplication* gtk) {
  const auto& w = config_;
  GtkWidget* win = gtk_application_window_new(gtk);
  window_ = GTK_WINDOW(win);
  // However the window goes, both pointers are cleared here, so later events are dropped instead
  // of reaching a dead view, and the scheme handler no longer holds the old view as its caller.
  connect<void, GtkWidget*>(win, "destroy", [this](GtkWidget*) {
    window_ = nullptr;
    view_ = nullptr;
    scheme_.accept_calls_from(nullptr);
  });
  // The temporary strings supply the terminating NUL that GTK needs; GTK copies the text, so they
  // may end with the statement.
  gtk_widget_set_name(win, std::string(w.label).c_str());
  gtk_window_set_title(window_, std::string(w.title).c_str());
  gtk_window_set_default_size(window_, w.width, w.height);
  gtk_window_set_resizable(window_, w.resizable);
  gtk_window_set_deletable(window_, w.closable);
  gtk_window_set_decorated(window_, w.decorations);
  gtk_window_set_focus_on_map(window_, w.focus);
  if (w.transparent) {
    // The visual must be set before the window is realised, as it decides whether the window has
    // an alpha channel. Where the screen offers none, the default visual stays.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  if (w.maximized) gtk_window_maximize(window_);
  if (w.fullscreen) gtk_window_fullscreen(window_);
  set_icon(window_);
  if (!w.transparent) set_background(win, w.background);

  create_view();
  // The minimum is requested on the view, not on the window, so it measures the page area without
  // the decorations.
  gtk_widget_set_size_request(GTK_WIDGET(view_), w.min_width, w.min_height);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view_));
  // The view asks to close (window.close, WebDriver): the window goes, and with it the loop.
  connect<void, WebKitWebView*>(view_, "close", [this](WebKitWebView*) {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  });
  // Loading waits until create_view() has registered the scheme and named the view whose calls are
  // accepted; the page's first requests need both.
  webkit_web_view_load_uri(view_, page_url(w).c_str());
  // A window configured as hidden still gets its view marked visible, so showing the window itself
  // is enough later.
  if (!w.visible) return gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show_all(win);
  if (w.focus) gtk_window_present(window_);
}

void Window::create_view() {
  // Named strings, because the manager's constructor below takes bare pointers into them.
  const std::string data_dir = (folders_.root / std::string(cfg::kWebProfileFolder)).string();
  const std::string cache_dir = (folders_.cache / std::string(cfg::kWebProfileFolder)).string();
  // An incognito view keeps nothing (local storage included) once the program ends.
  const auto data = GRef<WebKitWebsiteDataManager>::adopt(
      config_.incognito ? webkit_website_data_manager_new_ephemeral()
                        : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                          "base-cache-directory", cache_dir.c_str(), nullptr));
  const auto context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  // The scheme belongs to the context and has to be known there before the view loads its first
  // address.
  scheme_.register_on(context.get());
  // Stays false unless the build has automation and the inspector variable is set; it selects the
  // extra page script and marks the view as controlled by automation.
  bool automation = false;
#ifdef QX_AUTOMATION
  allow_automation(context.get());
  automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif

  const auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_page_script(content.get(), kDragRegionScript);
  if (automation) add_page_script(content.get(), kKeepDrawingScript);
  // A forced name that comes back unchanged was accepted. Any other result means it was not, which
  // is reported; an empty value counts as not set and passes silently.
  const auto forced = app_.env(kFaceBackendVar);
  const auto backend = face_backend(forced, app_.env("LIBGL_ALWAYS_SOFTWARE"), gpu_render_node());
  if (forced && !forced->empty() && backend != *forced) {
    std::fprintf(stderr, "%s: unknown backend \"%s\"; chosen for this machine\n", kFaceBackendVar, forced->c_str());
  }
  add_page_script(content.get(), face_backend_script(backend, usable_cores()).c_str());

  // Context and content manager can be given only at construction, hence g_object_new. The view
  // takes its own references to them and starts out floating, until the container in open() takes
  // it over.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                            content.get(), "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(s, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(s, TRUE);
#endif
#ifdef QX_AUTOMATION
  webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
  // The album-screen benchmark compares the view's hardware acceleration policies.
  if (const char* policy = g_getenv("QX_BENCH_ACCELERATION"); policy && std::string_view(policy) == "never")
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#endif
  const auto& bg = config_.background;
  // GDK wants channels from 0 to 1, so 255 becomes 1.0. An alpha below 1 lets the window behind
  // the view show through.
  const GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Returning null refuses a page's request for a new view, whichever way it was made.
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // Set before the connections below, which attach their handlers through view_.
  view_ = view;
  scheme_.accept_calls_from(view_);
  connect<void, WebKitWebView*, WebKitWebProcessTerminationReason>(
      view_, "web-process-terminated",
      [this](WebKitWebView*, WebKitWebProcessTerminationReason why) { page_ended(why); });
  if (config_.drag_drop) connect_drops();
  if (config_.zoom_hotkeys) connect_zoom_keys();
}

// The page keeps everything it needs in the store and its session, so a new process loading it
// again brings the window back where the user was; a process that keeps failing gets the
// window's own error document instead of a picture that no longer answers.
void Window::page_ended(WebKitWebProcessTerminationReason why) {
  // An end requested through the API is no crash and must not count as one; without a view there
  // is nothing left to reload.
  if (why == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !view_) return;
  const std::string_view reason = why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? kPageOutOfMemory : kPageCrashed;
  // The steady clock keeps the spacing of crashes right even when the system time is changed.
  const AfterCrash next = crashes_.on_crash(std::chrono::steady_clock::now());
  const std::string_view action = next == AfterCrash::reload ? kReloading : kGivingUp;
  std::fprintf(stderr, "%s\n", cfg::fill(kMsgPageEnded, std::string(reason) + "; " + std::string(action)).c_str());
  if (next == AfterCrash::reload) return webkit_web_view_load_uri(view_, page_url(config_).c_str());
  // The base address lets relative links in the error document resolve against our origin. For any
  // further outcome the line on stderr is all that happens.
  if (next == AfterCrash::error_page) {
    const std::string base = std::string(cfg::kOrigin) + "/";
    webkit_web_view_load_html(view_, crash_document(reason).c_str(), base.c_str());
  }
}

// Test builds only: WebDriver drives the window's own view.
void Window::allow_automation(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  connect<void, WebKitWebContext*, WebKitAutomationSession*>(
      context, "automation-started", [this](WebKitWebContext*, WebKitAutomationSession* session) {
        const GOwned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), std::string(cfg::kProductName).c_str());
        set_version(info.get());
        webkit_automation_session_set_application_info(session, info.get());
        // The driver asks for a view to control and gets the existing one, not a new one. WebKit
        // expects that view to have been built as controlled by automation, which create_view()
        // does.
        connect<WebKitWebView*, WebKitAutomationSession*>(session, "create-web-view",
                                                          [this](WebKitAutomationSession*) { return view_; });
      });
}

// An event sent before open() or after the window is destroyed is dropped. The payload must be
// JSON text, since the script parses it.
void Window::emit(const std::string& name, const std::string& payload) {
  if (!view_) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // The keys become the argument names that the script uses, so they must match its n and p.
  // Ending the dictionary clears it, and the call takes over the resulting floating value.
  g_variant_dict_insert(&dict, "n", "s", name.c_str());
  g_variant_dict_insert(&dict, "p", "s", payload.c_str());
  // Send errors are ignored: sending an event never makes an operation fail.
  webkit_web_view_call_async_javascript_function(view_, kEmitScript, -1, g_variant_dict_end(&dict), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// ---- files dragged onto the window ----
// The view is its own drop target, so its drag signals are taken before WebKit's handlers and
// turned into page events carrying the dropped paths.

void Window::emit_drag(const char* name, bool with_paths) {
  // drop_.paths is already a JSON list and is inserted as it is: one file gives
  // {"paths":["/tmp/a"]}. Without paths the payload is the JSON text null.
  app_.events->send(name, with_paths ? "{\"paths\":" + drop_.paths + "}" : "null");
}

void Window::connect_drops() {
  connect<gboolean, GtkWidget*, GdkDragContext*, gint, gint, guint>(
      view_, "drag-motion", [this](GtkWidget* w, GdkDragContext* c, gint, gint, guint time) -> gboolean {
        // The first motion starts a new drag and asks for its paths once; later motions report
        // drag-over, with an empty list until the paths have arrived.
        if (!drop_.inside) {
          drop_ = {true, false, "[]"};
          gtk_drag_get_data(w, c, uri_list(), time);  // the paths arrive in drag-data-received
        } else {
          emit_drag("platform:drag-over", true);
        }
        // Each motion has to be answered, or the source would not learn that a drop is accepted
        // here.
        gdk_drag_status(c, GDK_ACTION_COPY, time);
        return TRUE;
      });
  connect<void, GtkWidget*, GdkDragContext*, guint>(view_, "drag-leave", [this](GtkWidget*, GdkDragContext*, guint) {
    // GTK sends leave just before drop too; a drop that follows cancels the leave event.
    post_idle([this] {
      // When this idle call runs, a drop has either set dropping or already finished and reset
      // drop_, and nothing is sent. Only a pointer that really left passes both tests.
      if (drop_.inside && !drop_.dropping) {
        drop_.inside = false;
        emit_drag("platform:drag-leave", false);
      }
    });
  });
  connect<gboolean, GtkWidget*, GdkDragContext*, gint, gint, guint>(
      view_, "drag-drop", [this](GtkWidget* w, GdkDragContext* c, gint, gint, guint time) -> gboolean {
        // Set before the data is requested, because drag-data-received tells a drop from an
        // entering drag by this flag alone.
        drop_.dropping = true;
        gtk_drag_get_data(w, c, uri_list(), time);
        return TRUE;
      });
  connect<void, GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint>(
      view_, "drag-data-received",
      [this](GtkWidget* w, GdkDragContext* c, gint, gint, GtkSelectionData* sel, guint, guint time) {
        // Keeps WebKit's own handler from also taking data it did not ask for.
        g_signal_stop_emission_by_name(w, "drag-data-received");
        std::string list = "[";
        // Null when the selection holds no URIs, which the loop takes as an empty list.
        const GOwned<gchar*, g_strfreev> uris(gtk_selection_data_get_uris(sel));
        for (gchar** u = uris.get(); u && *u; ++u) {
          if (const GChars path{g_filename_from_uri(*u, nullptr, nullptr)}) {
            if (list.size() > 1) list += ',';
            list += write_json(std::string(path.get()));
          }
        }
        drop_.paths = list + "]";
        if (drop_.dropping) {
          // The drag is finished only here, once the data is in. The FALSE tells the source not to
          // delete its files.
          gtk_drag_finish(c, TRUE, FALSE, time);
          emit_drag("platform:drag-drop", true);
          // Reset only after the event, which still reads the paths; the next motion then counts
          // as a new drag.
          drop_ = {};
        } else {
          emit_drag("platform:drag-enter", true);
        }
      });
}

// Ctrl with +, - or 0 zooms the page in, out or back.
void Window::connect_zoom_keys() {
  // TRUE keeps a handled key from the page; other keys go on to it. Steps multiply, so one in and
  // one out lead back: 1.0, 1.1, 1.0. The equals key counts as plus because many layouts have plus
  // on it with Shift.
  connect<gboolean, GtkWidget*, GdkEventKey*>(view_, "key-press-event", [this](GtkWidget*, GdkEventKey* ev) -> gboolean {
    if (!(ev->state & GDK_CONTROL_MASK)) return FALSE;
    const double zoom = webkit_web_view_get_zoom_level(view_);
    switch (ev->keyval) {
      case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: webkit_web_view_set_zoom_level(view_, zoom * 1.1); return TRUE;
      case GDK_KEY_minus: case GDK_KEY_KP_Subtract: webkit_web_view_set_zoom_level(view_, zoom / 1.1); return TRUE;
      case GDK_KEY_0: case GDK_KEY_KP_0: webkit_web_view_set_zoom_level(view_, 1.0); return TRUE;
      default: return FALSE;
    }
  });
}

}  // namespace qx::desktop
