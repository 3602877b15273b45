#include "store/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace qx::fsx {

Error sys_error(int err) { return make_error(std::error_code(err, std::system_category()).message()); }

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t timespec_ms(const timespec& t) {
  std::int64_t ms = static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  return ms < 0 ? 0 : ms;
}

Result<void> make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path p;
  for (const auto& part : dir) {
    p /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(p.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(sys_error(err));
  }
  return {};
}

std::expected<std::string, int> read_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
  }
  ::close(fd);
  return out;
}

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(sys_error(errno));
  auto fail_closing = [fd](int err) {
    ::close(fd);
    return fail(sys_error(err));
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_closing(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Without the flush a power cut after the rename can leave an empty or partial document.
  if (::fsync(fd) != 0) return fail_closing(errno);
  if (::close(fd) != 0) return fail(sys_error(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(sys_error(errno));
  // Make the rename itself durable; the new content is already safe, so a failure here is not one.
  int dfd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace qx::fsx
