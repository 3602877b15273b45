#pragma once
// The program's file primitives: the system's text for an errno value, an owned descriptor,
// a whole write, and replacing a file whole through a temporary file and a rename.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "records/error.hpp"

namespace qx::os {

// The system's text for an errno value ("No such file or directory").
[[nodiscard]] Error sys_error(int err);

// An open descriptor, closed when the holder goes.
class File {
 public:
  File() = default;
  explicit File(int fd) noexcept : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.release()) {}
  File& operator=(File&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Gives the descriptor away (to fdopen, say).
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now, so that a failing close is reported; closing a closed holder succeeds.
  [[nodiscard]] Result<void> close();

 private:
  void reset(int fd = -1) noexcept;
  int fd_ = -1;
};

// Writes every byte, going on after short writes and EINTR.
[[nodiscard]] Result<void> write_all(int fd, const void* data, std::size_t size);
[[nodiscard]] inline Result<void> write_all(int fd, std::string_view bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}
[[nodiscard]] inline Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}

// Copies the rest of `from` to `to`: in the kernel where the file systems allow it, by reads
// and writes otherwise.
[[nodiscard]] Result<void> copy_all(int from, int to);

// Called before every write step (each write of write_all, each chunk of copy_all, each
// publication of a PendingFile) when set: lets a test stop the process between two writes.
void set_write_step_hook(void (*hook)()) noexcept;

// What a replacement promises after a power cut.
enum class Durability {
  // The file and then its folder are flushed to disk: after a crash the target holds the old or
  // the new bytes. For what nothing can make again (album documents, presets, the session,
  // sidecars, masks).
  durable,
  // A plain rename: readers never see a part, but a crash may lose the new file. For caches.
  cache,
};

// A fresh temporary file beside a target (".{name}.{pid}.{n}.tmp", created exclusively, so no
// existing entry or link is touched), removed again unless it is put in place.
class PendingFile {
 public:
  [[nodiscard]] static Result<PendingFile> create(const std::filesystem::path& target, Durability durability,
                                                  mode_t mode = 0600);
  // The same with a temporary file of a fixed name, created or truncated: for a writer that
  // holds a lock of its own around the whole write, so that no two share the name.
  [[nodiscard]] static Result<PendingFile> create_at(const std::filesystem::path& target,
                                                     const std::filesystem::path& temp, Durability durability,
                                                     mode_t mode = 0600);
  PendingFile(PendingFile&& o) noexcept
      : target_(std::move(o.target_)), temp_(std::move(o.temp_)), file_(std::move(o.file_)),
        durability_(o.durability_), done_(std::exchange(o.done_, true)) {}
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  [[nodiscard]] int fd() const { return file_.get(); }
  [[nodiscard]] const std::filesystem::path& temp_path() const { return temp_; }

  // Renames the finished file over the target.
  [[nodiscard]] Result<void> replace();
  // Puts the finished file at the target only when no entry is there: false, with the temporary
  // file kept for another try, when one is. Never replaces an entry: a no-replace rename, a hard
  // link where the file system cannot refuse a rename, and a look before a plain rename only
  // where it has no links either.
  [[nodiscard]] Result<bool> create_target() { return create_target(target_); }
  // The same at another name in the temporary file's folder (a numbered name, say).
  [[nodiscard]] Result<bool> create_target(const std::filesystem::path& target);

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path temp, File file, Durability d)
      : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)), durability_(d) {}
  Result<void> finish();
  void placed();

  std::filesystem::path target_, temp_;
  File file_;
  Durability durability_;
  bool done_ = false;  // renamed into place, or given up
};

// Replaces `target` whole with what `write(fd)` writes to a temporary file beside it: readers see
// the old or the new content, never a part, and on any failure the target is untouched and the
// temporary file gone. The error is the system's text (or the writer's error).
template <class Write>
[[nodiscard]] Result<void> atomic_replace_with(const std::filesystem::path& target, Durability durability,
                                               Write&& write, mode_t mode = 0600) {
  auto pending = PendingFile::create(target, durability, mode);
  if (!pending) return fail(std::move(pending.error()));
  if (auto w = write(pending->fd()); !w) return fail(std::move(w.error()));
  return pending->replace();
}

// The same with the bytes given.
[[nodiscard]] Result<void> atomic_replace(const std::filesystem::path& target, std::string_view bytes,
                                          Durability durability, mode_t mode = 0600);
// The same through the fixed temporary file `temp` (see PendingFile::create_at).
[[nodiscard]] Result<void> atomic_replace(const std::filesystem::path& target, const std::filesystem::path& temp,
                                          std::string_view bytes, Durability durability, mode_t mode = 0600);

// A regular file mapped read-only and private: its pages come from the page cache as they are
// touched, so a large file costs no copy of its own.
class MappedFile {
 public:
  MappedFile() = default;
  // The whole file, as long as fstat says it is now; an empty file maps to no bytes.
  [[nodiscard]] static Result<MappedFile> map(int fd);
  MappedFile(MappedFile&& o) noexcept
      : addr_(std::exchange(o.addr_, nullptr)), size_(std::exchange(o.size_, 0)), cut_(o.cut_) {}
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();
  [[nodiscard]] std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(addr_), size_};
  }

 private:
  friend Result<void> read_mapped(const MappedFile&, void (*)(void*), void*);
  void* addr_ = nullptr;
  std::size_t size_ = 0;
  mutable bool cut_ = false;  // found cut short by a guarded read: what follows the cut reads as zeros
};

// Runs read(ctx) over `map`. A file cut short meanwhile turns a touch past its new end into
// SIGBUS; here the rest of the map becomes zeros, `read` goes on to its own end (a parse fails or
// a scan finds nothing, and what it made is freed as usual), and the call then fails with the
// system's text instead of ending the program; so does every later read of the same map.
[[nodiscard]] Result<void> read_mapped(const MappedFile& map, void (*read)(void*), void* ctx);
template <class F>
[[nodiscard]] Result<void> read_mapped(const MappedFile& map, F&& read) {
  return read_mapped(map, [](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &read);
}

// The writer's pid of a temporary file name made by PendingFile::create
// (".{name}.{pid}.{n}.tmp"); none for any other name.
[[nodiscard]] std::optional<pid_t> temporary_writer(std::string_view file_name);

// Removes the temporary files PendingFile::create left in `dir` when their writer has gone: only
// regular files of ours by name and owner whose pid names no live process, never a live
// writer's. Best effort; answers how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

}  // namespace qx::os
