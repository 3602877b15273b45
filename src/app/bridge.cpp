/*
 * Answers requests to the page's origin and holds the small decisions the window needs around
 * them. serve picks the route by path prefix: commands go to serve_ipc, cached files to
 * serve_file, and everything else to the embedded assets. Each route ends in a Response handed to
 * the Respond callback, which may run after serve has returned, so whatever is needed later is
 * copied into the closures. The rest decides the face detector's backend, what follows a crash of
 * the page's process, and which URLs and folders count as ours.
 */
#include "app/bridge.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <variant>

#include "app/file_route.hpp"
#include "app/texts.hpp"
#include "config/capabilities.hpp"
#include "lib/commands/dispatch.hpp"
#include "records/album_pack.hpp"
#include "records/json.hpp"
#include "store/fs.hpp"

namespace qx::desktop {

namespace {

namespace cfg = qx::config;
namespace fs = std::filesystem;

Response text(int status, std::string body) {
  return make_response(status, "text/plain; charset=utf-8", std::move(body));
}

// Holds its own copy of respond, since a command may answer long after the caller's reference is
// gone.
Reply reply_to(const Respond& respond) {
  return Reply([respond](Answer a) { respond(answer_response(std::move(a))); });
}

void serve_ipc(SchemeRequest& rq, std::string_view encoded_name, const Routes& routes, const Respond& respond) {
  if (!rq.from_our_page) return respond(text(403, "forbidden"));
  auto name = assets::percent_decode(encoded_name);
  if (!name) return respond(text(400, "malformed command name"));
  // Raw bytes for application/octet-stream, else a JSON text (an empty body is "{}").
  Args args;
  // A prefix test, so parameters after the media type are accepted.
  if (std::string_view(rq.content_type).starts_with("application/octet-stream")) {
    args = RawBytes{std::move(rq.body)};
  } else {
    auto v = parse_value(rq.body.empty() ? std::string_view("{}") : std::string_view(rq.body));
    if (!v) return respond(text(400, v.error().message()));
    args = std::move(*v);
  }
  // Names with this prefix never reach the dispatcher. An unknown operation, or a window without a
  // platform host, gets the same 403 refusal.
  if (name->starts_with(cfg::kPlatformPrefix)) {
    const PlatformOp* op = find_platform_op(*name);
    if (!op || !routes.platform) return respond(text(403, cfg::fill(cfg::kRefusal, *name)));
    // Platform operations read JSON arguments only.
    const Value none = Value(ValueObject{});
    // Raw bytes count as an empty object here, so the operation still runs and sees no arguments.
    const Value& a = std::holds_alternative<Value>(args) ? std::get<Value>(args) : none;
    return op->run(*routes.platform, a, reply_to(respond));
  }
  Request r{*name, std::move(args), reply_to(respond)};
  r.packed_album = rq.accept.find(kPackedAlbumType) != std::string::npos;
  // The dispatcher answers through r's reply when it returns true; on false nothing has been sent
  // yet, so the 404 is the only answer.
  if (!routes.dispatch || !routes.dispatch(r)) respond(text(404, command_not_found(*name)));
}

// The file's answer, without its bytes: they are streamed from the open file as the view reads
// them. Only a regular file is opened, and without waiting (a FIFO in the cache is refused).
Response file_response(std::string_view encoded, const std::vector<fs::path>& roots,
                       const std::function<void(const std::string&)>& warn) {
  // Works out the decoded path and the canonical one. Only a 403 is logged; any other refusal and
  // a failed open look the same to the page, a 404.
  const auto d = fileroute::resolve_file_request(encoded, roots);
  if (d.status == 403) {
    if (warn) warn(cfg::fill(cfg::kMsgFileRefused, d.decoded));
    return text(403, "forbidden");
  }
  if (d.status != 200) return text(404, "not found");
  struct stat st {};
  auto opened = fsx::open_regular(d.canonical, &st);
  if (!opened) return text(404, "not found");
  // The first bytes name the type of an image whatever its file name says.
  char head[16];
  // Reads at offset 0 without moving the file position. A failed or empty read leaves an empty
  // view, and the type then comes from the extension.
  const ssize_t n = ::pread(opened->get(), head, sizeof head, 0);
  const auto type = assets::content_type(d.canonical.string(), std::string_view(head, n > 0 ? std::size_t(n) : 0));
  Response r = make_response(200, type, {});
  r.file = std::make_shared<const os::File>(std::move(*opened));
  r.file_size = static_cast<std::uint64_t>(st.st_size);
  return r;
}

void serve_file(std::string_view encoded, const SchemeRequest& rq, const Routes& routes, const Respond& respond) {
  if (!rq.from_our_page) return respond(text(403, "forbidden"));
  // The encoded name is a view into a string local to serve, and the routes are a reference, so
  // both are copied: the work may run after serve has returned. The warn callback runs wherever
  // the work does.
  auto work = [encoded = std::string(encoded), roots = routes.file_roots, warn = routes.warn, back = routes.on_main,
               respond] {
    Response r = file_response(encoded, roots, warn);
    if (back)
      back([respond, r = std::move(r)] { respond(r); });
    else
      respond(std::move(r));
  };
  // Resolving links and opening touch the disk, which may be slow: never on the main thread.
  if (routes.off_main)
    routes.off_main(std::move(work));
  else
    work();
}

}  // namespace

// bytes adds the header that marks a raw reply, set for Answer::Kind::bytes, so it can be told
// from other answers with the same status.
Response make_response(int status, std::string_view type, std::string body, bool bytes) {
  Response r{status, std::string(type), {}, std::move(body)};
  r.headers = {{"Content-Type", r.content_type}, {"Cache-Control", "no-store"}};
  if (bytes) r.headers.emplace_back("X-QX-Reply", "bytes");
  return r;
}

Response answer_response(Answer a) {
  switch (a.kind) {
    case Answer::Kind::json: return make_response(200, "application/json", std::move(a.body));
    case Answer::Kind::bytes: return make_response(200, "application/octet-stream", std::move(a.body), true);
    case Answer::Kind::failure: break;
  }
  return text(400, std::move(a.body));
}

// Precondition: routes.assets is set, as the asset route dereferences it. Since the lookup falls
// back to the index page, a 404 there mostly means a malformed escape or an entry that does not
// decompress.
void serve(SchemeRequest rq, const Routes& routes, const Respond& respond) {
  const std::string path = rq.path;
  const std::string_view p = path;
  if (p.starts_with(cfg::kIpcPrefix)) return serve_ipc(rq, p.substr(cfg::kIpcPrefix.size()), routes, respond);
  if (p.starts_with(cfg::kFilePrefix)) return serve_file(p.substr(cfg::kFilePrefix.size()), rq, routes, respond);
  auto r = assets::resolve(*routes.assets, p);
  if (!r) return respond(text(404, r.error().message()));
  respond(make_response(200, r->type, std::move(r->body)));
}

// A forced name wins over the GPU test. With a GPU, a libgl_software of "1" gives "wasm", while
// "0", empty or unset gives none. The view returned points to a string literal, so it stays valid.
std::optional<std::string_view> face_backend(const std::optional<std::string>& forced,
                                             const std::optional<std::string>& libgl_software, bool gpu) {
  // Only the two known names reach the page, never the variable's own text.
  for (const std::string_view name : {"webgl", "wasm"}) {
    if (forced == name) return name;
  }
  const bool software = libgl_software && !libgl_software->empty() && *libgl_software != "0";
  if (!gpu || software) return "wasm";
  return std::nullopt;
}

// The backend goes between quotes unescaped, which holds for the two fixed names face_backend
// returns. With "wasm" and 8 cores the script is: window.__qxCores = 8; window.__qxFaceBackend =
// 'wasm';
std::string face_backend_script(std::optional<std::string_view> backend, unsigned cores) {
  std::string script = "window.__qxCores = " + std::to_string(cores) + ";";
  if (backend) script += " window.__qxFaceBackend = '" + std::string(*backend) + "';";
  return script;
}

// Counts the affinity mask, which can be smaller than the machine. If that call fails, the
// hardware count is used, raised to 1 because it may be 0 when unknown.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The minute runs from the previous crash, whatever was done about it. Crashes at 0, 50, 100 and
// 170 seconds give reload, error_page, nothing and reload: the last comes 70 seconds after the one
// before, which also clears gave_up.
AfterCrash CrashWatch::on_crash(std::chrono::steady_clock::time_point now) {
  const bool again = last && now - *last < std::chrono::minutes(1);
  last = now;
  if (!again) {
    gave_up = false;
    return AfterCrash::reload;
  }
  if (gave_up) return AfterCrash::nothing;
  gave_up = true;
  return AfterCrash::error_page;
}

std::string crash_document(std::string_view reason) {
  // No script: the document must show whatever the page's process can still do.
  return std::string("<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>") +
         std::string(cfg::kProductName) +
         "</title><style>html,body{height:100%;margin:0}body{background:#0b0c0f;color:#e8e9ee;"
         "font:15px/1.5 system-ui,sans-serif;display:flex;align-items:center;justify-content:center}"
         "main{max-width:520px;padding:32px}h1{font-size:20px;margin:0 0 12px}"
         ".why{color:#9aa0ad;font-size:13px;margin-top:16px}</style></head><body>"
         "<main data-qx-error=\"page-ended\" role=\"alert\"><h1>" +
         std::string(kCrashTitle) + "</h1><p>" + std::string(kCrashAdvice) + "</p><p class=\"why\">" + std::string(reason) +
         "</p></main></body></html>";
}

// The "/" must follow directly, or a longer host name that merely begins with our origin would
// pass. The bare origin without a slash is not accepted.
bool on_our_origin(std::string_view uri) {
  return uri.starts_with(cfg::kOrigin) && uri.substr(cfg::kOrigin.size()).starts_with('/');
}

std::string page_url(const config::WindowConfig& window) {
  return std::string(cfg::kOrigin) + "/" + std::string(window.url);
}

// Keeps the order of the scopes; every scope other than app_cache maps to the data folder.
std::vector<fs::path> file_roots(std::span<const config::FileScope> scopes, const fs::path& cache, const fs::path& data) {
  std::vector<fs::path> roots;
  for (const auto s : scopes) roots.push_back(s == config::FileScope::app_cache ? cache : data);
  return roots;
}

}  // namespace qx::desktop
