// Names and exclusively created files in the export's destination folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "export/album_export.hpp"
#include "records/text.hpp"

namespace qx {

namespace fs = std::filesystem;

namespace {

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

void DestFile::discard() {
  (void)fd.close();
  ::unlink(path.c_str());
}

Result<void> DestFile::write_all_and_close(std::span<const std::uint8_t> bytes) {
  auto r = os::write_all(fd.get(), bytes);
  if (r) r = close();
  if (!r) discard();
  return r;
}

Result<DestFile> unique_dest_path(const fs::path& dir, const fs::path& candidate) {
  const auto try_create = [](const fs::path& p) {
    return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  };
  os::File fd(try_create(candidate));
  if (fd.is_open()) return DestFile{candidate, std::move(fd)};
  if (errno != EEXIST) return fail(os::sys_error(errno));
  const std::string name = candidate.filename().string();
  const std::size_t dot = extension_dot(name);
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  for (std::uint64_t n = 2;; ++n) {
    fs::path next = dir / (std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext));
    fd = os::File(try_create(next));
    if (fd.is_open()) return DestFile{std::move(next), std::move(fd)};
    if (errno != EEXIST) return fail(os::sys_error(errno));
  }
}

}  // namespace qx
