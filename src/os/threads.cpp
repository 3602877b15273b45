/*
 * Walks the kernel's listing of this process's threads and resets those under a real-time policy,
 * counting them. A failed reset ends the walk with an error unless the thread has vanished;
 * threads moved before that stay moved.
 */
#include "os/threads.hpp"

#include <dirent.h>
#include <sched.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "os/file.hpp"

namespace qx::os {

Result<int> make_threads_ordinary() {
  const std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
  if (!tasks) return fail(sys_error(errno).context("listing the threads"));
  int moved = 0;
  while (const dirent* e = ::readdir(tasks.get())) {
    const std::string_view name(e->d_name);
    pid_t tid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), tid).ec != std::errc{}) continue;  // "." and ".."
    const int policy = ::sched_getscheduler(tid);
    if (policy < 0) continue;  // gone since it was listed
    // The flag comes or-ed into the policy, so a flagged SCHED_FIFO would equal neither constant
    // below unless it is masked off.
    const int base = policy & ~SCHED_RESET_ON_FORK;
    if (base != SCHED_FIFO && base != SCHED_RR) continue;
    // The reset-on-fork flag is kept: clearing it would take a privilege.
    const sched_param ordinary{};
    if (::sched_setscheduler(tid, SCHED_OTHER | (policy & SCHED_RESET_ON_FORK), &ordinary) != 0) {
      // The thread ended between the query and the change.
      if (errno == ESRCH) continue;
      return fail(sys_error(errno).context("making thread " + std::string(name) + " ordinary"));
    }
    ++moved;
  }
  return moved;
}

}  // namespace qx::os
