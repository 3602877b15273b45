// qxtool store: the album store and the folder scan from the command line.
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "records/json.hpp"
#include "store/scan.hpp"
#include "store/store.hpp"

namespace {

constexpr const char* kUsage =
    "--root R --cache C {scan PATH | load ID | save | list | delete ID | cache-dir ID | presets-read | "
    "presets-write} [--chain]   (save and presets-write read JSON on stdin)";

struct StoreArgs {
  std::string root, cache, cmd;
  // Kept optional so that parse can tell a missing argument from one that was given as an empty
  // string.
  std::optional<std::string> arg;
  bool chain = false;
};

// Options may stand before, between or after the positional words, which are gathered apart and
// counted at the end. The result is empty when a directory is missing or the words do not fit the
// command.
std::optional<StoreArgs> parse(const qxcli::Args& a) {
  StoreArgs s;
  std::vector<std::string> pos;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] == "--root" || a[i] == "--cache") && i + 1 < a.size()) {
      (a[i] == "--root" ? s.root : s.cache) = a[i + 1];
      ++i;
    } else if (a[i] == "--chain") {
      s.chain = true;
    } else {
      pos.push_back(a[i]);
    }
  }
  if (s.root.empty() || s.cache.empty() || pos.empty() || pos.size() > 2) return std::nullopt;
  s.cmd = pos[0];
  if (pos.size() == 2) s.arg = pos[1];
  bool wants_arg = s.cmd == "scan" || s.cmd == "load" || s.cmd == "delete" || s.cmd == "cache-dir";
  // Works both ways: scan without a path is refused, and so is list with an extra word. An unknown
  // command without an argument passes and gets the usage text at the end of run.
  if (wants_arg != s.arg.has_value()) return std::nullopt;
  return s;
}

int run(const StoreArgs& s) {
  // Every Result failure in run goes through here, so --chain switches them all from the plain
  // message to the chain text.
  auto err = [&](const qx::Error& e) { return qxcli::fail(s.chain ? e.chain_text() : e.message()); };
  auto store = qx::open_store(s.root, s.cache);
  if (!store) return err(store.error());
  // parse has made sure that the commands using arg were given one, so the fallback reaches only
  // those that ignore it.
  const std::string arg = s.arg.value_or("");

  if (s.cmd == "scan") {
    auto album = qx::scan_folder(*store, arg);
    return album ? qxcli::ok(qx::write_album_json(*album)) : err(album.error());
  }
  if (s.cmd == "load") {
    auto album = qx::load_album(*store, arg);
    // load_album's failure type carries the qx::Error in a member, hence the second error here.
    return album ? qxcli::ok(qx::write_album_json(*album)) : err(album.error().error);
  }
  if (s.cmd == "save") {
    auto album = qx::read_album_file_json(qxcli::read_stdin());
    if (!album) return err(album.error());
    if (auto r = qx::save_album(*store, *album); !r) return err(r.error());
    // Printed only after the save succeeded, and from the record as read, not from the stdin text.
    return qxcli::ok(qx::write_album_json(*album));
  }
  if (s.cmd == "list") {
    auto list = qx::read_album_summaries(*store);
    return list ? qxcli::ok(qx::write_album_summary_list_json(*list)) : err(list.error());
  }
  if (s.cmd == "delete") {
    qx::delete_album_files(*store, arg);
    return qxcli::ok("null");
  }
  if (s.cmd == "cache-dir") {
    auto dir = qx::album_cache_dir(*store, arg);
    return dir ? qxcli::ok(dir->string()) : err(dir.error());
  }
  // read_presets gives the list itself and not a Result, so there is no error branch here.
  if (s.cmd == "presets-read") return qxcli::ok(qx::write_preset_list_json(qx::read_presets(*store)));
  if (s.cmd == "presets-write") {
    auto list = qx::read_preset_list_json(qxcli::read_stdin());
    if (!list) return err(list.error());
    if (auto r = qx::write_presets(*store, *list); !r) return err(r.error());
    return qxcli::ok("null");
  }
  return qxcli::fail(std::string("usage: store ") + kUsage);
}

qxcli::Register store_cmd("store", kUsage, [](const qxcli::Args& a) {
  auto s = parse(a);
  if (!s) return qxcli::fail(std::string("usage: store ") + kUsage);
  return run(*s);
});

}  // namespace
