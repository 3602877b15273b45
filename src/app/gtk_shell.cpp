// The start of the desktop program: the application handle, GTK's application and its one
// window (app/window.cpp), which serves the page through our scheme (app/scheme.cpp) and the
// bridge (app/bridge.cpp).
#include "app/gtk_shell.hpp"

#include <curl/curl.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "app/glib_ref.hpp"
#include "app/renderer.hpp"
#include "app/startup_thread.hpp"
#include "app/texts.hpp"
#include "app/window.hpp"
#include "config/app_config.hpp"
#include "lib/commands/folders.hpp"
#include "os/threads.hpp"
#include "platform/credential_store.hpp"
#include "platform/http_client.hpp"

namespace qx::desktop {

namespace {

namespace cfg = qx::config;

// Runs closures on the GTK main loop in posting order (idle sources of one priority are FIFO).
class GlibMainThread final : public MainThread {
 public:
  void post(std::function<void()> fn) override { post_idle(std::move(fn)); }
};

struct Shell {
  App app;
  std::unique_ptr<Window> window;
};

[[noreturn]] void startup_failure(std::string_view fmt_text, const std::string& why) {
  std::fprintf(stderr, "%s\n", cfg::fill(fmt_text, why).c_str());
  std::fflush(nullptr);
  ::_exit(cfg::kExitStartupFailure);
}

void activate(Shell& shell, GtkApplication* gtk) {
  if (shell.window) return;
  auto folders = resolve_app_folders(shell.app.env);
  if (!folders) startup_failure(cfg::kMsgSetupFailed, folders.error().chain_text());
  if (auto r = setup_app(shell.app); !r) startup_failure(cfg::kMsgSetupFailed, r.error().chain_text());
  shell.window = std::make_unique<Window>(shell.app, *folders, cfg::kMainWindow);
  shell.window->open(gtk);
}

// WebKit makes some of its threads real-time where it may (as root, or through RTKit). One of
// them, the queue that carries the messages to and from the page's process, spins on a lock of
// WebKit's allocator that the window's thread may hold, yielding only to other real-time threads:
// the window then stood still for up to a second (the kernel's allowance for real-time threads)
// while large answers streamed. Each process WebKit starts brings such threads, so they are
// looked for every second.
gboolean keep_threads_ordinary(gpointer) {
  if (auto moved = os::make_threads_ordinary(); !moved) {
    std::fprintf(stderr, "%s\n", cfg::fill(kMsgThreadsNotOrdinary, moved.error().chain_text()).c_str());
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

struct Builder {
  App& app;
  int argc;
  char** argv;
};

// The application handle, built off the main thread on a thread with an 8 MiB stack.
void* build_app(void* p) {
  auto* b = static_cast<Builder*>(p);
  App& app = b->app;
  app.argv.assign(b->argv, b->argv + b->argc);
  app.main = std::make_shared<GlibMainThread>();
  app.credentials = platform::secret_service_store();
  app.http = platform::curl_http_client(platform::builtin_roots());
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  // Before any thread and before WebKit reads its environment.
  choose_renderer();
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  g_set_prgname(std::string(cfg::kPackageName).c_str());
  g_set_application_name(std::string(cfg::kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", cfg::fill(cfg::kMsgStartFailed, "cannot open the display").c_str());
    return cfg::kExitStartupFailure;
  }
  Shell shell;
  g_timeout_add_seconds_full(G_PRIORITY_LOW, 1, keep_threads_ordinary, nullptr, nullptr);

  Builder b{shell.app, argc, argv};
  if (auto built = run_on_startup_thread(build_app, &b); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return cfg::kExitStartupFailure;
  }
  shell.app.events = std::make_shared<PostingEventSink>(shell.app.main, [&shell](const std::string& name,
                                                                                const std::string& payload) {
    if (shell.window) shell.window->emit(name, payload);
  });

  // GApplication refuses positional arguments: it sees the program name only; the full list
  // stays in app.argv for the start-up folder. Non-unique: a second start is its own process.
  const std::string id(cfg::kIdentifier);
  const auto gtk = GRef<GtkApplication>::adopt(gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
  connect<void, GtkApplication*>(gtk.get(), "activate", [&shell](GtkApplication* g) { activate(shell, g); });
  char* only_name[] = {argv[0], nullptr};
  return g_application_run(G_APPLICATION(gtk.get()), 1, only_name);
}

}  // namespace qx::desktop
