/*
 * Turns a percent-encoded path into a verdict that starts at 403, so an early return refuses
 * unless it has set 404 first. Links in the path are resolved only once it lies lexically inside a
 * root, so a missing file elsewhere answers 403, not 404. Only a regular file gets 200.
 */
#include "app/file_route.hpp"

#include <algorithm>
#include <system_error>

#include "app/assets.hpp"

namespace qx::fileroute {

namespace fs = std::filesystem;

bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p) {
    // The root /a/b/ ends in an empty component, which would otherwise mismatch; /a/bc still fails
    // against it, as bc is not b.
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Decision resolve_file_request(std::string_view encoded, const std::vector<fs::path>& roots) {
  Decision d;
  auto decoded = assets::percent_decode(encoded);
  if (!decoded) {
    d.decoded = std::string(encoded);
    return d;
  }
  d.decoded = *decoded;
  const fs::path asked(*decoded);
  // A file system call would stop at the NUL and see another path than the one checked.
  if (!asked.is_absolute() || decoded->find('\0') != std::string::npos) return d;
  // Lexically first, without touching the file system.
  const fs::path lexical = asked.lexically_normal();
  auto inside = [&](const fs::path& p, bool canonical_roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
      std::error_code ec;
      const fs::path r = canonical_roots ? fs::canonical(root, ec) : root.lexically_normal();
      return !ec && within(p, r);
    });
  };
  if (!inside(lexical, false)) return d;
  // Then after resolving links, since the folders themselves may be links.
  std::error_code ec;
  const fs::path real = fs::canonical(lexical, ec);
  if (ec) {
    d.status = 404;
    return d;
  }
  if (!inside(real, true)) return d;
  if (!fs::is_regular_file(real, ec)) {
    d.status = 404;
    return d;
  }
  d.status = 200;
  d.canonical = real;
  return d;
}

}  // namespace qx::fileroute
