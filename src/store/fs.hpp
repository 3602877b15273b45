#pragma once
// Small POSIX helpers of the store: times, private folders and whole-file reads. Errors and
// writes are os/file.hpp's.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/file.hpp"
#include "records/error.hpp"

namespace qx::fsx {

// Wall-clock milliseconds since 1970, truncated; 0 before 1970.
[[nodiscard]] std::int64_t now_ms();
// tv_sec*1000 + tv_nsec/1000000, 0 when negative.
[[nodiscard]] std::int64_t timespec_ms(const timespec& t);

// Creates the folder and its missing parents with mode 0700; existing folders are kept as they are.
[[nodiscard]] Result<void> make_private_dirs(const std::filesystem::path& dir);

// Opens a store file for reading without ever waiting: O_NONBLOCK, so a FIFO or a device in
// its place cannot hold the caller, and then only a regular file is kept (a folder gives
// EISDIR, anything else EINVAL). The open file (st filled in when given), or the errno.
[[nodiscard]] std::expected<os::File, int> open_regular(const std::filesystem::path& file, struct stat* st = nullptr);

// The whole file, or the errno of the failing call.
[[nodiscard]] std::expected<std::string, int> read_file(const std::filesystem::path& file);
// The same into a buffer the caller reuses (its room is kept); 0 or the errno.
[[nodiscard]] int read_file_into(const std::filesystem::path& file, std::string& out);

}  // namespace qx::fsx
