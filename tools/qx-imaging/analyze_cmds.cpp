// analyze: one photo file into a cache folder; prints its analysis as JSON.
// analyze-album: scans a folder into an album, analyses it and prints the saved album;
// --events writes one JSON line per event, in send order.
#include <tbb/global_control.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <string>

#include "cli/cli.hpp"
#include "lib/state/analysis_run.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "store/scan.hpp"

namespace {

namespace fs = std::filesystem;

// The analysis's own fields, in the forms the photo record gives them.
std::string analysis_json(const qx::Photo& base, const qx::PhotoAnalysis& a) {
  // The result is applied to a copy, so base stays unchanged, and the copy is serialised as a
  // whole. Only the keys listed below are then picked out; a key that the serialised photo lacks
  // is left out of the output, not written as null.
  qx::Photo p = base;
  qx::apply_analysis(p, a);
  const qx::Value v = qx::photo_to_value(p);
  qx::ValueObject out;
  for (const char* key : {"thumb", "preview", "capturedAt", "exif", "metrics", "width", "height"})
    if (const qx::Value* m = v.find(key)) out.emplace(key, *m);
  return qx::write_value_json(qx::Value(std::move(out)));
}

// Constructing this object at start-up enters the lambda in the registry before main runs. The
// registry is a static inside a function, so it exists by then whichever source file is
// initialised first.
qxcli::Register analyze_cmd("analyze", "FILE CACHE_DIR PHOTO_ID", [](const qxcli::Args& a) {
  if (a.size() != 3) return qxcli::fail("usage: analyze FILE CACHE_DIR PHOTO_ID");
  qx::Photo p;
  p.id = a[2];
  p.path = a[0];
  p.name = fs::path(a[0]).filename().string();
  // The extension comes with its dot: "IMG.CR2" gives ".CR2" and is stored as "cr2". A name
  // without one gives an empty string, on which substr(1) would throw, hence the test.
  const std::string ext = fs::path(a[0]).extension().string();
  p.ext = qx::lower_ascii(ext.empty() ? ext : ext.substr(1));
  p.isRaw = qx::is_raw_extension(p.ext);
  // Results name full paths, as the album stores them.
  std::error_code ec;
  const fs::path cache = fs::absolute(a[1], ec);
  // Runs only if the path was resolved, since a successful call would clear the earlier error in
  // ec. A folder that already exists is no error.
  if (!ec) fs::create_directories(cache, ec);
  if (ec) return qxcli::fail(ec.message());
  auto r = qx::analyze_photo(p, cache);
  if (!r) return qxcli::fail(r.error().chain_text());
  return qxcli::ok(analysis_json(p, *r));
});

// One line {"event":NAME,"payload":PAYLOAD} per event, written as it is sent.
struct FileSink : qx::EventSink {
  // Opened and closed by the command, not by the sink. send uses it unchecked, so it must be open
  // before the sink is handed out.
  std::FILE* f = nullptr;
  std::mutex m;
  bool failed = false;
  void send(const std::string& name, const std::string& payload) override {
    // Keeps lines whole and in order when several threads send, and guards failed as well.
    std::lock_guard lock(m);
    // Both parts go in verbatim: payload must already be JSON text, and name must need no
    // escaping. A payload of {"n":1} ends the line as "payload":{"n":1}}.
    const std::string line = "{\"event\":\"" + name + "\",\"payload\":" + payload + "}\n";
    // One short write marks the file as failed for good; later events are still attempted.
    failed |= std::fwrite(line.data(), 1, line.size(), f) != line.size();
  }
};
struct NullSink : qx::EventSink {
  void send(const std::string&, const std::string&) override {}
};

qxcli::Register analyze_album_cmd(
    "analyze-album", "--data D --cache C --folder F [--force] [--events FILE] [--threads N]",
    [](const qxcli::Args& a) {
      std::optional<std::string> data, cache, folder, events;
      bool force = false;
      unsigned threads = 0;
      for (std::size_t i = 0; i < a.size(); ++i) {
        // An option given last without its value matches no branch below and ends in the error at
        // the bottom.
        const bool has_value = i + 1 < a.size();
        if (a[i] == "--force") {
          force = true;
        } else if (has_value && a[i] == "--data") {
          data = a[++i];
        } else if (has_value && a[i] == "--cache") {
          cache = a[++i];
        } else if (has_value && a[i] == "--folder") {
          folder = a[++i];
        } else if (has_value && a[i] == "--events") {
          events = a[++i];
        } else if (has_value && a[i] == "--threads") {
          const std::string& t = a[++i];
          auto [p, e] = std::from_chars(t.data(), t.data() + t.size(), threads);
          // The whole text must be consumed: "4x" stops at the x and is refused, as are "-1" and a
          // number too large for unsigned. 0 is refused because it stands for "not given" below.
          if (e != std::errc{} || p != t.data() + t.size() || threads == 0)
            return qxcli::fail("--threads needs a whole number above 0");
        } else {
          return qxcli::fail("unknown or incomplete option " + a[i]);
        }
      }
      if (!data || !cache || !folder) return qxcli::fail("--data, --cache and --folder are required");
      // The process-wide pool, limited for this process only.
      std::unique_ptr<tbb::global_control> limit;
      // The limit holds as long as this object lives, so it is declared outside the if and covers
      // both the scan and the analysis.
      if (threads)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);

      std::error_code ec;
      const fs::path root = fs::absolute(*data, ec), cache_root = fs::absolute(*cache, ec);
      if (ec) return qxcli::fail(ec.message());
      auto store = qx::open_store(root, cache_root);
      if (!store) return qxcli::fail(store.error().chain_text());
      qx::AppState state;
      state.store = *store;
      std::string id;
      {
        // The block drops the lock before the analysis gets the same state; only the album's id is
        // carried out of it.
        std::lock_guard lock(state.store_lock);
        auto album = qx::scan_folder(state.store, *folder);
        if (!album) return qxcli::fail(album.error().chain_text());
        id = album->summary.id;
      }
      FileSink file;
      NullSink none;
      if (events) {
        // Opening empties an existing file, so this waits until the scan has succeeded.
        file.f = std::fopen(events->c_str(), "wb");
        if (!file.f) return qxcli::fail("abrindo " + *events + ": " + std::generic_category().message(errno));
      }
      // The two sinks are unrelated types; the cast to the base lets the conditional yield a
      // reference to either one without a copy.
      qx::EventSink& sink = events ? static_cast<qx::EventSink&>(file) : none;
      auto album = qx::run_album_analysis(state, sink, id, force);
      // Buffered lines may reach the disk only at closing, so a write error can first show here.
      // This comes before the album is checked, so the file is closed after a failed analysis too.
      if (file.f && std::fclose(file.f) != 0) file.failed = true;
      // An incomplete events file is only a warning; the exit code follows the analysis.
      if (file.failed) std::fprintf(stderr, "events file %s is incomplete\n", events->c_str());
      if (!album) return qxcli::fail(album.error().chain_text());
      return qxcli::ok(qx::write_album_json(*album));
    });

}  // namespace
