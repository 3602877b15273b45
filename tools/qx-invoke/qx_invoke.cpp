// qx-invoke: runs the page's commands headless, through the same dispatcher, main thread and
// job pool split as the window.
//   qx-invoke [--events FILE] [--http-timeout-ms N (test builds)] <command> [<json-args>|@file] [-- <app argv...>]
//   qx-invoke --serve    JSON lines {"id","cmd","args"} on stdin; answers and events on stdout
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/commands/commands.hpp"
#include "lib/commands/dispatch.hpp"
#include "lib/commands/folders.hpp"
#include "main_queue.hpp"
#include "platform/credential_store.hpp"
#include "platform/http_client.hpp"
#ifdef QX_INVOKE_TEST_ROOTS
#include "platform/test_roots.hpp"
#endif
#include "records/json.hpp"

namespace {

using namespace qx;
using qxinvoke::MainQueue;

[[noreturn]] void leave(int code) {
  // Jobs still running are abandoned with the process, as in the window.
  std::fflush(stdout);
  // _exit skips the flush that stdio does at a normal exit, so text still in the buffers would be
  // lost without these two calls.
  std::fflush(stderr);
  ::_exit(code);
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: qx-invoke [--events FILE] [--http-timeout-ms N] <command> [<json-args>|@file] [-- <app argv...>]\n"
      "       qx-invoke --serve\n",
      stderr);
  leave(2);
}

// The name is quoted and escaped by write_json, but payload is spliced in unchanged, so it has to
// be JSON text already. The closing newline makes each event one line for a reader that splits on
// line breaks.
std::string event_line(const std::string& name, const std::string& payload) {
  std::string line = "{\"event\":";
  write_json(name, line);
  line += ",\"payload\":";
  line += payload;
  line += "}\n";
  return line;
}

std::string base64(std::string_view in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over the bits of
    // their neighbours.
    const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  // One or two bytes are left over, and padding fills the group up to four characters: M alone
  // gives TQ==, and Ma gives TWE=.
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Fills in the App before setup_app sees it. The events sink is left to the callers, since run_one
// sends events to a file and serve to stdout. A failed setup ends the process with code 101, so
// callers get only an App that was set up.
App make_app(std::shared_ptr<MainQueue> main, std::vector<std::string> argv) {
  App app;
  app.main = main;
  app.argv = std::move(argv);
  app.spawn = spawn_detached;
  app.credentials = platform::secret_service_store();
#ifdef QX_INVOKE_TEST_ROOTS
  app.http = platform::curl_http_client(platform::builtin_roots_with_test_ca());
#else
  app.http = platform::curl_http_client(platform::builtin_roots());
#endif
  if (auto r = setup_app(app); !r) {
    std::fprintf(stderr, "setup_app falhou: %s\n", r.error().chain_text().c_str());
    leave(101);
  }
  return app;
}

// Writes by length, so a bytes answer may hold zero bytes, and flushes each time so that a reader
// on a pipe gets the text at once.
void write_out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

int run_one(int argc, char** argv) {
  std::string events_file;
  int i = 1;
  // --events is looked for only in first place and the time-out only after it, so the order on the
  // command line is fixed.
  if (i < argc && std::string_view(argv[i]) == "--events") {
    if (i + 1 >= argc) usage();
    events_file = argv[i + 1];
    i += 2;
  }
#ifdef QX_INVOKE_TEST_ROOTS
  // Test builds: a short web-API time-out for the loopback server's stall cases.
  std::optional<std::chrono::milliseconds> http_timeout;
  if (i + 1 < argc && std::string_view(argv[i]) == "--http-timeout-ms") {
    char* end = nullptr;
    const long long ms = std::strtoll(argv[i + 1], &end, 10);
    // *end catches trailing text such as 500x. An empty value leaves *end at the terminator but
    // reads as 0, which the last test refuses.
    if (!end || *end || ms <= 0) usage();
    http_timeout = std::chrono::milliseconds(ms);
    i += 2;
  }
#endif
  if (i >= argc) usage();
  const std::string command = argv[i++];
  std::string args_text = "{}";
  // The arguments may be left out even when app arguments follow, so a -- here is left for the
  // block below and args_text stays an empty object.
  if (i < argc && std::string_view(argv[i]) != "--") {
    args_text = argv[i++];
    if (!args_text.empty() && args_text[0] == '@') {
      std::ifstream f(args_text.substr(1), std::ios::binary);
      if (!f) {
        std::fprintf(stderr, "qx-invoke: cannot read %s\n", args_text.c_str() + 1);
        leave(2);
      }
      std::ostringstream ss;
      ss << f.rdbuf();
      args_text = ss.str();
    }
  }
  std::vector<std::string> app_argv{"qx-invoke"};
  if (i < argc) {
    // Only -- may follow the command's arguments. With -- a b the app sees qx-invoke, a, b, the
    // first standing in for the program name.
    if (std::string_view(argv[i]) != "--") usage();
    for (++i; i < argc; ++i) app_argv.emplace_back(argv[i]);
  }
  auto args = parse_value(args_text);
  if (!args) {
    std::fprintf(stderr, "qx-invoke: arguments are not JSON: %s\n", args.error().message().c_str());
    leave(2);
  }

  auto main = std::make_shared<MainQueue>();
  App app = make_app(main, std::move(app_argv));
#ifdef QX_INVOKE_TEST_ROOTS
  if (http_timeout) app.api_timeout = *http_timeout;
#endif
  std::shared_ptr<std::ofstream> events;
  if (!events_file.empty()) {
    // Append mode keeps the events of earlier runs in the same file.
    events = std::make_shared<std::ofstream>(events_file, std::ios::binary | std::ios::app);
    if (!*events) {
      std::fprintf(stderr, "qx-invoke: cannot write %s\n", events_file.c_str());
      leave(2);
    }
  }
  // The sink holds its own reference to the stream, so the file stays open as long as the sink
  // lives. Without --events the pointer is null and the events are dropped.
  app.events = std::make_shared<PostingEventSink>(main, [events](const std::string& n, const std::string& p) {
    if (events) *events << event_line(n, p) << std::flush;
  });

  std::optional<Answer> answer;
  // The reply writes into a local by reference, so this function must not return before the answer
  // is there; run_until below sees to that.
  Request req{command, std::move(*args), Reply([&answer](Answer a) { answer = std::move(a); })};
  if (!invoke_handler(app, req)) req.reply.failure(command_not_found(command));
  // run_until tests the condition before it waits, so an answer given during the call above
  // returns without a posted closure.
  main->run_until([&] { return answer.has_value(); });
  switch (answer->kind) {
    case Answer::Kind::json: write_out(answer->body + "\n"); return 0;
    case Answer::Kind::bytes: write_out(answer->body); return 0;
    case Answer::Kind::failure: std::fprintf(stderr, "%s\n", answer->body.c_str()); return 1;
  }
  return 1;
}

// A json body goes into the line as it is, bytes become a base64 string, and failure text is
// escaped by write_json. The key, ok, bytes or err, tells the client which of the three it got.
std::string serve_answer(const Value& id, const Answer& a) {
  std::string line = "{\"id\":";
  write_value_json(id, line);
  switch (a.kind) {
    case Answer::Kind::json: line += ",\"ok\":" + a.body; break;
    case Answer::Kind::bytes: line += ",\"bytes\":\"" + base64(a.body) + "\""; break;
    case Answer::Kind::failure: line += ",\"err\":"; write_json(a.body, line); break;
  }
  line += "}\n";
  return line;
}

int serve() {
  auto main = std::make_shared<MainQueue>();
  App app = make_app(main, {"qx-invoke"});
  app.events = std::make_shared<PostingEventSink>(
      main, [](const std::string& n, const std::string& p) { write_out(event_line(n, p)); });
  // Touched on the main thread only.
  std::size_t pending = 0;
  bool eof = false;
  auto handle = [&](const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    auto msg = parse_value(line);
    const Value* cmd = msg ? msg->find("cmd") : nullptr;
    // Copied, as the reply keeps it beyond the life of msg. It is echoed whatever its JSON type,
    // and a line that does not parse or has no id gets a default Value.
    const Value id = msg && msg->find("id") ? *msg->find("id") : Value();
    if (!cmd || !cmd->is_string()) {
      write_out(serve_answer(id, {Answer::Kind::failure, "qx-invoke: a line needs {\"id\",\"cmd\",\"args\"}"}));
      return;
    }
    const Value* a = msg->find("args");
    // Counted before the handler is called: a reply given during that call already decrements, and
    // would take the unsigned count below zero.
    ++pending;
    Request req{*cmd->as_string(), a ? *a : Value(ValueObject{}), Reply([&pending, id](Answer ans) {
                  write_out(serve_answer(id, ans));
                  --pending;
                })};
    if (!invoke_handler(app, req)) req.reply.failure(command_not_found(req.command));
  };
  // Lines are read off the main thread and handed over one by one, as the window's bridge does.
  std::thread([main, &handle, &eof] {
    std::string line;
    while (std::getline(std::cin, line)) main->post([&handle, line] { handle(line); });
    // Posted behind all the lines, so eof turns true only after each of them has been handled. The
    // references to handle and eof stay valid because serve does not return before this closure
    // has run.
    main->post([&eof] { eof = true; });
  }).detach();
  // End of input alone is not enough: commands may still be working, and pending keeps the loop
  // going until their answers are written.
  main->run_until([&] { return eof && pending == 0; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Recognised only as the first argument; whatever follows it is not read.
  if (argc >= 2 && std::string_view(argv[1]) == "--serve") leave(serve());
  leave(run_one(argc, argv));
}
