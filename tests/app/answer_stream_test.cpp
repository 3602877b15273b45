#include "app/answer_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;
using qx::desktop::answer_stream_from_body;
using qx::desktop::answer_stream_from_file;
using qx::desktop::kAnswerBlock;
using qx::desktop::kAnswerPriority;
using qx::desktop::kPaceAhead;
using qx::desktop::kPaceBatch;
using qx::desktop::RoundTrip;

constexpr std::size_t kPiece = 8192;  // what WebKit asks for at a time

// Bytes that differ from one offset to the next, so that a piece out of place shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Stream = std::unique_ptr<GInputStream, Unref>;

// The stream read to its end as WebKit reads it: a piece at a time, each asked for from the
// answer to the one before, on a main loop of the test's own. `between` runs after each piece,
// with what has come so far.
struct Drained {
  std::string bytes;
  int pieces = 0;
  std::size_t largest = 0;  // the largest piece
  GQuark domain = 0;
  int code = 0;  // the GIOErrorEnum of a failure
  bool failed = false;
};

class AnswerStream : public ::testing::Test {
 protected:
  GMainContext* context = nullptr;
  fs::path dir;

  void SetUp() override {
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
    dir = fs::temp_directory_path() / ("qx-answer-stream-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    fs::remove_all(dir);
  }

  std::shared_ptr<const qx::os::File> file_with(const std::string& bytes) {
    const fs::path p = dir / "f.bin";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return std::make_shared<const qx::os::File>(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  }

  Drained drain(GInputStream* stream, const std::function<void(const Drained&)>& between = {}) {
    struct Run {
      Drained d;
      std::string buffer = std::string(kPiece, '\0');
      bool done = false;
      const std::function<void(const Drained&)>* between;
      GInputStream* stream;
      void next() {
        g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_HIGH_IDLE, nullptr, on_read, this);
      }
      static void on_read(GObject* source, GAsyncResult* result, gpointer p) {
        auto& r = *static_cast<Run*>(p);
        GError* error = nullptr;
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        if (n < 0) {
          r.d.failed = true;
          r.d.domain = error->domain;
          r.d.code = error->code;
          g_error_free(error);
        }
        if (n <= 0) {
          r.done = true;
          return;
        }
        r.d.bytes.append(r.buffer.data(), static_cast<std::size_t>(n));
        ++r.d.pieces;
        r.d.largest = std::max(r.d.largest, static_cast<std::size_t>(n));
        if (*r.between) (*r.between)(r.d);
        r.next();
      }
    } run{{}, std::string(kPiece, '\0'), false, &between, stream};
    run.next();
    while (!run.done) g_main_context_iteration(context, TRUE);
    return run.d;
  }
};

TEST_F(AnswerStream, GivesEveryByteInOrderWhateverTheLength) {
  // Around a piece and around a block, where the read ahead changes hands.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, kPiece - 1, kPiece, kPiece + 1, kAnswerBlock - 1,
                              kAnswerBlock, kAnswerBlock + 1, 3 * kAnswerBlock + 12345}) {
    const std::string bytes = pattern(n);
    const Stream from_file(answer_stream_from_file(file_with(bytes), n));
    const Drained f = drain(from_file.get());
    EXPECT_FALSE(f.failed) << n;
    EXPECT_TRUE(f.bytes == bytes) << "file of " << n << " bytes came back as " << f.bytes.size();
    EXPECT_LE(f.largest, kPiece) << n;
    const Stream from_body(answer_stream_from_body(bytes));
    const Drained b = drain(from_body.get());
    EXPECT_FALSE(b.failed) << n;
    EXPECT_TRUE(b.bytes == bytes) << "body of " << n << " bytes came back as " << b.bytes.size();
    EXPECT_LE(b.largest, kPiece) << n;
  }
}

TEST_F(AnswerStream, StopsAtTheSizeItWasGivenOrWhereTheFileEnds) {
  const std::string bytes = pattern(kAnswerBlock + 100);
  // The answer promised fewer bytes than the file holds: no more than promised.
  const Stream shorter(answer_stream_from_file(file_with(bytes), 5000));
  EXPECT_EQ(drain(shorter.get()).bytes, bytes.substr(0, 5000));
  // The file lost its tail after the answer was made: what is there, then the end.
  const auto file = file_with(bytes);
  const Stream longer(answer_stream_from_file(file, bytes.size()));
  ASSERT_EQ(::truncate((dir / "f.bin").c_str(), 3000), 0);
  const Drained d = drain(longer.get());
  EXPECT_FALSE(d.failed);
  EXPECT_EQ(d.bytes, bytes.substr(0, 3000));
}

TEST_F(AnswerStream, AFailingReadFailsTheStream) {
  // A folder opens but cannot be read.
  const auto folder = std::make_shared<const qx::os::File>(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder->is_open());
  const Stream s(answer_stream_from_file(folder, 100000));
  const Drained d = drain(s.get());
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(d.domain, G_IO_ERROR);
  EXPECT_EQ(d.code, G_IO_ERROR_IS_DIRECTORY);
  EXPECT_TRUE(d.bytes.empty());
  // The blocking read says the same.
  GError* error = nullptr;
  char buf[16];
  const Stream again(answer_stream_from_file(folder, 100000));
  EXPECT_EQ(g_input_stream_read(again.get(), buf, sizeof buf, nullptr, &error), -1);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, G_IO_ERROR_IS_DIRECTORY);
  g_error_free(error);
}

TEST_F(AnswerStream, ACancelledReadIsAnsweredAsCancelled) {
  const Stream s(answer_stream_from_file(file_with(pattern(100)), 100));
  GCancellable* cancel = g_cancellable_new();
  g_cancellable_cancel(cancel);
  struct Outcome {
    GError* error = nullptr;
    bool done = false;
  } out;
  char buf[16];
  g_input_stream_read_async(
      s.get(), buf, sizeof buf, G_PRIORITY_DEFAULT, cancel,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto& o = *static_cast<Outcome*>(p);
        EXPECT_EQ(g_input_stream_read_finish(G_INPUT_STREAM(src), res, &o.error), -1);
        o.done = true;
      },
      &out);
  while (!out.done) g_main_context_iteration(context, TRUE);
  ASSERT_NE(out.error, nullptr);
  EXPECT_TRUE(g_error_matches(out.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_error_free(out.error);
  g_object_unref(cancel);
}

TEST_F(AnswerStream, TheWindowDrawsBetweenAnyTwoPieces) {
  // After each piece the window asks for a frame at GDK's redraw priority; the frame must come
  // before the next piece, from a body in memory as from a file.
  ASSERT_GT(kAnswerPriority, G_PRIORITY_HIGH_IDLE + 20);
  const std::string bytes = pattern(2 * kAnswerBlock + 777);
  for (bool from_file : {false, true}) {
    const Stream s(from_file ? answer_stream_from_file(file_with(bytes), bytes.size()) : answer_stream_from_body(bytes));
    int asked = 0, drawn = 0, late = 0;
    const Drained d = drain(s.get(), [&](const Drained&) {
      if (drawn < asked) ++late;
      ++asked;
      GSource* frame = g_idle_source_new();
      g_source_set_priority(frame, G_PRIORITY_HIGH_IDLE + 20);
      g_source_set_callback(
          frame, [](gpointer p) { return ++*static_cast<int*>(p), G_SOURCE_REMOVE; }, &drawn, nullptr);
      g_source_attach(frame, context);
      g_source_unref(frame);
    });
    EXPECT_TRUE(d.bytes == bytes);
    EXPECT_GT(d.pieces, 200);
    EXPECT_EQ(late, 0) << (from_file ? "file" : "body") << ": a piece came before the frame asked for before it";
  }
}

// The page's process as the paced stream sees it: each round trip is answered only once the test's
// loop has nothing else to do, that is once the stream has stopped giving.
struct SlowPage {
  GMainContext* context;
  const std::size_t* received;  // what the reader holds when a round trip is asked
  std::deque<std::pair<std::size_t, std::function<void()>>> pending;
  std::size_t asked = 0;
  std::size_t answered_at = 0;  // what the reader held when the last answered one was asked

  RoundTrip round_trip() {
    return [this](std::function<void()> done) {
      ++asked;
      pending.emplace_back(*received, std::move(done));
      GSource* later = g_idle_source_new();
      g_source_set_priority(later, G_PRIORITY_LOW);
      g_source_set_callback(later, [](gpointer p) { return static_cast<SlowPage*>(p)->answer_one(), G_SOURCE_REMOVE; }, this,
                            nullptr);
      g_source_attach(later, context);
      g_source_unref(later);
    };
  }
  void answer_one() {
    auto [at, done] = std::move(pending.front());
    pending.pop_front();
    answered_at = at;
    done();
  }
};

TEST_F(AnswerStream, APacedStreamRunsOnlyALittleAheadOfThePage) {
  const std::string bytes = pattern(3 * kAnswerBlock + 777);
  for (bool from_file : {false, true}) {
    std::size_t received = 0, furthest_ahead = 0;
    SlowPage page{context, &received, {}, 0, 0};
    const Stream s(from_file ? answer_stream_from_file(file_with(bytes), bytes.size(), page.round_trip())
                             : answer_stream_from_body(bytes, page.round_trip()));
    const Drained d = drain(s.get(), [&](const Drained& so_far) {
      received = so_far.bytes.size();
      furthest_ahead = std::max(furthest_ahead, received - page.answered_at);
    });
    const char* what = from_file ? "file" : "body";
    EXPECT_TRUE(d.bytes == bytes) << what;
    EXPECT_FALSE(d.failed) << what;
    // A round trip after each batch, and never more than the allowance (give or take the piece
    // in hand) past the last one answered.
    EXPECT_EQ(page.asked, bytes.size() / kPaceBatch) << what;
    EXPECT_LE(furthest_ahead, kPaceAhead + kPiece) << what;
    EXPECT_GT(furthest_ahead, kPaceBatch) << what << ": the stream waited for every round trip in turn";
  }
}

TEST_F(AnswerStream, ARoundTripIsAskedOnlyOfAnAnswerLongerThanABatch) {
  int asked = 0;
  // A page that never answers: a short answer does not wait for it.
  const RoundTrip never = [&](std::function<void()>) { ++asked; };
  const std::string shorter = pattern(kPaceBatch - 1);
  const Stream s(answer_stream_from_body(shorter, never));
  EXPECT_TRUE(drain(s.get()).bytes == shorter);
  EXPECT_EQ(asked, 0);
  // A page that is gone answers at once, within the read that asks: the stream goes on.
  const RoundTrip gone = [&](std::function<void()> done) { ++asked, done(); };
  const std::string longer = pattern(5 * kPaceAhead + 3);
  const Stream l(answer_stream_from_file(file_with(longer), longer.size(), gone));
  EXPECT_TRUE(drain(l.get()).bytes == longer);
  EXPECT_EQ(asked, 5 * kPaceAhead / kPaceBatch);
}

}  // namespace
