// Names in the export's destination folder, and files published there whole under a free one.
#include "export/album_export.hpp"
#include "records/text.hpp"

namespace qx {

namespace fs = std::filesystem;

namespace {

// The dot before the extension, or npos when there is none (a leading dot does not count).
std::size_t extension_dot(std::string_view name) {
  // "a.b.jpg" gives 3, and ".jpg" gives 0, which counts as no extension.
  const std::size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

ExportMode export_mode(const ExportOptions& o) {
  // renderFormat matters only for "photoshop": target "jpeg" renders even when it is "raw".
  if (o.target == "jpeg" || (o.target == "photoshop" && o.renderFormat != "raw")) return ExportMode::render;
  return ExportMode::copy;
}

std::string export_extension(const ExportOptions& o) { return o.renderFormat == "tiff" ? "tif" : "jpg"; }

// 30 becomes 40, 85 stays and 120 becomes 100.
std::uint8_t export_quality(std::uint8_t q) { return q < 40 ? 40 : q > 100 ? 100 : q; }

std::string_view file_stem(std::string_view name) {
  const std::size_t dot = extension_dot(name);
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool is_jpeg_file_name(std::string_view name) {
  const std::size_t dot = extension_dot(name);
  if (dot == std::string_view::npos) return false;
  // A name that ends in its dot, such as "photo.", gives an empty extension and is no JPEG.
  const std::string ext = lower_ascii(name.substr(dot + 1));
  return ext == "jpg" || ext == "jpeg";
}

std::string export_prefix(std::string_view prefix) {
  std::string out(trim_white_space(prefix));
  // Tested before the replacement below, so a prefix of spaces becomes "foto" but "/" becomes "_".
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
    // Position 0 gives "001" and 1233 gives "1234". Without the test, 3 minus a longer size would
    // wrap round to a huge unsigned count.
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    name = export_prefix(o.prefix) + "_" + number;
  } else {
    // Two photos with the same stem get the same name here; unique_dest_path tells them apart when
    // they are published.
    name = file_stem(photo_name);
  }
  name += '.';
  name += ext;
  return name;
}

Result<fs::path> dest_file(const fs::path& dest, std::string_view name) {
  // Joining an absolute path with / would replace dest altogether, and ".." would leave it, so
  // only a single plain component gets through.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail(std::string(kInvalidFileName));
  return dest / fs::path(std::string(name));
}

Result<os::PendingFile> open_dest_file(const fs::path& candidate) {
  // The user's pictures: flushed before they get their name. 0666 less umask, as a new file.
  return os::PendingFile::create(candidate, os::Durability::durable, 0666);
}

Result<fs::path> unique_dest_path(const fs::path& dir, const fs::path& candidate, os::PendingFile& file) {
  auto placed = file.create_target(candidate);
  if (!placed) return fail(std::move(placed.error()));
  if (*placed) return candidate;
  const std::string name = candidate.filename().string();
  const std::size_t dot = extension_dot(name);
  // With no extension dot is npos, and substr then takes the whole name as the stem.
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  // With "a.jpg" taken, "a (2).jpg" is tried, then "a (3).jpg". Each name goes straight to
  // create_target without an existence check first, as another worker could take the name between
  // the two steps.
  for (std::uint64_t n = 2;; ++n) {
    fs::path next = dir / (std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext));
    placed = file.create_target(next);
    if (!placed) return fail(std::move(placed.error()));
    if (*placed) return next;
  }
}

Result<fs::path> write_dest_file(const fs::path& dir, const fs::path& candidate, std::span<const std::uint8_t> bytes) {
  auto file = open_dest_file(candidate);
  if (!file) return fail(std::move(file.error()));
  // A failed write returns before unique_dest_path, so a part-written file does not get a final
  // name.
  if (auto w = os::write_all(file->fd(), bytes); !w) return fail(std::move(w.error()));
  return unique_dest_path(dir, candidate, *file);
}

}  // namespace qx
