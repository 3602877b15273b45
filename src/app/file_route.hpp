#pragma once
// The file-serving route: the page may read files inside the cache and data folders only.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qx::fileroute {

struct Decision {
  int status = 403;                 // 200, 403 or 404
  std::filesystem::path canonical;  // the file to open when 200
  std::string decoded;              // the path asked for, for the refusal log line
};

// URL path after the route prefix, still percent-encoded. The path must be absolute and lie,
// both lexically and after resolving links, inside one of the roots, compared component by
// component; a missing file answers 404.
[[nodiscard]] Decision resolve_file_request(std::string_view encoded, const std::vector<std::filesystem::path>& roots);

// True when path equals root or lies below it, component by component.
[[nodiscard]] bool within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace qx::fileroute
