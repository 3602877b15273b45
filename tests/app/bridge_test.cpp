/*
 * Drives the desktop app's request handling without a window: a path, content type, body and
 * origin flag go into serve, and the responses are collected for checking. The fixture's Routes
 * connects serve to a fake window, a fake command dispatcher, the embedded assets and two
 * temporary folders, and tests swap single routes to change one behaviour. A request may be
 * answered inside the call or later through a kept Reply, so the tests count answers as well as
 * read them. The remaining tests cover plain functions for backend choice, page addresses and the
 * operation table, and the crash counter, which is fed made-up times.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "app/bridge.hpp"
#include "app/platform_ops.hpp"
#include "config/app_config.hpp"
#include "config/capabilities.hpp"
#include "records/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx;
using namespace qx::desktop;

// Stands in for the window: records what the operations asked of it.
struct FakeHost final : PlatformHost {
  std::vector<std::string> calls;
  std::optional<Reply> held;  // a folder picker that has not answered yet
  std::string window_title() const override { return "Quillarix"; }
  // The press is logged as whole numbers, so a test can tell a drag with a usable position from
  // one without.
  void start_drag(std::optional<ScreenPoint> press) override {
    calls.push_back(press ? "drag " + std::to_string(press->x) + "," + std::to_string(press->y) : "drag");
  }
  void toggle_maximize() override { calls.push_back("maximize"); }
  void pick_folder(const std::string& title, const std::optional<std::string>& start, Reply reply) override {
    // A dash in the log stands for a request that gave no start folder.
    calls.push_back("pick " + title + " " + start.value_or("-"));
    // Keeping the reply leaves the request open until the test answers through held, as a dialog
    // would while the user is still choosing.
    held = std::move(reply);
  }
  void reveal(const std::string& path, Reply reply) override {
    calls.push_back("reveal " + path);
    reply.json("null");
  }
};

// Stands in for the dispatcher: a few commands that answer in each of the ways.
struct FakeCommands {
  std::vector<std::string> names;
  std::optional<Reply> later;
  // Returning false says the command is unknown, which serve turns into the 404 answer. A true
  // result only means the command was taken; its answer may still be to come.
  bool operator()(Request& r) {
    names.push_back(r.command);
    if (r.command == "echo") {
      // std::get throws if the arguments are of the other kind, so tests send echo JSON or an
      // empty body, which arrives here as an empty object.
      r.reply.json(write_value_json(std::get<Value>(r.args)));
    } else if (r.command == "bytes") {
      // Raw bytes reach a command when the request's content type is application/octet-stream.
      r.reply.bytes("got " + std::get<RawBytes>(r.args).data);
    } else if (r.command == "fail") {
      r.reply.failure("boom");
    } else if (r.command == "later") {
      // The copy outlives the Request, so the test can answer after serve has returned.
      later = r.reply;
    } else {
      return false;
    }
    return true;
  }
};

class Bridge : public ::testing::Test {
 protected:
  // routes keeps pointers to the host and to this fixture, so these members must live as long as
  // requests are served.
  FakeHost host;
  FakeCommands commands;
  std::vector<std::string> warnings;
  std::vector<Response> answers;
  fs::path base, cache, data;
  Routes routes;

  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    base = fs::temp_directory_path() / ("qx-bridge-" + std::to_string(::getpid()));
    cache = base / "cache";
    data = base / "data";
    fs::create_directories(cache);
    fs::create_directories(data);
    // The PNG signature at the front lets the content type be found from the bytes.
    std::ofstream(cache / "t.png") << "\x89PNG\r\n\x1a\n....";
    std::ofstream(data / "session.json") << "{}";
    // This file sits beside the two served folders, not in them, so asking for it must be refused
    // even though it exists.
    std::ofstream(base / "outside.txt") << "no";
    routes.assets = &assets::embedded();
    // off_main and on_main stay unset here, and file requests are then answered within the call,
    // which the table test relies on.
    routes.file_roots = file_roots(config::kFileScopes, cache, data);
    routes.dispatch = [this](Request& r) { return commands(r); };
    routes.platform = &host;
    routes.warn = [this](const std::string& line) { warnings.push_back(line); };
  }
  void TearDown() override { fs::remove_all(base); }

  // Serves one request and returns how many answers it got at once.
  std::size_t ask(std::string path, std::string type = "application/json", std::string body = "", bool ours = true) {
    // Counting from the current size lets one test make several requests. A result of 0 means the
    // answer is still pending.
    const std::size_t before = answers.size();
    serve({std::move(path), std::move(type), std::move(body), ours}, routes,
          [this](Response r) { answers.push_back(std::move(r)); });
    return answers.size() - before;
  }

  // What the page reads: the streamed file from its start, else the body.
  static std::string body_of(const Response& r) {
    if (!r.file) return r.body;
    std::string out(r.file_size, '\0');
    // pread takes its own offset and leaves the descriptor's position alone, so the body can be
    // read more than once.
    const ssize_t n = ::pread(r.file->get(), out.data(), out.size(), 0);
    // A file shorter than promised is cut to what was read, and a failed read (-1) gives an empty
    // string.
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
  }

  // The first header of that name wins, and a missing header looks the same as an empty one.
  static std::string header(const Response& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return "";
  }
};

constexpr std::string_view kText = "text/plain; charset=utf-8";

TEST_F(Bridge, AnswersEachRequestWithStatusTypeAndBody) {
  // The expected text is taken from the parser itself, so rewording its message does not break the
  // case below.
  const std::string parse_error = parse_value("{").error().message();
  struct Case {
    std::string path, type, body;
    bool ours;
    int status;
    std::string_view answer_type;
    std::string answer;
  } cases[] = {
      // the app's commands, arguments by content type
      {"/__ipc/echo", "application/json", R"({"a":[1,"x"]})", true, 200, "application/json", R"({"a":[1,"x"]})"},
      {"/__ipc/echo", "", "", true, 200, "application/json", "{}"},
      {"/__ipc/bytes", "application/octet-stream", std::string("\0\xff", 2), true, 200, "application/octet-stream",
       std::string("got \0\xff", 6)},
      {"/__ipc/fail", "application/json", "{}", true, 400, kText, "boom"},
      {"/__ipc/nope", "application/json", "{}", true, 404, kText, "Command nope not found"},
      {"/__ipc/echo", "application/json", "{", true, 400, kText, parse_error},
      {"/__ipc/ec%ZZho", "application/json", "{}", true, 400, kText, "malformed command name"},
      {"/__ipc/echo", "application/json", "{}", false, 403, kText, "forbidden"},
      // platform operations: the table is the grant
      {"/__ipc/platform.app.version", "application/json", "{}", true, 200, "application/json", "\"1.0.0\""},
      {"/__ipc/platform%2Eapp%2Eidentifier", "", "", true, 200, "application/json", "\"br.com.vorn.quillarix\""},
      {"/__ipc/platform.app.name", "application/json", "{}", true, 200, "application/json", "\"Quillarix\""},
      {"/__ipc/platform.window.title", "application/json", "{}", true, 200, "application/json", "\"Quillarix\""},
      {"/__ipc/platform.window.startDrag", "application/json", "{}", true, 200, "application/json", "null"},
      // the press's place on the screen, when it reads as two numbers
      {"/__ipc/platform.window.startDrag", "application/json", R"({"x":812,"y":-3.6})", true, 200, "application/json", "null"},
      {"/__ipc/platform.window.startDrag", "application/json", R"({"x":"812","y":30})", true, 200, "application/json", "null"},
      {"/__ipc/platform.window.startDrag", "application/json", R"({"x":1e300,"y":30})", true, 200, "application/json", "null"},
      {"/__ipc/platform.window.close", "application/json", "{}", true, 403, kText,
       "Command platform.window.close not allowed by ACL"},
      {"/__ipc/platform.shell.open", "application/json", R"({"path":"/bin/sh"})", true, 403, kText,
       "Command platform.shell.open not allowed by ACL"},
      {"/__ipc/platform.app.version", "application/json", "{}", false, 403, kText, "forbidden"},
      {"/__ipc/platform.fileManager.reveal", "application/json", "{}", true, 400, kText,
       "invalid args `path` for command `reveal`"},
      {"/__ipc/platform.fileManager.reveal", "application/json", R"({"path":""})", true, 400, kText,
       "invalid args `path` for command `reveal`"},
      {"/__ipc/platform.fileManager.reveal", "application/json", R"({"path":"/etc/x y"})", true, 200,
       "application/json", "null"},
      // the file route, inside the configured folders only
      {"/__file/" + (cache / "t.png").string(), "", "", true, 200, "image/png", "\x89PNG\r\n\x1a\n...."},
      {"/__file/" + (data / "session.json").string(), "", "", true, 200, "application/json", "{}"},
      {"/__file/" + (base / "outside.txt").string(), "", "", true, 403, kText, "forbidden"},
      {"/__file/" + (cache / "none.png").string(), "", "", true, 404, kText, "not found"},
      {"/__file/" + (cache / "t.png").string(), "", "", false, 403, kText, "forbidden"},
      // a FIFO under an image's name is no file to serve, and never waited on
      {"/__file/" + (cache / "fifo.png").string(), "", "", true, 404, kText, "not found"},
  };
  // The FIFO has to exist before the loop starts. A plain blocking open for reading would wait for
  // a writer that does not come, and the test would hang instead of failing.
  ASSERT_EQ(::mkfifo((cache / "fifo.png").c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    // Exactly one answer must arrive before ask returns. The assert also protects answers.back()
    // on the next line from an empty vector.
    ASSERT_EQ(ask(c.path, c.type, c.body, c.ours), 1u);
    const Response& r = answers.back();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.answer_type);
    EXPECT_EQ(body_of(r), c.answer);
    EXPECT_EQ(header(r, "Content-Type"), c.answer_type);
    EXPECT_EQ(header(r, "Cache-Control"), "no-store");
    // The extra header marks raw byte answers, and the other kinds must go without it.
    EXPECT_EQ(header(r, "X-QX-Reply"), c.answer_type == "application/octet-stream" ? "bytes" : "");
  }
  // Only names that are not platform operations reached the dispatcher, decoded.
  EXPECT_EQ(commands.names, (std::vector<std::string>{"echo", "echo", "bytes", "fail", "nope"}));
  // In the second drag -3.6 is rounded to -4, not cut to -3. A string for x or a value as large as
  // 1e300 drops the position, but the drag still starts. Refused operations leave no trace here.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"drag", "drag 812,-4", "drag", "drag", "reveal /etc/x y"}));
  // One warning is expected, for the existing file outside the folders. Missing files, the FIFO
  // and requests from a foreign page are turned away without one.
  EXPECT_EQ(warnings, (std::vector<std::string>{"asset protocol not configured to allow the path: " +
                                                (base / "outside.txt").string()}));
}

TEST_F(Bridge, ALaterAnswerFinishesTheRequestOnce) {
  EXPECT_EQ(ask("/__ipc/later", "application/json", "{}"), 0u);
  ASSERT_TRUE(commands.later);
  commands.later->json("[1]");
  // The request was finished by the line before, so this second answer must be dropped rather than
  // delivered or allowed to change the first.
  commands.later->failure("again");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].body, "[1]");

  // The folder picker answers when the user has chosen; its arguments are JSON only.
  EXPECT_EQ(ask("/__ipc/platform.dialog.pickFolder", "application/json", R"({"title":"Destino","defaultPath":"/tmp"})"),
            0u);
  // Raw bytes are not read as arguments, so the picker opens with its default title and no start
  // folder.
  EXPECT_EQ(ask("/__ipc/platform.dialog.pickFolder", "application/octet-stream", "xx"), 0u);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"pick Destino /tmp", "pick Selecionar pasta -"}));
  // The second pick replaced the reply held for the first, so this answers the second request.
  // Dropping the first reply adds no answer, which leaves two in total: the one from later and
  // this one.
  host.held->json("\"/home/u/fotos\"");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].body, "\"/home/u/fotos\"");
}

TEST_F(Bridge, AssetsAreServedToAnyPage) {
  // The last argument says the request is not from the app's own page. Commands and files answer
  // that with 403, assets do not.
  ASSERT_EQ(ask("/", "", "", false), 1u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_TRUE(answers[0].content_type.starts_with("text/html")) << answers[0].content_type;
  // An empty table has no start page to fall back on, so the missing script gives a 404 instead of
  // the page.
  const assets::Table empty{};
  routes.assets = &empty;
  ASSERT_EQ(ask("/x.js"), 1u);
  EXPECT_EQ(answers[1].status, 404);
  EXPECT_EQ(answers[1].body, "asset not found: /x.js");
}

TEST_F(Bridge, TheFileRouteFollowsTheConfiguredScopes) {
  EXPECT_EQ(file_roots(config::kFileScopes, cache, data), (std::vector<fs::path>{cache, data}));
  // With the data folder left out of the scopes, session.json is refused although it is still on
  // disk, while the cache file is served as before.
  constexpr config::FileScope only_cache[] = {config::FileScope::app_cache};
  routes.file_roots = file_roots(only_cache, cache, data);
  ASSERT_EQ(ask("/__file/" + (data / "session.json").string()), 1u);
  EXPECT_EQ(answers[0].status, 403);
  ASSERT_EQ(ask("/__file/" + (cache / "t.png").string()), 1u);
  EXPECT_EQ(answers[1].status, 200);
}

// The file is resolved and opened by the job, its answer goes back through the main thread, and
// its bytes are left in the file for the view to stream: none is read into the answer.
TEST_F(Bridge, TheFileRouteOpensOffTheCallerAndStreams) {
  // The two queues stand in for the worker and the main thread. Nothing in them runs until the
  // test calls it, so each stage can be checked on its own.
  std::vector<std::function<void()>> jobs, posted;
  routes.off_main = [&](std::function<void()> fn) { jobs.push_back(std::move(fn)); };
  routes.on_main = [&](std::function<void()> fn) { posted.push_back(std::move(fn)); };
  // 3 << 20 is 3,145,728 bytes. The JPEG signature written over the first three bytes contradicts
  // the .bin name on purpose.
  std::string big(3 << 20, 'x');
  big.replace(0, 3, "\xff\xd8\xff");
  std::ofstream(cache / "big.bin", std::ios::binary) << big;
  ASSERT_EQ(ask("/__file/" + (cache / "big.bin").string()), 0u);
  ASSERT_EQ(jobs.size(), 1u);
  // The job runs on a real second thread, and join makes what it queued visible before posted is
  // read.
  std::thread(jobs[0]).join();
  ASSERT_EQ(posted.size(), 1u);
  // The finished job must only have queued its answer; delivering it from the worker would show up
  // here.
  EXPECT_TRUE(answers.empty());
  posted[0]();
  ASSERT_EQ(answers.size(), 1u);
  const Response& r = answers[0];
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "image/jpeg");  // by its first bytes
  EXPECT_TRUE(r.body.empty());
  ASSERT_TRUE(r.file);
  EXPECT_EQ(r.file_size, big.size());
  EXPECT_EQ(body_of(r), big);
}

// An exact lower-case name decides first, whatever the hardware. Without one, no GPU or a software
// flag of 1 gives wasm, while a flag of 0 or an empty one gives no choice.
TEST(FaceBackend, ForcedByNameElseWasmWhereGlIsSoftware) {
  using O = std::optional<std::string>;
  struct Case {
    O forced, software;
    bool gpu;
    std::optional<std::string_view> want;
  } cases[] = {
      {"wasm", {}, true, "wasm"},
      {"webgl", {}, false, "webgl"},
      {{}, {}, false, "wasm"},
      {{}, "1", true, "wasm"},
      {{}, "0", true, std::nullopt},
      {{}, "", true, std::nullopt},
      {"WASM", {}, true, std::nullopt},
      {"wasm'; alert(1); '", {}, false, "wasm"},
  };
  // WASM in capitals is not a known name, and with a GPU present the result is empty. The last
  // case gets wasm from the missing GPU, not from its text, so no part of that text reaches the
  // script.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forced.value_or("(unset)") + " " + c.software.value_or("(unset)") + (c.gpu ? " gpu" : ""));
    EXPECT_EQ(face_backend(c.forced, c.software, c.gpu), c.want);
  }
  EXPECT_EQ(face_backend_script("wasm", 4), "window.__qxCores = 4; window.__qxFaceBackend = 'wasm';");
  // With no backend chosen the second assignment is left out altogether, so the page does not see
  // an empty name.
  EXPECT_EQ(face_backend_script(std::nullopt, 2), "window.__qxCores = 2;");
  EXPECT_GE(usable_cores(), 1u);
}

TEST(WindowConfig, PageAndOriginComeFromTheConfiguration) {
  EXPECT_EQ(page_url(config::kMainWindow), "quillarix://app/index.html");
  // A changed copy shows that the address follows the configuration and is not a constant.
  config::WindowConfig other = config::kMainWindow;
  other.url = "login.html";
  EXPECT_EQ(page_url(other), "quillarix://app/login.html");
  struct {
    std::string_view uri;
    bool ours;
  } cases[] = {{"quillarix://app/index.html", true}, {"quillarix://app/", true}, {"quillarix://app", false},
               {"quillarix://apple/index.html", false}, {"https://quillarix://app/", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(on_our_origin(c.uri), c.ours) << c.uri;
}

TEST(PlatformOps, EveryGrantedNameIsAPlatformOperationOnce) {
  std::set<std::string_view> seen;
  for (const auto& op : platform_ops()) {
    EXPECT_TRUE(op.name.starts_with(config::kPlatformPrefix)) << op.name;
    // insert reports false in second when the name is already there, which exposes a name listed
    // twice.
    EXPECT_TRUE(seen.insert(op.name).second) << op.name;
    // Comparing addresses means the lookup must return the entry of the table itself, not a copy
    // or an earlier entry of the same name.
    EXPECT_EQ(find_platform_op(op.name), &op);
  }
  // Adding or removing an operation has to change this count too, so the set of granted names does
  // not grow unnoticed.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(find_platform_op("platform.window.setTitle"), nullptr);
  EXPECT_EQ(find_platform_op("platform.app"), nullptr);
}

}  // namespace

namespace {

TEST(CrashWatch, ReloadsOnceThenShowsTheErrorWithinAMinute) {
  using namespace std::chrono_literals;
  // Starting an hour after the clock's zero point keeps the first crash far from a default time
  // value, which could otherwise pass for a recent crash.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  struct Step {
    std::chrono::seconds at;
    AfterCrash want;
  };
  const std::vector<Step> steps = {
      {0s, AfterCrash::reload},       // the first failure
      {30s, AfterCrash::error_page},  // a second within a minute
      {50s, AfterCrash::nothing},     // the error document's own process fails: left as it is
      {200s, AfterCrash::reload},     // a quiet minute later it starts over
      {261s, AfterCrash::reload},     // 61 s after the last one
      {320s, AfterCrash::error_page},
  };
  // One watch goes through the steps in order, since each result depends on the crashes before it.
  // The last step comes 59 s after the one at 261 s, just inside the minute, where 61 s was enough
  // to reload.
  CrashWatch watch;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(watch.on_crash(t0 + s.at), s.want);
  }
}

TEST(CrashWatch, TheErrorDocumentCarriesTheReasonAndNoScript) {
  // The accented reason must come through unchanged inside its paragraph, and the data attribute
  // gives the error document a mark that does not depend on its wording.
  const std::string doc = crash_document("falha do processo da página");
  EXPECT_NE(doc.find("data-qx-error=\"page-ended\""), std::string::npos);
  EXPECT_NE(doc.find("<p class=\"why\">falha do processo da página</p>"), std::string::npos);
  EXPECT_EQ(doc.find("<script"), std::string::npos);
}

}  // namespace
