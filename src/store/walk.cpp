// The scan's own folder walker on opendir/readdir: one folder handle open at a time.
#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <functional>
#include <unordered_set>
#include <utility>

#include "os/file.hpp"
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
  explicit Walker(const ScanFs& f) : fs(f) {}
  const ScanFs& fs;
  std::size_t rel_pos = 0;
  // Every real folder entered so far: one met again, by whatever path, is skipped like a loop,
  // so links between sibling folders cannot multiply the tree.
  std::unordered_set<FolderKey, FolderKeyHash> visited;
  // Links to folders, walked once every folder reached by its own path has been: a link then
  // leads only to what nothing else reaches, and a photo keeps the path (and id) it always had.
  std::vector<std::string> links;
  Walk out;

  void add_file(std::string path, std::size_t name_pos) {
    out.files.push_back(WalkEntry{std::move(path), rel_pos, name_pos});
  }
  void unlisted(const std::string& dir) { out.unlisted.push_back(dir.substr(rel_pos) + '/'); }

  // 0, or the errno that kept the folder from being listed whole (nothing of it is then kept).
  int folder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return errno;
    struct stat self;
    if (::fstat(::dirfd(d), &self) != 0 || is_pseudo_file_system(::dirfd(d)) ||
        !visited.insert(FolderKey{self.st_dev, self.st_ino}).second) {
      ::closedir(d);
      return 0;
    }
    // Read the whole folder first so that only one handle is open however deep the tree.
    std::vector<std::pair<std::string, unsigned char>> names;
    int err = 0;
    for (;;) {
      errno = 0;
      dirent* e = fs.read_dir(d, dir);
      if (!e) {
        err = errno;
        break;
      }
      if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
      names.emplace_back(e->d_name, e->d_type);
    }
    ::closedir(d);
    if (err != 0) return err;

    std::string prefix = dir;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    for (auto& [name, type] : names) {
      // A lossy name would name no file on disk, and two such names could share one id.
      if (!is_valid_utf8(name)) continue;
      std::string path = prefix + name;
      if (type == DT_UNKNOWN) {  // a file system that does not tell: ask, without following
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_REG) {
        add_file(std::move(path), prefix.size());
      } else if (type == DT_DIR) {
        if (folder(path) != 0) unlisted(path);
      } else if (type == DT_LNK) {
        struct stat st;
        // A broken link may lead to a drive that is not there now: what it held stays.
        if (::stat(path.c_str(), &st) != 0) unlisted(path);
        else if (S_ISREG(st.st_mode)) add_file(std::move(path), prefix.size());
        else if (S_ISDIR(st.st_mode)) links.push_back(std::move(path));
      }
    }
    return 0;
  }
};

std::size_t last_name_pos(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

Result<Walk> walk_tree(const std::string& root, const ScanFs& fs) {
  std::size_t name_pos = last_name_pos(root);
  // "/" has no last component: its name is the whole text.
  std::string_view name = name_pos == root.size() ? std::string_view(root) : std::string_view(root).substr(name_pos);
  if (name.starts_with('.')) return Walk{};
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return fail(os::sys_error(errno));
  Walker w(fs);
  if (S_ISREG(st.st_mode)) {
    w.rel_pos = root.size();
    w.add_file(root, name_pos);
  } else if (S_ISDIR(st.st_mode)) {
    w.rel_pos = root.ends_with('/') ? root.size() : root.size() + 1;
    if (int err = w.folder(root); err != 0) return fail(os::sys_error(err));
    for (std::size_t i = 0; i < w.links.size(); ++i) {
      std::string link = std::move(w.links[i]);
      if (w.folder(link) != 0) w.unlisted(link);
    }
  }
  return std::move(w.out);
}

}  // namespace qx::scan
