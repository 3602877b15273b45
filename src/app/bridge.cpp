#include "app/bridge.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

#include <fstream>
#include <sstream>
#include <variant>

#include "app/file_route.hpp"
#include "config/capabilities.hpp"
#include "lib/commands/dispatch.hpp"
#include "records/album_pack.hpp"
#include "records/json.hpp"

namespace qx::desktop {

namespace {

namespace cfg = qx::config;
namespace fs = std::filesystem;

Response text(int status, std::string body) {
  return make_response(status, "text/plain; charset=utf-8", std::move(body));
}

Reply reply_to(const Respond& respond) {
  return Reply([respond](Answer a) { respond(answer_response(std::move(a))); });
}

void serve_ipc(SchemeRequest& rq, std::string_view encoded_name, const Routes& routes, const Respond& respond) {
  if (!rq.from_our_page) return respond(text(403, "forbidden"));
  auto name = assets::percent_decode(encoded_name);
  if (!name) return respond(text(400, "malformed command name"));
  // Raw bytes for application/octet-stream, else a JSON text (an empty body is "{}").
  Args args;
  if (std::string_view(rq.content_type).starts_with("application/octet-stream")) {
    args = RawBytes{std::move(rq.body)};
  } else {
    auto v = parse_value(rq.body.empty() ? std::string_view("{}") : std::string_view(rq.body));
    if (!v) return respond(text(400, v.error().message()));
    args = std::move(*v);
  }
  if (name->starts_with(cfg::kPlatformPrefix)) {
    const PlatformOp* op = find_platform_op(*name);
    if (!op || !routes.platform) return respond(text(403, cfg::fill(cfg::kRefusal, *name)));
    // Platform operations read JSON arguments only.
    const Value none = Value(ValueObject{});
    const Value& a = std::holds_alternative<Value>(args) ? std::get<Value>(args) : none;
    return op->run(*routes.platform, a, reply_to(respond));
  }
  Request r{*name, std::move(args), reply_to(respond)};
  r.packed_album = rq.accept.find(kPackedAlbumType) != std::string::npos;
  if (!routes.dispatch || !routes.dispatch(r)) respond(text(404, command_not_found(*name)));
}

void serve_file(std::string_view encoded, const SchemeRequest& rq, const Routes& routes, const Respond& respond) {
  if (!rq.from_our_page) return respond(text(403, "forbidden"));
  const auto d = fileroute::resolve_file_request(encoded, routes.file_roots);
  if (d.status == 403) {
    if (routes.warn) routes.warn(cfg::fill(cfg::kMsgFileRefused, d.decoded));
    return respond(text(403, "forbidden"));
  }
  if (d.status != 200) return respond(text(404, "not found"));
  std::ifstream f(d.canonical, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  if (!f && !f.eof()) return respond(text(404, "not found"));
  std::string data = ss.str();
  const auto type = assets::content_type(d.canonical.string(), data);
  respond(make_response(200, type, std::move(data)));
}

}  // namespace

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

void serve(SchemeRequest rq, const Routes& routes, const Respond& respond) {
  const std::string path = rq.path;
  const std::string_view p = path;
  if (p.starts_with(cfg::kIpcPrefix)) return serve_ipc(rq, p.substr(cfg::kIpcPrefix.size()), routes, respond);
  if (p.starts_with(cfg::kFilePrefix)) return serve_file(p.substr(cfg::kFilePrefix.size()), rq, routes, respond);
  auto r = assets::resolve(*routes.assets, p);
  if (!r) return respond(text(404, r.error().message()));
  respond(make_response(200, r->type, std::move(r->body)));
}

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

std::string face_backend_script(std::optional<std::string_view> backend, unsigned cores) {
  std::string script = "window.__qxCores = " + std::to_string(cores) + ";";
  if (backend) script += " window.__qxFaceBackend = '" + std::string(*backend) + "';";
  return script;
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

bool on_our_origin(std::string_view uri) {
  return uri.starts_with(cfg::kOrigin) && uri.substr(cfg::kOrigin.size()).starts_with('/');
}

std::string page_url(const config::WindowConfig& window) {
  return std::string(cfg::kOrigin) + "/" + std::string(window.url);
}

std::vector<fs::path> file_roots(std::span<const config::FileScope> scopes, const fs::path& cache, const fs::path& data) {
  std::vector<fs::path> roots;
  for (const auto s : scopes) roots.push_back(s == config::FileScope::app_cache ? cache : data);
  return roots;
}

}  // namespace qx::desktop
