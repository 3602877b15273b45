// The reply channel, the job pool and the background runner.
#include <gtest/gtest.h>

#include "records/text.hpp"

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <future>
#include <latch>
#include <regex>
#include <stdexcept>
#include <thread>

#include "lib/commands/dispatch.hpp"
#include "lib/state/job_pool.hpp"
#include "records/json.hpp"
#include "store/store.hpp"
#include "shell_fixture.hpp"

using namespace qx;
using qxtest::request;

TEST(Reply, FirstAnswerOnlyEvenUnderRacingSenders) {
  std::atomic<int> delivered{0};
  // The callback counts deliveries, while accepted below counts the senders that were told their
  // answer went through. Both must be 1: a second delivery would answer a request twice, and a
  // second true would mislead the sender.
  Reply reply([&](Answer) { ++delivered; });
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (reply.json(std::to_string(i))) ++accepted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_EQ(accepted.load(), 1);
  // A different kind of answer is refused as well once one has been given.
  EXPECT_FALSE(reply.failure("late"));
  EXPECT_TRUE(reply.answered());
}

TEST(JobPool, ExtraJobsWaitForAThreadAndIdleThreadsLeave) {
  // Two threads for six jobs, so at least four jobs have to wait for a thread to come free.
  JobPool pool(2, std::chrono::milliseconds(20));
  constexpr int kJobs = 6;
  std::atomic<int> running{0}, peak{0}, done{0};
  std::latch all_done(kJobs);
  for (int i = 0; i < kJobs; ++i)
    pool.submit([&] {
      const int now = ++running;
      int p = peak.load();
      // Raises peak to now unless another job has already stored a higher value. A failed exchange
      // reloads p, so the loop compares again: if this job saw 1 and another stored 2 meanwhile,
      // the loop ends and leaves the 2.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // Holds the job open long enough for others to overlap with it; with instant jobs a pool
      // running too many at once could go unnoticed.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      ++done;
      all_done.count_down();
    });
  // Each job raises done before it counts the latch down, so done is exactly 6 when this returns.
  all_done.wait();
  EXPECT_EQ(done.load(), kJobs);
  EXPECT_LE(peak.load(), 2);
  // Threads leave some time after the last job, not together with it, so this polls for up to 500
  // times 10 ms, about 5 s, before the count is checked.
  for (int i = 0; i < 500 && pool.threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(PanicText, QuotesTheMessage) {
  const std::string m = "boom \"q\" \\";
  // Quotes and backslashes inside the message are escaped, so the single backslash at its end
  // comes out as two, followed by the closing quote.
  EXPECT_EQ(panic_text(7, &m), "task 7 panicked with message \"boom \\\"q\\\" \\\\\"");
  EXPECT_EQ(panic_text(12, nullptr), "task 12 panicked");
  // Newline and tab have short escapes; a control character without one is written as its
  // hexadecimal code in braces.
  EXPECT_EQ(quote_escaped("a\nb\tc\x01"), "\"a\\nb\\tc\\u{1}\"");
}

namespace {

// Bodies that end abnormally while they hold the lock.
Result<std::string> throw_std(const CommandContext& ctx) {
  // The guard gives the lock back only as the exception unwinds the stack, which is what the test
  // of abnormal ends checks afterwards.
  std::lock_guard lock(ctx.app.state->store_lock);
  throw std::runtime_error("boom \"q\" \\");
}
Result<std::string> throw_other(const CommandContext& ctx) {
  std::lock_guard lock(ctx.app.state->store_lock);
  // An int is not a std::exception and has no message, so the answer can carry only the task
  // number.
  throw 42;
}
Result<std::string> chain_error(const CommandContext&) {
  // The context is put in front of the cause, giving a chain of two texts that the runner may send
  // whole or cut to the first.
  return fail(make_error("os text").context("álbum não encontrado"));
}

}  // namespace

TEST(Runner, AbnormalEndsAnswerTheTaskTextAndFreeTheLock) {
  qxtest::ShellFixture f;
  const std::string id = f.save_album({"aaaaaaaaaaaaaaaa"});
  JobPool pool(4);
  struct Case {
    CommandBody body;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {throw_std, R"(task (\d+) panicked with message "boom \\"q\\" \\\\")"},
      {throw_other, R"(task (\d+) panicked)"},
  };
  std::uint64_t last = 0;
  for (const auto& c : cases) {
    std::optional<Answer> out;
    Request req = request("x", Value(ValueObject{}), out);
    // The body runs on a pool thread, but its answer is posted to the test's queue, so out stays
    // empty until run_one runs the posted closure on this thread.
    run_job(pool, f.app, req, c.body, true);
    while (!out) ASSERT_TRUE(f.main->run_one());
    ASSERT_EQ(out->kind, Answer::Kind::failure);
    std::smatch m;
    // regex_match must cover the whole body, so extra text before or after fails. The match refers
    // into out->body, which has to stay unchanged until m[1] has been read.
    ASSERT_TRUE(std::regex_match(out->body, m, std::regex(c.pattern))) << out->body;
    const std::uint64_t n = std::stoull(m[1]);
    EXPECT_GT(n, last);  // every job has its own number
    last = n;
    // The lock is free and the next taker proceeds.
    ASSERT_TRUE(f.app.state->store_lock.try_lock());
    // try_lock took the lock for this thread, so it has to be released before get_album is sent,
    // which needs it.
    f.app.state->store_lock.unlock();
    std::optional<Answer> got;
    Request get = request("get_album", Value(ValueObject{{"id", Value(id)}}), got);
    ASSERT_TRUE(invoke_handler(f.app, get));
    while (!got) ASSERT_TRUE(f.main->run_one());
    ASSERT_EQ(got->kind, Answer::Kind::json) << got->body;
  }
}

TEST(Runner, AlbumAnswersArePackedOnlyForARequestThatAcceptsThem) {
  // On the main thread, and as the job that waits for store_lock when it is taken.
  qxtest::ShellFixture f;
  const std::string id = f.save_album({"aaaaaaaaaaaaaaaa"});
  // All four combinations run: the lock free or taken, and the request with or without
  // packed_album. The form of the answer must depend on the second alone.
  for (const bool locked : {false, true}) {
    for (const bool packed : {false, true}) {
      // Another thread holds the lock while the request comes in.
      std::latch held(1), done(1);
      std::thread holder;
      if (locked) {
        holder = std::thread([&] {
          std::lock_guard lock(f.app.state->store_lock);
          held.count_down();
          done.wait();
        });
        // Without this wait the request could arrive before the holder has the lock, and the
        // locked pass would test the free path.
        held.wait();
      }
      std::optional<Answer> got;
      Request get = request("get_album", Value(ValueObject{{"id", Value(id)}}), got);
      get.packed_album = packed;
      ASSERT_TRUE(invoke_handler(f.app, get));
      // The holder is let go only after invoke_handler has returned, so the request was taken in
      // with the lock still held. In a pass without a holder nobody waits on this latch.
      done.count_down();
      if (holder.joinable()) holder.join();
      while (!got) ASSERT_TRUE(f.main->run_one());
      ASSERT_EQ(got->kind, packed ? Answer::Kind::bytes : Answer::Kind::json) << got->body;
      EXPECT_TRUE(got->body.starts_with(packed ? "QXA1" : "{\"id\":")) << (locked ? "as a job" : "on main");
    }
  }
}

TEST(Runner, ErrorChainStylePerCommand) {
  qxtest::ShellFixture f;
  JobPool pool(2);
  for (bool whole : {true, false}) {
    std::optional<Answer> out;
    Request req = request("x", Value(ValueObject{}), out);
    run_job(pool, f.app, req, chain_error, whole);
    while (!out) ASSERT_TRUE(f.main->run_one());
    // The last argument of run_job picks the style: true joins the chain with ": ", false sends
    // only the outermost text and drops the cause.
    EXPECT_EQ(out->body, whole ? "álbum não encontrado: os text" : "álbum não encontrado");
  }
}

TEST(Runner, EveryBodyWithoutTheSharedStateAnswersOneText) {
  // Before setup_app registers the state: a body that needs it answers, on the main thread or
  // as a job, instead of reaching through a null pointer.
  auto main = std::make_shared<qxtest::TestMain>();
  JobPool pool(2);
  // The state is left null on purpose, while the queue and the pool are set, so an answer can
  // still be delivered by either route.
  App app;
  app.main = main;
  app.jobs = &pool;
  const std::string id = "\"id\":\"aaaaaaaaaaaaaaaa\"";
  // Every command gets a full set of arguments, so the failure must come from the absent state and
  // not from an argument that could not be read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"list_albums", "{}"},
      {"get_album", "{" + id + "}"},
      {"set_cull", "{" + id + ",\"cull\":null}"},
      {"list_presets", "{}"},
      {"read_cached", "{\"path\":\"/tmp\"}"},
      {"session_load", "{}"},
      {"open_folder", "{\"path\":\"/tmp\"}"},
      {"update_photos", "{" + id + ",\"patches\":[]}"},
      {"save_mask", "{" + id + ",\"photoId\":\"bbbbbbbbbbbbbbbb\",\"png\":[]}"},
      {"auto_edit", "{" + id + ",\"photoIds\":[]}"},
      {"analyze_album", "{" + id + ",\"force\":false}"},
      {"export_album", "{" + id + ",\"options\":{\"dest\":\"/tmp\",\"photoIds\":[],\"target\":\"jpeg\","
                       "\"copyFiles\":false,\"writeXmp\":false,\"includeDevelop\":false,\"includeCrop\":false,"
                       "\"includePairs\":false,\"xmpBesideOriginals\":false,\"renderFormat\":\"jpeg\","
                       "\"quality\":90,\"naming\":\"original\",\"prefix\":\"\",\"marks\":[]}}"},
  };
  for (const auto& [name, args] : cases) {
    std::optional<Answer> out;
    Request req = request(name, *parse_value(args), out);
    // True means only that the name is known and an answer will follow; that answer is the failure
    // checked below.
    ASSERT_TRUE(invoke_handler(app, req)) << name;
    while (!out) ASSERT_TRUE(main->run_one()) << name;
    EXPECT_EQ(out->kind, Answer::Kind::failure) << name;
    EXPECT_EQ(out->body, "estado do aplicativo ausente") << name;
  }
}

TEST(Runner, WorkersAnswerWithoutWaitingForABlockedMainThread) {
  // Main holds store_lock (a synchronous holder waiting) and drains nothing; a job that needs
  // no lock still finishes and leaves its answer queued for main.
  qxtest::ShellFixture f;
  JobPool pool(2);
  std::atomic<bool> finished{false};
  // The lambda further down captures nothing, so it reaches the local atomic through a static
  // pointer, which needs no capture. The pointer is set anew on each run because finished lives
  // only as long as the test body.
  static std::atomic<bool>* flag;
  flag = &finished;
  std::optional<Answer> out;
  {
    std::lock_guard hold(f.app.state->store_lock);
    Request req = request("x", Value(ValueObject{}), out);
    run_job(pool, f.app, req, [](const CommandContext&) -> Result<std::string> {
      *flag = true;
      return std::string("1");
    }, true);
    // Watches the queue under its own mutex without taking anything out, which proves that the
    // worker posted while this thread still held store_lock. The block must end before run_one is
    // called, as that locks the same mutex and would deadlock.
    std::unique_lock l(f.main->m);
    ASSERT_TRUE(f.main->cv.wait_for(l, std::chrono::seconds(30), [&] { return !f.main->q.empty(); }));
  }
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(out.has_value());  // answered only on the main thread
  ASSERT_TRUE(f.main->run_one());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->body, "1");
}

TEST(Runner, ManyConcurrentRequestsAreEachAnsweredOnce) {
  qxtest::ShellFixture f;
  const std::string id = f.save_album({"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"});
  JobPool pool(8);
  f.app.jobs = &pool;
  constexpr int kRequests = 40;
  std::vector<int> answers(kRequests, 0);
  std::vector<std::string> bodies(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    // Background scans of a missing folder and album loads race for the lock.
    Value args = i % 2 ? Value(ValueObject{{"path", Value((f.dir.path / "none").string())}})
                       : Value(ValueObject{{"id", Value(id)}, {"options", Value(ValueObject{})}});
    // i is captured by value because the loop goes on changing it. The counters are plain ints:
    // the replies run inside run_one on this thread, so the workers do not touch them.
    Request req{i % 2 ? "open_folder" : "export_album", std::move(args), Reply([&, i](Answer a) {
                  ++answers[i];
                  bodies[i] = a.body;
                })};
    ASSERT_TRUE(invoke_handler(f.app, req));
  }
  // One closure is expected per request, 40 in all. Together with the empty queue checked at the
  // end, this shows that nothing was lost and nothing was posted twice.
  for (int n = 0; n < kRequests; ++n) ASSERT_TRUE(f.main->run_one());
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(answers[i], 1);
    // Odd requests scan a folder that does not exist, and even ones fail on their empty options
    // object. The two texts differ, so an answer that reached the wrong request would show.
    if (i % 2) EXPECT_EQ(bodies[i], "pasta inválida");
    else EXPECT_TRUE(bodies[i].starts_with("invalid args `options` for command `export_album`")) << bodies[i];
  }
  EXPECT_EQ(f.main->queued(), 0u);
}

TEST(Dispatcher, UnknownNamesAreLeftUnansweredAndBytesPayloadsNamed) {
  qxtest::ShellFixture f;
  std::optional<Answer> out;
  Request unknown = request("list_albums\n", Value(ValueObject{}), out);
  // Names are compared exactly, so the trailing newline makes this one unknown. The reply stays
  // unused, which leaves the caller to answer with the text of command_not_found.
  EXPECT_FALSE(invoke_handler(f.app, unknown));
  EXPECT_FALSE(unknown.reply.answered());
  EXPECT_EQ(command_not_found("list_albums\n"), "Command list_albums\n not found");

  // With a bytes payload there are no named arguments to look up, so the error names the first key
  // the command asks for.
  Request bytes = request("get_album", RawBytes{"\x01\x02"}, out);
  ASSERT_TRUE(invoke_handler(f.app, bytes));
  while (!out) ASSERT_TRUE(f.main->run_one());
  EXPECT_EQ(out->body,
            "invalid args `id` for command `get_album`: command get_album expected a value for key id but the "
            "IPC call used a bytes payload");
  // The total is fixed here, so a command added or removed has to change this number as well.
  EXPECT_EQ(command_names().size(), 23u);
}

// While a scan (or another process on the same data folder) holds store_lock, the commands
// that need it leave the main thread at once and give their usual answers once it is free.
TEST(Runner, LockedCommandsNeverWaitOnTheMainThread) {
  qxtest::ShellFixture f;
  const std::string id = f.save_album({"aaaaaaaaaaaaaaaa"});
  JobPool pool(4);
  f.app.jobs = &pool;
  // Takes the extra members by value, adds the album id that each command here needs, and moves
  // the result into a Value.
  auto args = [&](ValueObject more) {
    more.emplace("id", Value(id));
    return Value(std::move(more));
  };
  struct Case {
    const char* command;
    Value args;
    bool other_process;  // the holder is another lock on the same folder
    std::string want;    // the JSON answer, or "album" for the album's own id at its start
  };
  // The cases share one album and run in order, so the changes of the last three are still there
  // for the final read. The name goes in with spaces around it and is expected back trimmed.
  const std::vector<Case> cases = {
      {"get_album", args({}), false, "album"},
      {"get_album", args({}), true, "album"},
      {"rename_album", args({{"name", Value(" Casamento ")}}), false, "null"},
      {"set_cull", args({{"cull", Value(ValueObject{{"mode", Value("auto")}})}}), true, "null"},
      {"add_analysis_time", args({{"ms", Value(std::uint64_t(5))}}), false, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.other_process ? " (other process)" : ""));
    std::latch held(1);
    std::promise<void> go;
    std::atomic<bool> released{false};
    std::thread holder([&, fut = go.get_future()] {
      StoreLock other(f.app.state->store);
      // A second StoreLock on the same store stands in for another process. Only the chosen one is
      // locked; in those passes the application's own lock object is free and the wait comes from
      // the folder.
      StoreLock& lock = c.other_process ? other : f.app.state->store_lock;
      std::lock_guard hold(lock);
      held.count_down();
      // Bounded, so a main thread that does wait is seen failing rather than hanging.
      (void)fut.wait_for(std::chrono::seconds(10));
      // Set while the lock is still held. If invoke_handler waited for the lock, it could return
      // only after the 10 s bound had passed and this was true, which the check after the call
      // reports as a failure.
      released = true;
    });
    held.wait();
    std::optional<Answer> out;
    Request req = request(c.command, c.args, out);
    ASSERT_TRUE(invoke_handler(f.app, req));
    EXPECT_FALSE(released.load()) << "the main thread waited for the lock";
    // Nothing has been drained from the queue and the lock is still taken, so an answer at this
    // point would have been given without the lock.
    EXPECT_FALSE(out.has_value());
    // Ends the holder's wait early. The join then makes sure the lock is released before the
    // answer is waited for.
    go.set_value();
    holder.join();
    while (!out) ASSERT_TRUE(f.main->run_one());
    ASSERT_EQ(out->kind, Answer::Kind::json) << out->body;
    if (c.want == "album")
      EXPECT_TRUE(out->body.starts_with("{\"id\":\"" + id + "\"")) << out->body;
    else
      EXPECT_EQ(out->body, c.want);
  }
  // With the lock free the answer has every change in.
  std::optional<Answer> got;
  Request get = request("get_album", args({}), got);
  ASSERT_TRUE(invoke_handler(f.app, get));
  while (!got) ASSERT_TRUE(f.main->run_one());
  ASSERT_EQ(got->kind, Answer::Kind::json);
  // Reads back what the three writes left: the trimmed name, the 5 ms added to the analysis time,
  // and the cull object as it was sent.
  auto album = parse_value(got->body);
  ASSERT_TRUE(album.has_value());
  EXPECT_EQ(*album->find("name"), Value("Casamento"));
  EXPECT_EQ(*album->find("analysisMs"), Value(std::uint64_t(5)));
  EXPECT_EQ(write_value_json(*album->find("cull")), R"({"mode":"auto"})");
}

namespace {

// Sends one request and leaves its answer to the main-thread queue.
void send(App& app, std::deque<std::optional<Answer>>& out, const std::string& cmd, const std::string& args) {
  auto v = parse_value(args);
  ASSERT_TRUE(v) << args;
  // The reply keeps a reference to the new element until it is answered. A deque leaves its
  // elements in place when it grows at the end; a vector could move them and leave earlier replies
  // pointing at freed memory.
  Request req = request(cmd, std::move(*v), out.emplace_back());
  ASSERT_TRUE(invoke_handler(app, req)) << cmd;
}

}  // namespace

// The page sends writes and reads without waiting in between (leaving an album, a reload after a
// crash): every read answers with all the writes sent before it, whether store_lock was free or
// held by another holder while they came in.
TEST(Dispatcher, ReadsSeeEveryWriteSentBeforeThem) {
  qxtest::ShellFixture f;
  const std::string id = f.save_album({"aaaaaaaaaaaaaaaa"});
  const std::string key = "\"id\":\"" + id + "\"";
  JobPool pool(8);
  f.app.jobs = &pool;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    // Even rounds send the writes with the lock free, odd rounds while another thread holds it, so
    // both routes of a write are tried in turn on the same album.
    const bool held = round % 2 == 1;
    std::latch locked(1);
    std::promise<void> go;
    std::thread holder;
    if (held) {
      holder = std::thread([&, fut = go.get_future()] {
        std::lock_guard hold(f.app.state->store_lock);
        locked.count_down();
        (void)fut.wait_for(std::chrono::seconds(10));
      });
      locked.wait();
    }
    std::deque<std::optional<Answer>> out;
    const std::string name = "round " + std::to_string(round);
    // Runs from 1 to 5 and differs from the round before (round 4 gives 5, round 5 gives 1), so a
    // read that missed this round's write shows the old number.
    const int rating = round % 5 + 1;
    send(f.app, out, "set_cull", "{" + key + ",\"cull\":{\"round\":" + std::to_string(round) + "}}");
    send(f.app, out, "rename_album", "{" + key + ",\"name\":\"" + name + "\"}");
    send(f.app, out, "update_photos",
         "{" + key + ",\"patches\":[{\"id\":\"aaaaaaaaaaaaaaaa\",\"user\":{\"rating\":" + std::to_string(rating) + "}}]}");
    // Even rounds store one preset that carries the round's name and odd rounds store an empty
    // list, so the name may appear in the list of presets only in even rounds.
    send(f.app, out, "save_presets", round % 2 ? "{\"presets\":[]}" : "{\"presets\":[{\"id\":\"p\",\"name\":\"" + name + "\",\"edit\":{}}]}");
    if (held) {
      // The lock is freed before the reads are sent, and no answer has been drained yet. In a held
      // round the writes may still be unfinished on the pool, so the reads have to be ordered
      // behind them.
      go.set_value();
      holder.join();
    }
    send(f.app, out, "get_album", "{" + key + "}");
    send(f.app, out, "list_albums", "{}");
    send(f.app, out, "list_presets", "{}");
    for (auto& a : out)
      while (!a) ASSERT_TRUE(f.main->run_one());
    // Answers sit in the order of sending: 0 to 3 are the writes, 4 is the album, 5 the list of
    // albums and 6 the presets. A failed write is reported here, before it could pass for a read
    // that came too early.
    for (std::size_t i = 0; i < 4; ++i) ASSERT_NE(out[i]->kind, Answer::Kind::failure) << i << ": " << out[i]->body;
    auto album = parse_value(out[4]->body);
    ASSERT_TRUE(album) << out[4]->body;
    EXPECT_EQ(*album->find("name"), Value(name));
    EXPECT_EQ(write_value_json(*album->find("cull")), "{\"round\":" + std::to_string(round) + "}");
    EXPECT_NE(out[4]->body.find("\"rating\":" + std::to_string(rating)), std::string::npos) << out[4]->body;
    EXPECT_NE(out[5]->body.find("\"name\":\"" + name + "\""), std::string::npos) << out[5]->body;
    EXPECT_EQ(out[6]->body.find(name) != std::string::npos, round % 2 == 0) << out[6]->body;
  }
}

// A FIFO (or a folder) under a store file's name is refused at once: the album commands answer
// as for an unreadable file instead of waiting for a writer that never comes.
TEST(Dispatcher, StoreFilesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  qxtest::ShellFixture f;
  const std::string id = f.save_album({"aaaaaaaaaaaaaaaa"});
  const auto& root = f.app.state->store.root;
  const std::string fifo_id = "0123456789abcdef";
  // Asserted because a FIFO that was not made would leave the case testing a file that is simply
  // absent.
  ASSERT_EQ(::mkfifo(album_path(root, fifo_id).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / "presets.json").c_str(), 0600), 0);
  std::filesystem::create_directory(album_path(root, "fedcba9876543210"));
  ASSERT_EQ(::mkfifo((f.app.state->store.cache / "x.jpg").c_str(), 0600), 0);
  JobPool pool(4);
  f.app.jobs = &pool;
  struct Case {
    std::string cmd, args;
    Answer::Kind kind;
    std::string answer;  // a prefix of it
  };
  // The lists pass over what they cannot read and still succeed: one album, and no presets at all.
  // Commands that name the bad file fail, set_cull included, though it is there to write.
  const std::vector<Case> cases = {
      {"get_album", "{\"id\":\"" + fifo_id + "\"}", Answer::Kind::failure, "álbum não encontrado"},
      {"get_album", "{\"id\":\"fedcba9876543210\"}", Answer::Kind::failure, "álbum não encontrado"},
      {"set_cull", "{\"id\":\"" + fifo_id + "\",\"cull\":null}", Answer::Kind::failure, "álbum não encontrado"},
      {"list_albums", "{}", Answer::Kind::json, "[{\"id\":\"" + id + "\""},
      {"list_presets", "{}", Answer::Kind::json, "[]"},
      {"read_cached", "{\"path\":\"" + (f.app.state->store.cache / "x.jpg").string() + "\"}", Answer::Kind::failure,
       "Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args);
    // Fresh for each case, so out[0] is always the answer to the request just sent.
    std::deque<std::optional<Answer>> out;
    send(f.app, out, c.cmd, c.args);
    // A hang shows as run_one's bound running out.
    while (!out[0]) ASSERT_TRUE(f.main->run_one());
    EXPECT_EQ(out[0]->kind, c.kind);
    EXPECT_TRUE(out[0]->body.starts_with(c.answer)) << out[0]->body;
  }
  // list_albums lists only the one real document.
  std::deque<std::optional<Answer>> out;
  send(f.app, out, "list_albums", "{}");
  while (!out[0]) ASSERT_TRUE(f.main->run_one());
  // The table compares only the start of the answer, where the real album stands; this searches
  // the whole body, so a FIFO listed after it would be found too.
  EXPECT_EQ(out[0]->body.find(fifo_id), std::string::npos);
}
