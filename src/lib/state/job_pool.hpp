#pragma once
// The pool that runs one job per background command. Threads are made on demand up to a
// limit and leave after an idle spell; jobs beyond the limit wait in order. The data-parallel
// work inside a job runs on oneTBB, not here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qx {

class JobPool {
 public:
  explicit JobPool(std::size_t max_threads = 64, std::chrono::milliseconds idle = std::chrono::seconds(10));
  // Threads keep the shared queue alive, so a pool may go away with jobs still running.
  ~JobPool();
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;

  void submit(std::function<void()> job);
  [[nodiscard]] std::size_t threads() const;

 struct Shared;  // the queue, shared with the threads

 private:
  std::shared_ptr<Shared> s_;
};

// Runs its closures one after another, in the order they were pushed, on a pool's threads; a
// thread is held only while closures are waiting. push never waits for a closure to run.
class SerialLane {
 public:
  SerialLane();
  void push(JobPool& pool, std::function<void()> fn);

  struct Shared;  // the queue, shared with the draining job

 private:
  std::shared_ptr<Shared> s_;
};

// The process-wide pool; never torn down (the process leaves with _exit).
[[nodiscard]] JobPool& process_job_pool();

// The next job number, from 1.
[[nodiscard]] std::uint64_t next_task_number();

// The text of a job that ended abnormally: task {n} panicked with message "{quoted}",
// or task {n} panicked when there is no message.
[[nodiscard]] std::string panic_text(std::uint64_t task, const std::string* message);

}  // namespace qx
