#pragma once
// The lock that serialises every load-change-save of album documents and the folder scan.
// A mutex orders the threads of this process; an advisory lock on "albums/.lock" in the data
// folder orders processes that share the folder (two windows, the window and a command-line
// run), so neither saves over a document the other changed meanwhile.
#include <mutex>

#include "store/store.hpp"

namespace qx {

class StoreLock {
 public:
  // The lock file's place is read from the store when the lock is first taken.
  explicit StoreLock(const Store& store) : store_(store) {}
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // Lockable, for std::lock_guard and std::unique_lock. The mutex comes first, the file lock
  // second; unlock releases both. Where the lock file cannot be made or locked (a read-only
  // folder, a file system without locks) only the mutex is held.
  void lock();
  [[nodiscard]] bool try_lock();
  void unlock();

 private:
  // Under mu_; false only when !wait and another process holds the file.
  bool lock_file(bool wait);

  const Store& store_;
  std::mutex mu_;
  int fd_ = -1;
  bool file_locked_ = false;
};

}  // namespace qx
