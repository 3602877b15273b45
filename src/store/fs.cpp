/*
 * Clock readings, folder creation and whole-file reads over POSIX calls, with failures returned as
 * values. read_file wraps read_file_into, which opens through open_regular, so both accept regular
 * files only.
 */
#include "store/fs.hpp"

#include "os/file.hpp"
#include "os/memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qx::fsx {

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
  // Walks the prefixes from the top: /a/b tries /a, then /a/b, since mkdir creates one level at a
  // time.
  for (const auto& part : dir) {
    p /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(p.c_str(), 0700) == 0) continue;
    // Saved first, because the stat below may overwrite errno.
    int err = errno;
    struct stat st;
    // EEXIST also covers a folder another process has just made; stat follows links, so a link to
    // a folder passes.
    if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(os::sys_error(err));
  }
  return {};
}

std::expected<std::string, int> read_file(const std::filesystem::path& file) {
  std::string out;
  if (int err = read_file_into(file, out); err != 0) return std::unexpected(err);
  return out;
}

std::expected<os::File, int> open_regular(const std::filesystem::path& file, struct stat* st) {
  os::File f(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!f.is_open()) return std::unexpected(errno);
  struct stat own {};
  struct stat& s = st ? *st : own;
  if (::fstat(f.get(), &s) != 0) return std::unexpected(errno);
  if (!S_ISREG(s.st_mode)) return std::unexpected(S_ISDIR(s.st_mode) ? EISDIR : EINVAL);
  return f;
}

int read_file_into(const std::filesystem::path& file, std::string& out) {
  out.clear();
  struct stat st {};
  auto opened = open_regular(file, &st);
  if (!opened) return opened.error();
  os::File f = std::move(*opened);
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // One byte more than the size, so that the end shows as a read of 0 without regrowing.
  os::reserve_prefaulted(out, expected + 1);
  // A 100-byte file gets room for at least 101: one read can take the 100 bytes and the next
  // returns 0. A file that grows meanwhile doubles the buffer.
  for (;;) {
    if (out.size() == out.capacity()) os::reserve_prefaulted(out, out.capacity() * 2);
    const std::size_t have = out.size();
    ssize_t n = 0;
    int err = 0;
    // Straight into the buffer: no staging copy, no zero fill of the room.
    out.resize_and_overwrite(out.capacity(), [&](char* p, std::size_t cap) {
      n = ::read(f.get(), p + have, cap - have);
      // Taken right after read, before later library code can change errno.
      err = errno;
      return have + static_cast<std::size_t>(n > 0 ? n : 0);
    });
    if (n > 0) continue;
    if (n == 0) return 0;
    // An interrupted read is retried; on other errors, out keeps the bytes read so far.
    if (err != EINTR) return err;
  }
}

}  // namespace qx::fsx
