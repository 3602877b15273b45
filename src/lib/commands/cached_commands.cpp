// The command context, cached files and start-up arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/commands/commands.hpp"
#include "lib/commands/texts.hpp"
#include "os/file.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "store/fs.hpp"

namespace qx {
namespace {

bool inside(const std::filesystem::path& dir, const std::filesystem::path& p) {
  auto d = dir.begin(), e = p.begin();
  for (; d != dir.end(); ++d, ++e) {
    if (e == p.end() || *d != *e) return false;
  }
  return true;
}

std::string json_text_or_null(const std::optional<std::string>& s) {
  if (!s) return "null";
  return write_json(*s);
}

}  // namespace

Error bytes_payload_error(std::string_view command, std::string_view key) {
  return arg_error(command, key, bytes_payload_text(command, key));
}

Result<const Value*> CommandContext::json(std::string_view key) const {
  if (std::holds_alternative<RawBytes>(args)) return fail(bytes_payload_error(name, key));
  return &std::get<Value>(args);
}

EventSink& CommandContext::events() const {
  // Events of a handle without a page go nowhere.
  class NoEvents final : public EventSink {
   public:
    void send(const std::string&, const std::string&) override {}
  };
  static NoEvents none;
  return app.events ? *app.events : none;
}

Result<AppState*> CommandContext::state() const {
  if (!app.state) return fail(kNoAppState);
  return app.state.get();
}

Result<std::string> read_cached_file(const std::filesystem::path& cache, const std::string& path) {
  // The system would see only the part before the NUL, another name.
  if (has_nul(path)) return fail(os::sys_error(EINVAL));
  std::error_code ec;
  // Resolved first, so a missing path gets the system's text wherever it lies.
  const auto target = std::filesystem::canonical(path, ec);
  if (ec) return fail(os::sys_error(ec.value()));
  const auto dir = std::filesystem::canonical(cache, ec);
  if (ec) return fail(os::sys_error(ec.value()));
  if (!inside(dir, target)) return fail(kOutsideCache);
  // The canonical path is read, not the given one, and only if it is a regular file.
  auto data = fsx::read_file(target);
  if (!data) return fail(os::sys_error(data.error()));
  return std::move(*data);
}

Result<std::string> cmd_read_cached(const CommandContext& ctx) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto st = ctx.state();
  if (!st) return fail(st.error());
  ctx.bytes_answer = true;
  return read_cached_file((*st)->store.cache, *path);
}

std::optional<std::string> startup_folder(const std::vector<std::string>& argv, const EnvLookup& env) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // An argument that is not UTF-8 cannot be handed to the page as text: skipped like one naming nothing.
    if (a.empty() || a[0] == '-' || !is_valid_utf8(a)) continue;
    struct stat st {};
    if (::stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return a;
  }
  auto open = env("QUILLARIX_OPEN");
  if (open && is_valid_utf8(*open)) return open;
  return std::nullopt;
}

Result<std::string> cmd_startup_folder(const CommandContext& ctx) {
  return json_text_or_null(startup_folder(ctx.app.argv, ctx.app.env));
}

Result<std::string> cmd_startup_view(const CommandContext& ctx) {
  auto view = ctx.app.env("QUILLARIX_VIEW");
  if (view && !is_valid_utf8(*view)) view.reset();
  return json_text_or_null(view);
}

}  // namespace qx
