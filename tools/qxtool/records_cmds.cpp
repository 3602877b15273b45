// Records and their JSON forms from the shell: stdin text in, the result on stdout,
// the exact error text on stderr (exit 1).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "cli/cli.hpp"
#include "records/args.hpp"
#include "records/hex_id.hpp"
#include "records/json.hpp"
#include "records/numfmt.hpp"

namespace {

using qx::Value;

// Hides the record type behind two plain signatures, so that one map can hold the commands of all
// the record types.
struct RecordCmds {
  std::function<int(const std::string& text, bool via_value)> read;
  std::function<int(const std::string& text)> value;
};

// The closures capture nothing; T is fixed when the template is instantiated. A type listed in
// records() therefore needs read_json, value_to, write_json and to_value to work for it, or the
// file does not compile.
template <class T>
RecordCmds record_cmds() {
  return RecordCmds{
      [](const std::string& text, bool via_value) {
        // Brings both ways of reading to one Result<T>, so the error and output code below is
        // shared. The plain way goes from text to record; with via_value the text is parsed into a
        // Value first and converted from there, which lets the two readers be compared on the same
        // input.
        qx::Result<T> r = [&]() -> qx::Result<T> {
          if (!via_value) return qx::read_json<T>(text);
          auto v = qx::parse_value(text);
          // The parse error belongs to a Result of another type, so it is wrapped again to fit
          // Result<T>.
          if (!v) return qx::fail(v.error());
          return qx::value_to<T>(*v);
        }();
        if (!r) return qxcli::fail(r.error().message());
        return qxcli::ok(qx::write_json(*r), false);
      },
      [](const std::string& text) {
        auto r = qx::read_json<T>(text);
        if (!r) return qxcli::fail(r.error().message());
        // The record is turned into a Value and that is written, so this output shows to_value at
        // work, where read shows the record's direct writer.
        return qxcli::ok(qx::write_value_json(qx::to_value(*r)), false);
      },
  };
}

// The map is built on the first call and then kept. Album is absent because it has its own reader
// and writer, so read handles it before looking here.
const std::map<std::string, RecordCmds>& records() {
  static const std::map<std::string, RecordCmds> m = {
      {"Face", record_cmds<qx::Face>()},
      {"Metrics", record_cmds<qx::Metrics>()},
      {"ExifInfo", record_cmds<qx::ExifInfo>()},
      {"UserMark", record_cmds<qx::UserMark>()},
      {"Edit", record_cmds<qx::Edit>()},
      {"Preset", record_cmds<qx::Preset>()},
      {"Photo", record_cmds<qx::Photo>()},
      {"AlbumSummary", record_cmds<qx::AlbumSummary>()},
      {"PhotoPatch", record_cmds<qx::PhotoPatch>()},
      {"ExportOptions", record_cmds<qx::ExportOptions>()},
      {"ExportMark", record_cmds<qx::ExportMark>()},
      {"ApiCall", record_cmds<qx::ApiCall>()},
      {"ExportSummary", record_cmds<qx::ExportSummary>()},
      {"AnalysisProgress", record_cmds<qx::AnalysisProgress>()},
      {"ExternalApp", record_cmds<qx::ExternalApp>()},
      {"ApiReply", record_cmds<qx::ApiReply>()},
  };
  return m;
}

int read_album(const std::string& text, bool via_value) {
  // Album is read straight from its file text, so --value is refused with a message instead of
  // being ignored.
  if (via_value) return qxcli::fail("Album has no value reader");
  auto r = qx::read_album_file_json(text);
  if (!r) return qxcli::fail(r.error().message());
  return qxcli::ok(qx::write_album_json(*r), false);
}

qxcli::Register read_cmd("read", "RECORD [--value]   (stdin text -> record -> compact text)",
                         [](const qxcli::Args& a) {
                           if (a.empty() || a.size() > 2 || (a.size() == 2 && a[1] != "--value"))
                             return qxcli::fail("usage: read RECORD [--value]");
                           // The check above lets a second word through only if it is --value, so
                           // the count alone is enough here.
                           bool via_value = a.size() == 2;
                           // Read before the record name is looked up, so an unknown name is
                           // reported only once stdin has ended.
                           std::string text = qxcli::read_stdin();
                           if (a[0] == "Album") return read_album(text, via_value);
                           auto it = records().find(a[0]);
                           if (it == records().end()) return qxcli::fail("unknown record " + a[0]);
                           return it->second.read(text, via_value);
                         });

qxcli::Register value_cmd("value", "RECORD   (stdin text -> record -> value form -> text)",
                          [](const qxcli::Args& a) {
                            if (a.size() != 1) return qxcli::fail("usage: value RECORD");
                            auto it = records().find(a[0]);
                            // Album ends up here too, as it has no entry in the map. The lookup
                            // comes before stdin is read, so a wrong name is reported without
                            // waiting for input.
                            if (it == records().end()) return qxcli::fail("no value form for " + a[0]);
                            return it->second.value(qxcli::read_stdin());
                          });

qxcli::Register parse_value_cmd("parse-value", "   (stdin text -> JSON value -> text)", [](const qxcli::Args& a) {
  if (!a.empty()) return qxcli::fail("usage: parse-value");
  // No record type is involved: the text goes to a Value and back, which shows what the JSON layer
  // alone does to it.
  auto v = qx::parse_value(qxcli::read_stdin());
  if (!v) return qxcli::fail(v.error().message());
  return qxcli::ok(qx::write_value_json(*v), false);
});

qxcli::Register f32_cmd("f32", "NUM   (the number as a 32-bit float, written back)", [](const qxcli::Args& a) {
  if (a.size() != 1) return qxcli::fail("usage: f32 NUM");
  // Read directly as a float, so the printed number is the one a 32-bit field would hold.
  // 16777217, for example, has no exact float; its neighbours are 16777216 and 16777218.
  auto f = qx::read_json<float>(a[0]);
  if (!f) return qxcli::fail(f.error().message());
  return qxcli::ok(qx::f32_text(*f));
});

qxcli::Register f64_cmd("f64", "NUM   (the number as a 64-bit float, written back)", [](const qxcli::Args& a) {
  if (a.size() != 1) return qxcli::fail("usage: f64 NUM");
  auto v = qx::parse_value(a[0]);
  if (!v) return qxcli::fail(v.error().message());
  double d;
  // A parsed number sits in one of three alternatives, unsigned, signed or floating, and each is
  // brought to a double; other kinds of value are refused. Integers beyond 2^53 may be rounded:
  // 9007199254740993 becomes 9007199254740992.
  if (auto* u = std::get_if<std::uint64_t>(&v->v)) d = static_cast<double>(*u);
  else if (auto* i = std::get_if<std::int64_t>(&v->v)) d = static_cast<double>(*i);
  else if (auto* x = std::get_if<double>(&v->v)) d = *x;
  else return qxcli::fail("not a number: " + a[0]);
  return qxcli::ok(qx::f64_text(d));
});

qxcli::Register edit_hash_cmd("edit-hash", "   (stdin Edit -> hex_id of its compact text)", [](const qxcli::Args&) {
  auto e = qx::read_edit_json(qxcli::read_stdin());
  if (!e) return qxcli::fail(e.error().message());
  std::string text;
  // The id is taken from the rewritten text, not from stdin, so inputs that read to the same Edit
  // get the same id even if their spacing differs.
  qx::write_edit_json(*e, text);
  return qxcli::ok(qx::hex_id(text));
});

qxcli::Register neutral_cmd("neutral", "   (stdin Edit -> true/false)", [](const qxcli::Args&) {
  auto e = qx::read_edit_json(qxcli::read_stdin());
  if (!e) return qxcli::fail(e.error().message());
  // Both results are printed through ok, so a script has to look at the text; fail is kept for an
  // Edit that cannot be read.
  return qxcli::ok(qx::is_neutral_edit(*e) ? "true" : "false");
});

qxcli::Register presets_file_cmd("presets-file", "   (stdin preset list -> presets file text)",
                                 [](const qxcli::Args&) {
                                   auto l = qx::read_preset_list_json(qxcli::read_stdin());
                                   if (!l) return qxcli::fail(l.error().message());
                                   // Takes the bare list but writes the form of the presets file,
                                   // so the output is not meant to be fed back into this command.
                                   return qxcli::ok(qx::write_presets_file_json(*l), false);
                                 });

// The commands' arguments and their kinds, as the command table gives them.
using ArgFn = std::function<int(const Value&, const std::string&, const std::string&)>;

// Command and key come in with each call instead of being captured, so a table row needs to name
// only the type. read_arg gets both along with the whole argument object.
template <class T>
ArgFn required_arg() {
  return [](const Value& args, const std::string& cmd, const std::string& key) {
    auto r = qx::read_arg<T>(args, cmd, key);
    if (!r) return qxcli::fail(r.error().message());
    return qxcli::ok(qx::write_json(*r), false);
  };
}

template <class T>
ArgFn optional_arg() {
  return [](const Value& args, const std::string& cmd, const std::string& key) {
    auto r = qx::read_optional_arg<T>(args, cmd, key);
    if (!r) return qxcli::fail(r.error().message());
    // Two layers are unwrapped here: r tells whether reading succeeded, *r whether a value was
    // present, and **r is that value. An absent one prints null and is not an error.
    return qxcli::ok(*r ? qx::write_json(**r) : std::string("null"), false);
  };
}

// Keyed by command and argument together, because names such as id and path occur under several
// commands.
const std::map<std::pair<std::string, std::string>, ArgFn>& command_args() {
  using S = std::string;
  // The template type of each row decides how strictly the argument is read: cull and profile stay
  // plain Values, while patches must form a list of PhotoPatch. refreshToken is the only optional
  // row. An argument without a row cannot be tried through arg.
  static const std::map<std::pair<S, S>, ArgFn> m = {
      {{"get_album", "id"}, required_arg<S>()},
      {{"open_folder", "path"}, required_arg<S>()},
      {{"rename_album", "id"}, required_arg<S>()},
      {{"rename_album", "name"}, required_arg<S>()},
      {{"remove_album", "id"}, required_arg<S>()},
      {{"set_cull", "id"}, required_arg<S>()},
      {{"set_cull", "cull"}, required_arg<Value>()},
      {{"update_photos", "id"}, required_arg<S>()},
      {{"update_photos", "patches"}, required_arg<std::vector<qx::PhotoPatch>>()},
      {{"analyze_album", "id"}, required_arg<S>()},
      {{"analyze_album", "force"}, required_arg<bool>()},
      {{"add_analysis_time", "id"}, required_arg<S>()},
      {{"add_analysis_time", "ms"}, required_arg<std::uint64_t>()},
      {{"auto_edit", "id"}, required_arg<S>()},
      {{"auto_edit", "photoIds"}, required_arg<std::vector<S>>()},
      {{"save_mask", "id"}, required_arg<S>()},
      {{"save_mask", "photoId"}, required_arg<S>()},
      {{"save_mask", "png"}, required_arg<std::vector<std::uint8_t>>()},
      {{"read_cached", "path"}, required_arg<S>()},
      {{"save_presets", "presets"}, required_arg<std::vector<qx::Preset>>()},
      {{"export_album", "id"}, required_arg<S>()},
      {{"export_album", "options"}, required_arg<qx::ExportOptions>()},
      {{"open_in_app", "appPath"}, required_arg<S>()},
      {{"open_in_app", "paths"}, required_arg<std::vector<S>>()},
      {{"session_save", "provider"}, required_arg<S>()},
      {{"session_save", "accessToken"}, required_arg<S>()},
      {{"session_save", "refreshToken"}, optional_arg<S>()},
      {{"session_save", "profile"}, required_arg<Value>()},
      {{"auth_api", "call"}, required_arg<qx::ApiCall>()},
  };
  return m;
}

qxcli::Register arg_cmd("arg", "COMMAND KEY   (stdin argument object -> that argument, read)",
                        [](const qxcli::Args& a) {
                          if (a.size() != 2) return qxcli::fail("usage: arg COMMAND KEY");
                          // Looked up before stdin is read, so a misspelt pair fails without
                          // waiting for input.
                          auto it = command_args().find({a[0], a[1]});
                          if (it == command_args().end())
                            return qxcli::fail("command " + a[0] + " has no argument " + a[1]);
                          auto v = qx::parse_value(qxcli::read_stdin());
                          if (!v) return qxcli::fail(v.error().message());
                          // The whole object is handed over, since the reader picks out the key
                          // itself.
                          return it->second(*v, a[0], a[1]);
                        });

qxcli::Register bench_album_cmd("bench-album", "FILE   (load/save times of an album document)",
                                [](const qxcli::Args& a) {
                                  if (a.size() != 1) return qxcli::fail("usage: bench-album FILE");
                                  std::ifstream in(a[0], std::ios::binary);
                                  if (!in) return qxcli::fail("cannot open " + a[0]);
                                  std::stringstream ss;
                                  ss << in.rdbuf();
                                  // The file is in memory before the clock starts, so the load
                                  // figure covers parsing and not the disk.
                                  const std::string text = ss.str();
                                  using clock = std::chrono::steady_clock;
                                  auto t0 = clock::now();
                                  auto album = qx::read_album_file_json(text);
                                  auto t1 = clock::now();
                                  // The error checks come after the time stamps they belong to.
                                  // This one falls into the save interval, where a single test
                                  // weighs next to nothing.
                                  if (!album) return qxcli::fail(album.error().message());
                                  std::string out;
                                  // Reserving the input's size spares the writer most regrowth of
                                  // the string, as the output is likely to be about as long.
                                  out.reserve(text.size());
                                  qx::write_album_json(*album, out);
                                  auto t2 = clock::now();
                                  // Reads the same text again, so the summary time can be set
                                  // directly against the full load.
                                  auto sum = qx::read_album_summary_json(text);
                                  auto t3 = clock::now();
                                  if (!sum) return qxcli::fail(sum.error().message());
                                  // A duration in double keeps fractions of a millisecond, which a
                                  // cast to whole milliseconds would drop.
                                  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
                                  // Megabytes of 10^6 bytes. Dividing by milliseconds and
                                  // multiplying by 1e3 gives MB per second: 5,000,000 bytes loaded
                                  // in 20 ms are 5 / 20 * 1e3 = 250. Save uses the size of its own
                                  // output instead.
                                  double mb = static_cast<double>(text.size()) / 1e6;
                                  char line[256];
                                  std::snprintf(line, sizeof line,
                                                "%zu bytes, %zu photos\nload %.1f ms (%.0f MB/s)\nsave %.1f ms (%.0f MB/s)\n"
                                                "summary %.1f ms (%.0f MB/s)",
                                                text.size(), album->photos.size(), ms(t1 - t0), mb / ms(t1 - t0) * 1e3,
                                                ms(t2 - t1), static_cast<double>(out.size()) / 1e6 / ms(t2 - t1) * 1e3,
                                                ms(t3 - t2), mb / ms(t3 - t2) * 1e3);
                                  return qxcli::ok(line);
                                });

}  // namespace
