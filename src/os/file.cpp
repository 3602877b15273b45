#include "os/file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace qx::os {

namespace fs = std::filesystem;

Error sys_error(int err) { return make_error(std::generic_category().message(err)); }

void File::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void> File::close() {
  if (fd_ < 0) return {};
  // The descriptor is gone whatever close answers; it is never closed twice.
  if (::close(std::exchange(fd_, -1)) != 0) return fail(sys_error(errno));
  return {};
}

Result<void> write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno));
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<PendingFile> PendingFile::create(const fs::path& target, Durability durability, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  const std::string stem = "." + target.filename().string() + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = target;
    temp.replace_filename(stem + std::to_string(counter.fetch_add(1)) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return PendingFile(target, std::move(temp), File(fd), durability);
    if (errno != EEXIST) return fail(sys_error(errno));
  }
  return fail(sys_error(EEXIST));
}

Result<PendingFile> PendingFile::create_at(const fs::path& target, const fs::path& temp, Durability durability,
                                           mode_t mode) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(sys_error(errno));
  return PendingFile(target, temp, File(fd), durability);
}

PendingFile::~PendingFile() {
  if (!done_) ::unlink(temp_.c_str());
}

Result<void> PendingFile::finish() {
  if (!file_.is_open()) return {};
  // Without the flush a power cut after the rename can leave an empty or partial file.
  if (durability_ == Durability::durable && ::fsync(file_.get()) != 0) return fail(sys_error(errno));
  return file_.close();
}

void PendingFile::placed() {
  done_ = true;
  if (durability_ != Durability::durable) return;
  // Makes the rename itself durable; the new content is already safe, so a failure here is not one.
  const fs::path dir = target_.parent_path();
  File d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.is_open()) (void)::fsync(d.get());
}

Result<void> PendingFile::replace() {
  if (auto f = finish(); !f) return f;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(sys_error(errno));
  placed();
  return {};
}

Result<bool> PendingFile::create_target() {
  if (auto f = finish(); !f) return fail(std::move(f.error()));
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
    placed();
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return fail(sys_error(errno));
  if (auto r = replace(); !r) return fail(std::move(r.error()));
  return true;
}

Result<void> atomic_replace(const fs::path& target, std::string_view bytes, Durability durability, mode_t mode) {
  return atomic_replace_with(target, durability, [&](int fd) { return write_all(fd, bytes); }, mode);
}

Result<void> atomic_replace(const fs::path& target, const fs::path& temp, std::string_view bytes,
                            Durability durability, mode_t mode) {
  auto pending = PendingFile::create_at(target, temp, durability, mode);
  if (!pending) return fail(std::move(pending.error()));
  if (auto w = write_all(pending->fd(), bytes); !w) return w;
  return pending->replace();
}

}  // namespace qx::os
