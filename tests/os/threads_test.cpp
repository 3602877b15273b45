/*
 * Checks that make_threads_ordinary() moves real-time threads of the process back to SCHED_OTHER,
 * leaves the others as they are and returns how many it changed. The expected counts are 0 before
 * any thread is real-time, 3 after the test has raised three parked threads, and 0 again once they
 * have been moved. Where the system forbids raising a thread, the test is skipped.
 */
#include "os/threads.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

// A thread that waits until it is let go, under the policy it is given.
class Parked {
 public:
  Parked() : thread_([this] {
      tid_.set_value(::gettid());
      while (!go_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }) {
    tid = tid_.get_future().get();
  }
  // A failed ASSERT or a skip also comes through here, so no thread stays parked.
  ~Parked() {
    go_ = true;
    thread_.join();
  }
  pid_t tid = 0;

 private:
  std::promise<pid_t> tid_;
  std::atomic<bool> go_{false};
  // Declared last so that the promise and the flag exist before the thread starts using them.
  std::thread thread_;
};

TEST(Threads, RealTimeThreadsAreMadeOrdinaryAndTheOthersLeftAlone) {
  auto ordinary = qx::os::make_threads_ordinary();
  ASSERT_TRUE(ordinary) << ordinary.error().chain_text();
  EXPECT_EQ(*ordinary, 0) << "nothing here runs real-time yet";

  struct Case {
    int policy;
    const char* what;
  };
  const std::vector<Case> real_time = {
      {SCHED_RR, "round robin"},
      {SCHED_FIFO, "first in, first out"},
      {SCHED_RR | SCHED_RESET_ON_FORK, "round robin, reset on fork"},
  };
  std::vector<std::unique_ptr<Parked>> threads;
  for (const auto& c : real_time) {
    threads.push_back(std::make_unique<Parked>());
    const sched_param p{.sched_priority = 1};
    if (::sched_setscheduler(threads.back()->tid, c.policy, &p) != 0) {
      GTEST_SKIP() << "this process may not make a thread real-time: " << std::strerror(errno);
    }
  }
  Parked idle;  // an ordinary policy other than the default one
  const sched_param zero{};
  ASSERT_EQ(::sched_setscheduler(idle.tid, SCHED_IDLE, &zero), 0) << std::strerror(errno);

  auto moved = qx::os::make_threads_ordinary();
  ASSERT_TRUE(moved) << moved.error().chain_text();
  EXPECT_EQ(*moved, static_cast<int>(real_time.size()));
  for (std::size_t i = 0; i < real_time.size(); ++i) {
    const int now = ::sched_getscheduler(threads[i]->tid);
    EXPECT_EQ(now & ~SCHED_RESET_ON_FORK, SCHED_OTHER) << real_time[i].what;
    // The reset flag must survive: a thread without CAP_SYS_NICE may not clear it, so a call that
    // drops it could fail.
    EXPECT_EQ(now & SCHED_RESET_ON_FORK, real_time[i].policy & SCHED_RESET_ON_FORK) << real_time[i].what;
  }
  EXPECT_EQ(::sched_getscheduler(idle.tid), SCHED_IDLE);
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);

  auto again = qx::os::make_threads_ordinary();
  ASSERT_TRUE(again) << again.error().chain_text();
  EXPECT_EQ(*again, 0);
}

}  // namespace
