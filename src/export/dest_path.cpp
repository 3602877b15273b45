// Names and exclusively created files in the export's destination folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "export/album_export.hpp"
#include "records/text.hpp"

namespace qx {

namespace fs = std::filesystem;

namespace {

Error os_error(int err) { return make_error(std::generic_category().message(err)); }

// The dot before the extension, or npos when there is none (a leading dot does not count).
std::size_t extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

ExportMode export_mode(const ExportOptions& o) {
  if (o.target == "jpeg" || (o.target == "photoshop" && o.renderFormat != "raw")) return ExportMode::render;
  return ExportMode::copy;
}

std::string export_extension(const ExportOptions& o) { return o.renderFormat == "tiff" ? "tif" : "jpg"; }

std::uint8_t export_quality(std::uint8_t q) { return q < 40 ? 40 : q > 100 ? 100 : q; }

std::string_view file_stem(std::string_view name) {
  const std::size_t dot = extension_dot(name);
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool is_jpeg_file_name(std::string_view name) {
  const std::size_t dot = extension_dot(name);
  if (dot == std::string_view::npos) return false;
  const std::string ext = lower_ascii(name.substr(dot + 1));
  return ext == "jpg" || ext == "jpeg";
}

std::string export_prefix(std::string_view prefix) {
  std::string out(trim_white_space(prefix));
  if (out.empty()) return "foto";
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  return out;
}

std::string render_file_name(const ExportOptions& o, std::string_view photo_name, std::size_t position,
                             std::string_view ext) {
  std::string name;
  if (o.naming == "sequence") {
    std::string number = std::to_string(position + 1);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    name = export_prefix(o.prefix) + "_" + number;
  } else {
    name = file_stem(photo_name);
  }
  name += '.';
  name += ext;
  return name;
}

Result<fs::path> dest_file(const fs::path& dest, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail(std::string(kInvalidFileName));
  return dest / fs::path(std::string(name));
}

DestFile::~DestFile() {
  if (fd >= 0) ::close(fd);
}

Result<void> DestFile::close() {
  const int rc = ::close(std::exchange(fd, -1));
  if (rc != 0) return fail(os_error(errno));
  return {};
}

void DestFile::discard() {
  if (fd >= 0) ::close(std::exchange(fd, -1));
  ::unlink(path.c_str());
}

Result<void> DestFile::write_all_and_close(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      discard();
      return fail(os_error(err));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  if (auto r = close(); !r) {
    ::unlink(path.c_str());
    return r;
  }
  return {};
}

Result<DestFile> unique_dest_path(const fs::path& dir, const fs::path& candidate) {
  const auto try_create = [](const fs::path& p) {
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  };
  int fd = try_create(candidate);
  if (fd >= 0) return DestFile(candidate, fd);
  if (errno != EEXIST) return fail(os_error(errno));
  const std::string name = candidate.filename().string();
  const std::size_t dot = extension_dot(name);
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  for (std::uint64_t n = 2;; ++n) {
    fs::path next = dir / (std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext));
    fd = try_create(next);
    if (fd >= 0) return DestFile(std::move(next), fd);
    if (errno != EEXIST) return fail(os_error(errno));
  }
}

}  // namespace qx
