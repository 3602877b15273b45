// The scan's own folder walker on opendir/readdir: one folder handle open at a time.
#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <functional>
#include <unordered_set>
#include <utility>

#include "records/text.hpp"
#include "store/scan.hpp"

namespace qx::scan {
namespace {

// Kernel views (process tables, devices, control files) hold no photos and some never end:
// /proc/self/task/*/cwd leads back into the tree over and over.
bool is_pseudo_file_system(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case NSFS_MAGIC:
    case RDTGROUP_SUPER_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
      return true;
    default:
      return false;
  }
}

struct FolderKey {
  dev_t dev;
  ino_t ino;
  friend bool operator==(const FolderKey&, const FolderKey&) = default;
};
struct FolderKeyHash {
  std::size_t operator()(const FolderKey& k) const {
    return std::hash<std::uint64_t>()(std::uint64_t(k.ino) * 0x9e3779b97f4a7c15ULL ^ std::uint64_t(k.dev));
  }
};

struct Walker {
  std::size_t rel_pos;
  // Every real folder entered so far: one met again, by whatever path, is skipped like a loop,
  // so links between sibling folders cannot multiply the tree.
  std::unordered_set<FolderKey, FolderKeyHash> visited;
  std::vector<WalkEntry> out;

  void add_file(std::string path, std::size_t name_pos) {
    out.push_back(WalkEntry{std::move(path), rel_pos, name_pos});
  }

  void folder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;  // unreadable folder: a walker error, skipped
    struct stat self;
    if (::fstat(::dirfd(d), &self) != 0 || is_pseudo_file_system(::dirfd(d)) ||
        !visited.insert(FolderKey{self.st_dev, self.st_ino}).second) {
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
