#include "app/answer_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "app/glib_ref.hpp"

namespace qx::desktop {

namespace {

// Everything here is touched on the thread that reads the stream (the main loop) only; a
// worker sees nothing but its own Block.
struct State {
  std::string body;  // a body in memory, when there is no file
  std::size_t body_at = 0;

  std::shared_ptr<const os::File> file;
  std::uint64_t size = 0;  // what the stream gives at most
  std::uint64_t next = 0;  // where the next block starts in the file
  std::deque<std::string> blocks;  // read ahead, in order; the first from `at` on
  std::size_t at = 0;
  bool reading = false;  // a worker has a block in hand
  int failed = 0;        // errno of a failed block: every later read fails
  bool closed = false;

  // Pacing: bytes handed to WebKit, and that count when the last round trip was asked and
  // when the last one to come back was asked.
  RoundTrip round_trip;  // none: not paced
  std::uint64_t given = 0;
  std::uint64_t asked = 0;
  std::uint64_t taken = 0;

  // A read that came while nothing was buffered, or while the page's process was behind,
  // answered when the block or the round trip arrives.
  GTask* waiting = nullptr;
  void* buffer = nullptr;
  std::size_t count = 0;
};

struct Block {
  std::shared_ptr<const os::File> file;
  std::uint64_t offset = 0;
  std::size_t want = 0;
  std::string bytes;
  int error = 0;
};

}  // namespace

struct QxAnswerStream {
  GInputStream parent;
  State* state;
};
struct QxAnswerStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_FINAL_TYPE(QxAnswerStream, qx_answer_stream, G_TYPE_INPUT_STREAM)

namespace {

State& state_of(gpointer stream) { return *reinterpret_cast<QxAnswerStream*>(stream)->state; }

// Copies what is buffered, up to count bytes.
std::size_t take(State& s, void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  if (!s.file) {
    const std::size_t n = std::min(count, s.body.size() - s.body_at);
    std::memcpy(out, s.body.data() + s.body_at, n);
    s.body_at += n;
    return n;
  }
  std::size_t n = 0;
  while (n < count && !s.blocks.empty()) {
    const std::string& b = s.blocks.front();
    const std::size_t k = std::min(count - n, b.size() - s.at);
    std::memcpy(out + n, b.data() + s.at, k);
    n += k;
    s.at += k;
    if (s.at == b.size()) {
      s.blocks.pop_front();
      s.at = 0;
    }
  }
  return n;
}

bool at_end(const State& s) {
  if (!s.file) return s.body_at == s.body.size();
  return s.blocks.empty() && !s.reading && !s.failed && s.next >= s.size;
}

// Too far ahead of the page's process: a round trip is on its way (one is asked each batch),
// and bytes wait for it.
bool held(const State& s) { return s.round_trip && s.given - s.taken >= kPaceAhead && !at_end(s); }

void set_errno_error(GError** error, int err) {
  g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(err), g_strerror(err));
}

// Answers a read from what is there: bytes, the end or the failure. False when it has to wait
// for the block a worker is reading or for the page's process.
bool answer(State& s, GTask* task, void* buffer, std::size_t count) {
  if (g_task_return_error_if_cancelled(task)) return true;
  if (count > 0 && held(s)) return false;
  const std::size_t n = take(s, buffer, count);
  s.given += n;
  if (n > 0 || count == 0 || at_end(s)) {
    g_task_return_int(task, static_cast<gssize>(n));
    return true;
  }
  if (s.failed) {
    GError* e = nullptr;
    set_errno_error(&e, s.failed);
    g_task_return_error(task, e);
    return true;
  }
  return false;
}

void read_block(GTask* task, gpointer, gpointer data, GCancellable*) {
  Block& b = *static_cast<Block*>(data);
  b.bytes.resize_and_overwrite(b.want, [&](char* p, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(b.file->get(), p + got, want - got, static_cast<off_t>(b.offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) b.error = errno;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  });
  g_task_return_boolean(task, TRUE);
}

void serve_waiting(State& s) {
  GTask* task = s.waiting;
  if (!task || !answer(s, task, s.buffer, s.count)) return;
  s.waiting = nullptr;
  g_object_unref(task);
}

// Asked as a read comes, when WebKit has passed on every piece given before.
void pace(GInputStream* stream) {
  State& s = state_of(stream);
  if (!s.round_trip || s.given - s.asked < kPaceBatch) return;
  s.asked = s.given;
  s.round_trip([self = GRef<GInputStream>::retain(stream), at = s.given] {
    State& s = state_of(self.get());
    s.taken = std::max(s.taken, at);
    serve_waiting(s);
  });
}

void read_ahead(GInputStream* stream);

void block_read(GObject* source, GAsyncResult* result, gpointer) {
  State& s = state_of(source);
  Block& b = *static_cast<Block*>(g_task_get_task_data(G_TASK(result)));
  s.reading = false;
  s.next = b.offset + b.bytes.size();
  if (b.error) {
    s.failed = b.error;
  } else if (b.bytes.size() < b.want) {
    s.size = s.next;  // the file is shorter than it was: it ends here
  }
  if (!b.bytes.empty() && !s.closed) s.blocks.push_back(std::move(b.bytes));
  serve_waiting(s);
  read_ahead(G_INPUT_STREAM(source));
}

// Keeps a block in hand beside the one being given out, so that the next piece is there when
// it is asked for.
void read_ahead(GInputStream* stream) {
  State& s = state_of(stream);
  if (!s.file || s.closed || s.reading || s.failed || s.next >= s.size || s.blocks.size() >= 2) return;
  s.reading = true;
  auto* block = new Block{s.file, s.next, static_cast<std::size_t>(std::min<std::uint64_t>(kAnswerBlock, s.size - s.next)), {}, 0};
  GTask* task = g_task_new(stream, nullptr, block_read, nullptr);
  g_task_set_priority(task, kAnswerPriority);
  g_task_set_task_data(task, block, [](gpointer p) { delete static_cast<Block*>(p); });
  g_task_run_in_thread(task, read_block);
  g_object_unref(task);
}

void read_async(GInputStream* stream, void* buffer, gsize count, int /*io_priority*/, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data) {
  State& s = state_of(stream);
  pace(stream);
  // The asked priority is ignored on purpose: see kAnswerPriority.
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, kAnswerPriority);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(read_async));
  if (answer(s, task, buffer, count)) {
    g_object_unref(task);
  } else {
    s.waiting = task;
    s.buffer = buffer;
    s.count = count;
  }
  read_ahead(stream);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// The blocking read, for callers outside the main loop's streaming: what is buffered, else the
// file read here.
gssize read_now(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  State& s = state_of(stream);
  if (const std::size_t n = take(s, buffer, count); n > 0 || !s.file) return static_cast<gssize>(n);
  if (s.reading) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PENDING, "a read ahead is in progress");
    return -1;
  }
  if (s.failed) {
    set_errno_error(error, s.failed);
    return -1;
  }
  const std::uint64_t left = s.size > s.next ? s.size - s.next : 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
  ssize_t n = 0;
  do n = want ? ::pread(s.file->get(), buffer, want, static_cast<off_t>(s.next)) : 0;
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    s.failed = errno;
    set_errno_error(error, s.failed);
    return -1;
  }
  s.next += static_cast<std::uint64_t>(n);
  if (n == 0) s.size = s.next;
  return n;
}

gboolean close_now(GInputStream* stream, GCancellable*, GError**) {
  State& s = state_of(stream);
  s.closed = true;
  s.blocks.clear();
  s.body = {};
  return TRUE;
}

// Closed where it is read, never on a worker, since the state is the reading thread's alone.
void close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, kAnswerPriority);
  close_now(stream, nullptr, nullptr);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

gboolean close_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_boolean(G_TASK(result), error);
}

}  // namespace

static void qx_answer_stream_init(QxAnswerStream* self) { self->state = new State; }

static void qx_answer_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<QxAnswerStream*>(object);
  // A read still waiting holds the stream, so none is left here.
  delete self->state;
  G_OBJECT_CLASS(qx_answer_stream_parent_class)->finalize(object);
}

static void qx_answer_stream_class_init(QxAnswerStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = qx_answer_stream_finalize;
  auto* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = read_now;
  in->read_async = read_async;
  in->read_finish = read_finish;
  in->close_fn = close_now;
  in->close_async = close_async;
  in->close_finish = close_finish;
}

GInputStream* answer_stream_from_body(std::string body, RoundTrip round_trip) {
  auto* stream = static_cast<GInputStream*>(g_object_new(qx_answer_stream_get_type(), nullptr));
  State& s = state_of(stream);
  s.body = std::move(body);
  s.round_trip = std::move(round_trip);
  return stream;
}

GInputStream* answer_stream_from_file(std::shared_ptr<const os::File> file, std::uint64_t size, RoundTrip round_trip) {
  auto* stream = static_cast<GInputStream*>(g_object_new(qx_answer_stream_get_type(), nullptr));
  State& s = state_of(stream);
  s.file = std::move(file);
  s.size = size;
  s.round_trip = std::move(round_trip);
  return stream;
}

}  // namespace qx::desktop
