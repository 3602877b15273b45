// The scan's own folder walker on opendir/readdir: one folder handle open at a time.
#include <dirent.h>
#include <sys/stat.h>

#include <utility>

#include "records/text.hpp"
#include "store/scan.hpp"

namespace qx::scan {
namespace {

struct Walker {
  std::size_t rel_pos;
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  std::vector<WalkEntry> out;

  bool is_ancestor(const struct stat& st) const {
    for (const auto& a : ancestors)
      if (a.first == st.st_dev && a.second == st.st_ino) return true;
    return false;
  }

  void add_file(std::string path, std::size_t name_pos) {
    out.push_back(WalkEntry{std::move(path), rel_pos, name_pos});
  }

  void folder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;  // unreadable folder: a walker error, skipped
    struct stat self;
    if (::fstat(::dirfd(d), &self) != 0 || is_ancestor(self)) {
      ::closedir(d);
      return;
    }
    // Read the whole folder first so that only one handle is open however deep the tree.
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
      names.emplace_back(e->d_name, e->d_type);
    }
    ::closedir(d);

    ancestors.emplace_back(self.st_dev, self.st_ino);
    std::string prefix = dir;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    for (auto& [name, type] : names) {
      // A lossy name would name no file on disk, and two such names could share one id.
      if (!is_valid_utf8(name)) continue;
      std::string path = prefix + name;
      bool is_dir = type == DT_DIR, is_reg = type == DT_REG;
      if (!is_dir && !is_reg) {  // a link or an unknown kind: follow it
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) continue;  // broken link
        is_dir = S_ISDIR(st.st_mode);
        is_reg = S_ISREG(st.st_mode);
      }
      if (is_reg)
        add_file(std::move(path), prefix.size());
      else if (is_dir)
        folder(path);
    }
    ancestors.pop_back();
  }
};

std::size_t last_name_pos(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::vector<WalkEntry> walk_tree(const std::string& root) {
  std::size_t name_pos = last_name_pos(root);
  // "/" has no last component: its name is the whole text.
  std::string_view name = name_pos == root.size() ? std::string_view(root) : std::string_view(root).substr(name_pos);
  if (name.starts_with('.')) return {};
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return {};
  Walker w;
  if (S_ISREG(st.st_mode)) {
    w.rel_pos = root.size();
    w.add_file(root, name_pos);
  } else if (S_ISDIR(st.st_mode)) {
    w.rel_pos = root.ends_with('/') ? root.size() : root.size() + 1;
    w.folder(root);
  }
  return std::move(w.out);
}

}  // namespace qx::scan
