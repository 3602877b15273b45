#pragma once
// Small POSIX file helpers of the store: system errors as values, private folders,
// whole-file reads and atomic replacement.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/error.hpp"

namespace qx::fsx {

// The system's text for an errno value.
[[nodiscard]] Error sys_error(int err);

// Wall-clock milliseconds since 1970, truncated; 0 before 1970.
[[nodiscard]] std::int64_t now_ms();
// tv_sec*1000 + tv_nsec/1000000, 0 when negative.
[[nodiscard]] std::int64_t timespec_ms(const timespec& t);

// Creates the folder and its missing parents with mode 0700; existing folders are kept as they are.
[[nodiscard]] Result<void> make_private_dirs(const std::filesystem::path& dir);

// The whole file, or the errno of the failing call.
[[nodiscard]] std::expected<std::string, int> read_file(const std::filesystem::path& file);

// Writes bytes to temp (created 0600 or truncated), flushes it to disk and renames it over target,
// so readers see the old or the new content, never a part. On failure the target is untouched.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                       std::string_view bytes);

}  // namespace qx::fsx
