// The start-up thread: its stack, and what start-up says when it cannot be made.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/startup_thread.hpp"

namespace {

using qx::desktop::run_on_startup_thread;

TEST(StartupThread, RunsOnAnEightMiBStackBeforeItReturns) {
  struct Seen {
    std::size_t stack = 0;
    bool ran = false;
  } seen;
  auto r = run_on_startup_thread(
      [](void* p) -> void* {
        auto* s = static_cast<Seen*>(p);
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &s->stack);
          pthread_attr_destroy(&attr);
        }
        s->ran = true;
        return nullptr;
      },
      &seen);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(seen.ran);  // joined: the work is done when the call returns
  EXPECT_GE(seen.stack, std::size_t{8} << 20);
}

// Leaves the process no room for another 8 MiB stack, then asks for the start-up thread.
[[noreturn]] void start_without_room() {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{2} << 20);
  const rlimit lim{room, room};
  if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(2);
  auto r = run_on_startup_thread([](void*) -> void* { return nullptr; }, nullptr);
  if (r) ::_exit(3);
  std::fprintf(stderr, "%s\n", r.error().c_str());
  std::fflush(stderr);
  ::_exit(101);
}

// In a fresh child: no stack of an earlier thread is cached there for reuse.
TEST(StartupThreadDeathTest, AThreadThatCannotStartGivesTheSystemsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_without_room(), ::testing::ExitedWithCode(101),
              "erro ao iniciar o Quillarix: unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

}  // namespace
