// export: runs the album export of one stored album with options from a JSON file and prints
// the summary; --events writes one JSON line per "export-progress" event, in send order.
#include <tbb/global_control.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "cli/cli.hpp"
#include "export/album_export.hpp"
#include "records/json.hpp"
#include "store/fs.hpp"

namespace {

namespace fs = std::filesystem;

// Without an open file this sink drops its events, so one object serves with and without --events.
// The command opens f before the export and closes it after.
struct EventFile : qx::EventSink {
  std::FILE* f = nullptr;
  std::mutex m;
  bool failed = false;
  void send(const std::string& name, const std::string& payload) override {
    // Taken before f is looked at; it keeps the lines of concurrent senders from mixing and guards
    // failed.
    std::lock_guard lock(m);
    if (!f) return;
    const std::string line = "{\"event\":\"" + name + "\",\"payload\":" + payload + "}\n";
    failed |= std::fwrite(line.data(), 1, line.size(), f) != line.size();
  }
};

qxcli::Register export_cmd(
    "export", "--data D --album ID --options OPTIONS.json [--events FILE]", [](const qxcli::Args& a) {
      std::optional<std::string> data, album, options, events;
      for (std::size_t i = 0; i < a.size(); ++i) {
        // Points at the variable the option fills, or is null for an unknown name. The value is
        // whatever argument follows, and a repeated option overwrites the earlier value.
        std::optional<std::string>* slot = a[i] == "--data"      ? &data
                                           : a[i] == "--album"   ? &album
                                           : a[i] == "--options" ? &options
                                           : a[i] == "--events"  ? &events
                                                                 : nullptr;
        // Also catches a known option in last place, which has no value to take.
        if (!slot || i + 1 >= a.size()) return qxcli::fail("unknown or incomplete option " + a[i]);
        *slot = a[++i];
      }
      if (!data || !album || !options) return qxcli::fail("--data, --album and --options are required");
      // As at the program's start-up: the rendering arena gets its 3 threads on any machine.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                static_cast<std::size_t>(qx::export_parallelism_limit()));

      // The options are read and parsed before the events file is opened, so a bad options file
      // leaves an existing events file untouched.
      auto text = qx::fsx::read_file(*options);
      if (!text) return qxcli::fail("lendo " + *options + ": " + std::generic_category().message(text.error()));
      auto opts = qx::read_json<qx::ExportOptions>(*text);
      if (!opts) return qxcli::fail(*options + ": " + opts.error().message());

      qx::AppState state;
      // The paths are set directly, without open_store; a relative root stays relative to the
      // working folder.
      state.store.root = *data;  // the export only reads album documents
      state.store.cache = fs::path(*data) / "cache";
      EventFile sink;
      if (events) {
        // Empties an existing file. On failure the command stops before the export starts.
        sink.f = std::fopen(events->c_str(), "wb");
        if (!sink.f) return qxcli::fail("abrindo " + *events + ": " + std::generic_category().message(errno));
      }
      auto summary = qx::run_album_export(state, *album, *opts, sink);
      // Closing flushes the last lines, so its failure counts as a lost write. It runs before the
      // summary is checked, so a failed export closes the file too.
      if (sink.f && std::fclose(sink.f) != 0) sink.failed = true;
      // Only a warning: the exit code depends on the summary alone.
      if (sink.failed) std::fprintf(stderr, "events file %s is incomplete\n", events->c_str());
      if (!summary) return qxcli::fail(summary.error().message());
      return qxcli::ok(qx::write_export_summary_json(*summary));
    });

}  // namespace
