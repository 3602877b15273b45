/*
 * Maps operation names to handlers in one constant table. A caller looks up the name, then runs
 * the entry with the host, the page's arguments and a Reply. Handlers that return a text or act on
 * the window answer at once, while the folder dialog and a reveal with a path hand their Reply to
 * the host, which answers it. Optional arguments that are absent fall back to a default.
 */
#include "app/platform_ops.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "config/app_config.hpp"
#include "records/json.hpp"

namespace qx::desktop {

namespace {

namespace cfg = qx::config;

std::string json_text(std::string_view s) { return write_json(std::string(s)); }

const std::string* string_arg(const Value& args, std::string_view key) {
  const Value* v = args.find(key);
  return v ? v->as_string() : nullptr;
}

// A number of screen pixels, rounded; anything else (absent, text, far off any screen) counts as none.
std::optional<int> pixel_arg(const Value& args, std::string_view key) {
  const Value* v = args.find(key);
  double d = 0;
  if (!v) return std::nullopt;
  if (const auto* u = std::get_if<std::uint64_t>(&v->v)) d = static_cast<double>(*u);
  else if (const auto* i = std::get_if<std::int64_t>(&v->v)) d = static_cast<double>(*i);
  else if (const auto* f = std::get_if<double>(&v->v)) d = *f;
  else return std::nullopt;
  // Written as a negation so that NaN, which fails both comparisons, is refused too. The bound
  // also keeps the rounded value within int: -2.5 passes and becomes -3, 1000001 gives none.
  if (!(d >= -1e6 && d <= 1e6)) return std::nullopt;
  return static_cast<int>(std::lround(d));
}

std::optional<ScreenPoint> point_arg(const Value& args) {
  const auto x = pixel_arg(args, "x"), y = pixel_arg(args, "y");
  // One usable coordinate is not enough: x 10 without y gives no point, and the drag then starts
  // from the pointer's present position.
  if (!x || !y) return std::nullopt;
  return ScreenPoint{*x, *y};
}

constexpr PlatformOp kOps[] = {
    {"platform.app.version", [](PlatformHost&, const Value&, Reply r) { r.json(json_text(cfg::kVersion)); }},
    {"platform.app.name", [](PlatformHost&, const Value&, Reply r) { r.json(json_text(cfg::kProductName)); }},
    {"platform.app.identifier", [](PlatformHost&, const Value&, Reply r) { r.json(json_text(cfg::kIdentifier)); }},
    {"platform.window.title", [](PlatformHost& h, const Value&, Reply r) { r.json(json_text(h.window_title())); }},
    {"platform.window.startDrag",
     [](PlatformHost& h, const Value& args, Reply r) {
       h.start_drag(point_arg(args));
       r.json("null");
     }},
    {"platform.window.toggleMaximize",
     [](PlatformHost& h, const Value&, Reply r) {
       h.toggle_maximize();
       r.json("null");
     }},
    {"platform.dialog.pickFolder",
     [](PlatformHost& h, const Value& args, Reply r) {
       const std::string* title = string_arg(args, "title");
       const std::string* start = string_arg(args, "defaultPath");
       h.pick_folder(title ? *title : "Selecionar pasta", start ? std::optional(*start) : std::nullopt, std::move(r));
     }},
    {"platform.fileManager.reveal",
     [](PlatformHost& h, const Value& args, Reply r) {
       const std::string* path = string_arg(args, "path");
       // Answered here without moving the reply on, so the host is never asked to reveal an empty
       // path.
       if (!path || path->empty()) return void(r.failure("invalid args `path` for command `reveal`"));
       h.reveal(*path, std::move(r));
     }},
};

}  // namespace

std::span<const PlatformOp> platform_ops() { return kOps; }

const PlatformOp* find_platform_op(std::string_view name) {
  const auto it = std::find_if(std::begin(kOps), std::end(kOps), [&](const PlatformOp& op) { return op.name == name; });
  // Points into the constant table, so the result stays valid for the whole run.
  return it == std::end(kOps) ? nullptr : &*it;
}

}  // namespace qx::desktop
