/*
 * Runs queued closures on detached threads, and builds ordered lanes on top of them. A submitted
 * job goes to an idle thread, to a new one, or waits in the queue for a busy one. A lane keeps its
 * own queue and occupies the pool with a single draining job. Threads and draining jobs share
 * ownership of the state they use, so it outlives the pool or lane object.
 */
#include "lib/state/job_pool.hpp"

#include "records/text.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace qx {

struct JobPool::Shared {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::size_t max_threads = 64;
  std::chrono::milliseconds idle{10000};
  std::size_t threads = 0;
  std::size_t waiting = 0;  // idle threads blocked on cv
};

namespace {

void worker(std::shared_ptr<JobPool::Shared> s) {
  std::unique_lock lock(s->m);
  for (;;) {
    if (s->queue.empty()) {
      ++s->waiting;
      const bool got = s->cv.wait_for(lock, s->idle, [&] { return !s->queue.empty(); });
      --s->waiting;
      // False only when the queue is still empty at the timeout, checked under the lock, so a
      // leaving thread strands no job.
      if (!got) {
        --s->threads;
        return;
      }
    }
    auto job = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    // Jobs catch their own faults (run_background); a stray throw must not end the thread's loop.
    try {
      job();
    } catch (...) {
    }
    // Destroys the captures while unlocked: a destructor among them that submits would otherwise
    // deadlock on this mutex.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace

JobPool::JobPool(std::size_t max_threads, std::chrono::milliseconds idle) : s_(std::make_shared<Shared>()) {
  // A limit of 0 would leave every job queued with no thread to run it.
  s_->max_threads = max_threads == 0 ? 1 : max_threads;
  s_->idle = idle;
}

JobPool::~JobPool() = default;

void JobPool::submit(std::function<void()> job) {
  std::unique_lock lock(s_->m);
  s_->queue.push_back(std::move(job));
  // A notified thread counts as waiting until it retakes the lock, so the queue length matters:
  // with one waiting and two jobs queued, a second thread is started.
  if (s_->waiting >= s_->queue.size() || s_->threads >= s_->max_threads) {
    lock.unlock();
    s_->cv.notify_one();
    return;
  }
  // Counted before the thread exists, so concurrent submits cannot pass the limit together.
  ++s_->threads;
  lock.unlock();
  try {
    std::thread(worker, s_).detach();
  } catch (...) {
    // No new thread: the job waits for one of the running ones, or for the next submit.
    std::lock_guard relock(s_->m);
    --s_->threads;
  }
}

std::size_t JobPool::threads() const {
  std::lock_guard lock(s_->m);
  return s_->threads;
}

struct SerialLane::Shared {
  std::mutex m;
  std::deque<std::function<void()>> queue;
  bool draining = false;
};

SerialLane::SerialLane() : s_(std::make_shared<Shared>()) {}

void SerialLane::push(JobPool& pool, std::function<void()> fn) {
  {
    std::lock_guard lock(s_->m);
    s_->queue.push_back(std::move(fn));
    if (s_->draining) return;
    s_->draining = true;
  }
  pool.submit([s = s_] {
    std::unique_lock lock(s->m);
    while (!s->queue.empty()) {
      auto next = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      try {
        next();
      } catch (...) {
      }
      next = nullptr;
      lock.lock();
    }
    // Cleared under the same lock that found the queue empty: a later push sees false and submits
    // a new drain, and an earlier one was already taken by the loop.
    s->draining = false;
  });
}

JobPool& process_job_pool() {
  static JobPool* pool = new JobPool();
  return *pool;
}

std::uint64_t next_task_number() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1) + 1;
}

std::string panic_text(std::uint64_t task, const std::string* message) {
  std::string out = "task " + std::to_string(task) + " panicked";
  if (message) out += " with message " + quote_escaped(*message);
  return out;
}

}  // namespace qx
