#include "os/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace qx::os {

namespace fs = std::filesystem;

namespace {

std::atomic<void (*)()> write_step_hook{nullptr};

void write_step() {
  if (auto* hook = write_step_hook.load(std::memory_order_relaxed)) hook();
}

// A decimal number made of digits only (no sign, no blanks).
template <class T>
std::optional<T> digits(std::string_view s) {
  T v{};
  if (s.empty() || s.size() > 19) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.front() == '-' || s.front() == '+') return std::nullopt;
  return v;
}

}  // namespace

void set_write_step_hook(void (*hook)()) noexcept { write_step_hook.store(hook); }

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
    write_step();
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

Result<void> copy_all(int from, int to) {
  // Chunks of a bounded size, so that a write step comes between them.
  constexpr std::size_t kChunk = std::size_t(8) << 20;
  bool kernel = true;
  std::vector<char> buf;
  for (;;) {
    if (kernel) {
      write_step();
      const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0);
      if (n == 0) return {};
      if (n > 0 || errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
        return fail(sys_error(errno));
      kernel = false;
      buf.resize(std::size_t(1) << 20);
    }
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno));
    }
    if (auto w = write_all(to, buf.data(), std::size_t(n)); !w) return w;
  }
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
  write_step();
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(sys_error(errno));
  placed();
  return {};
}

Result<bool> PendingFile::create_target(const fs::path& target) {
  if (auto f = finish(); !f) return fail(std::move(f.error()));
  write_step();
  target_ = target;
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
    placed();
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(sys_error(errno));
  // No no-replace rename here: a hard link is refused just the same when the name is taken.
  if (::link(temp_.c_str(), target_.c_str()) == 0) {
    ::unlink(temp_.c_str());
    placed();
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return fail(sys_error(errno));
  // Neither (some network and FUSE file systems): look, then rename; only a writer racing
  // between the two can lose its file.
  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0) return false;
  if (errno != ENOENT) return fail(sys_error(errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(sys_error(errno));
  placed();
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

Result<MappedFile> MappedFile::map(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(sys_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(sys_error(EINVAL));
  MappedFile m;
  if (st.st_size == 0) return m;
  void* addr = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (addr == MAP_FAILED) return fail(sys_error(errno));
  (void)::madvise(addr, std::size_t(st.st_size), MADV_SEQUENTIAL);
  m.addr_ = addr;
  m.size_ = std::size_t(st.st_size);
  return m;
}

MappedFile::~MappedFile() {
  if (addr_) ::munmap(addr_, size_);
}

namespace {

// The guarded read of this thread: the map's pages, and where to go should they be unreachable.
struct BusGuard {
  std::uintptr_t begin = 0, end = 0, page = 0;
  std::uintptr_t zeros = 0;  // where the zeros put in so far begin (end: none yet)
  bool* cut = nullptr;
  sigjmp_buf jump;
};
thread_local BusGuard* bus_guard = nullptr;
struct sigaction bus_before {};

void on_bus(int sig, siginfo_t* info, void* context) {
  if (BusGuard* g = bus_guard) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    *g->cut = true;
    // Below the zeros already put in only, so each fault moves them down and none repeats.
    if (at >= g->begin && at < g->zeros) {
      // Zeros in place of the pages past the cut, so the read is not left mid-way (its
      // allocations would be lost); the touch is retried once this handler returns.
      const int saved = errno;
      const std::uintptr_t from = at & ~(g->page - 1);
      void* z = ::mmap(reinterpret_cast<void*>(from), g->zeros - from, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      errno = saved;
      if (z != MAP_FAILED) {
        g->zeros = from;
        return;
      }
    }
    siglongjmp(g->jump, 1);
  }
  // Not a guarded read: whatever held before.
  if (bus_before.sa_flags & SA_SIGINFO) {
    if (bus_before.sa_sigaction) bus_before.sa_sigaction(sig, info, context);
  } else if (bus_before.sa_handler == SIG_DFL) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered once this handler returns
  } else if (bus_before.sa_handler != SIG_IGN) {
    bus_before.sa_handler(sig);
  }
}

}  // namespace

Result<void> read_mapped(const MappedFile& map, void (*read)(void*), void* ctx) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &bus_before);
  });
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  BusGuard guard;
  guard.page = page;
  guard.begin = reinterpret_cast<std::uintptr_t>(map.addr_);
  guard.end = guard.zeros = (guard.begin + map.size_ + page - 1) & ~(page - 1);
  guard.cut = &map.cut_;
  // Left by this jump only where the zeros could not be mapped in.
  if (sigsetjmp(guard.jump, 1) != 0) {
    bus_guard = nullptr;
    return fail(sys_error(EIO));
  }
  bus_guard = &guard;
  read(ctx);
  bus_guard = nullptr;
  if (map.cut_) return fail(sys_error(EIO));
  return {};
}

std::optional<pid_t> temporary_writer(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (name.size() < 1 + kTail.size() || name.front() != '.' || !name.ends_with(kTail)) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kTail.size());  // {name}.{pid}.{n}
  const std::size_t n_dot = rest.rfind('.');
  if (n_dot == std::string_view::npos || !digits<std::uint64_t>(rest.substr(n_dot + 1))) return std::nullopt;
  rest = rest.substr(0, n_dot);
  const std::size_t pid_dot = rest.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
  const auto pid = digits<pid_t>(rest.substr(pid_dot + 1));
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

std::size_t remove_stale_temporaries(const fs::path& dir) {
  File d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.is_open()) return 0;
  DIR* listing = ::fdopendir(::dup(d.get()));
  if (!listing) return 0;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    const auto pid = temporary_writer(name);
    // Our own pid is a live writer too: another job of this process may be writing.
    if (!pid || *pid == ::getpid()) continue;
    // EPERM: the process lives under another user; only ESRCH says it has gone.
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(d.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    stale.emplace_back(name);
  }
  ::closedir(listing);
  std::size_t removed = 0;
  for (const std::string& name : stale) removed += ::unlinkat(d.get(), name.c_str(), 0) == 0;
  return removed;
}

}  // namespace qx::os
