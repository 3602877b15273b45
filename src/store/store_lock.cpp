/*
 * Takes the mutex before the file lock and gives them back in reverse. The lock file is opened on
 * first use and its descriptor kept until the destructor. fd_ and file_locked_ therefore change
 * only while mu_ is held.
 */
#include "store/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool StoreLock::lock_file(bool wait) {
  if (fd_ < 0) {
    if (store_.root.empty()) return true;
    const auto file = store_.root / "albums" / ".lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return true;
  }
  for (;;) {
    if (::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
      file_locked_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    // EWOULDBLOCK means another holder, so try_lock gives the mutex back; other errors count as
    // success with file_locked_ still false.
    return errno != EWOULDBLOCK;
  }
}

void StoreLock::lock() {
  mu_.lock();
  (void)lock_file(true);
}

bool StoreLock::try_lock() {
  if (!mu_.try_lock()) return false;
  if (lock_file(false)) return true;
  mu_.unlock();
  return false;
}

void StoreLock::unlock() {
  if (file_locked_) ::flock(fd_, LOCK_UN);
  file_locked_ = false;
  mu_.unlock();
}

}  // namespace qx
