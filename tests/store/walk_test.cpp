// The walker: what it yields, under which names, and what it skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "store/scan.hpp"
#include "temp_tree.hpp"

namespace qx::scan {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

// relPath -> full path, so the test does not depend on the listing order.
std::map<std::string, std::string> walked(const fs::path& root, std::vector<std::string>* unlisted = nullptr,
                                          const ScanFs& sfs = system_scan_fs()) {
  std::map<std::string, std::string> out;
  auto walk = walk_tree(root.string(), sfs);
  EXPECT_TRUE(walk) << walk.error().chain_text();
  if (!walk) return out;
  if (unlisted) *unlisted = walk->unlisted;
  for (const auto& e : walk->files) {
    EXPECT_EQ(e.path.substr(e.name_pos).find('/'), std::string::npos) << e.path;
    EXPECT_TRUE(out.emplace(std::string(e.rel()), e.path).second) << "walked twice: " << e.path;
  }
  return out;
}

TEST(Walk, FollowsLinksSkipsHiddenLoopsBrokenLinksAndNonUtf8Names) {
  TempTree t;
  auto root = t.dir / "shoot";
  t.file("outside/o.jpg");
  t.file("shoot/a.jpg");
  t.file("shoot/README");
  t.file("shoot/sub/deep/b.NEF");
  t.file("shoot/.hidden/x.jpg");
  t.file("shoot/.dot.jpg");
  t.file("shoot/sub/.cfg");
  t.file(std::string("shoot/caf\xe9.jpg"));
  t.file(std::string("shoot/bad\xff/in.jpg"));
  t.link("shoot/loop", ".");
  t.link("shoot/sub/up", "..");  // back to the root, an ancestor
  t.link("shoot/ext", "../outside");
  t.link("shoot/broken.jpg", "/nonexistent/x.jpg");
  t.link("shoot/lnk.jpg", "../outside/o.jpg");
  fs::create_directory(root / "empty");

  std::vector<std::string> unlisted;
  auto w = walked(root, &unlisted);
  EXPECT_EQ(unlisted, std::vector<std::string>{"broken.jpg/"});  // it may have led to a folder
  std::map<std::string, std::string> want{
      {"a.jpg", (root / "a.jpg").string()},
      {"README", (root / "README").string()},
      {"sub/deep/b.NEF", (root / "sub/deep/b.NEF").string()},
      {"ext/o.jpg", (root / "ext/o.jpg").string()},  // the path under the link, not its target
      {"lnk.jpg", (root / "lnk.jpg").string()},
  };
  EXPECT_EQ(w, want);
}

// Five folders that each link to the four others (no link to an ancestor): every real folder
// is entered once, so each file is met once, under whichever path reached it first.
TEST(Walk, CrossLinkedFoldersGiveEachFileOnce) {
  TempTree t;
  const auto root = t.dir / "shoot";
  constexpr int kFolders = 5;
  for (int i = 0; i < kFolders; ++i) t.file("shoot/f" + std::to_string(i) + "/p" + std::to_string(i) + ".jpg");
  for (int i = 0; i < kFolders; ++i)
    for (int j = 0; j < kFolders; ++j)
      if (i != j) t.link("shoot/f" + std::to_string(i) + "/to" + std::to_string(j), "../f" + std::to_string(j));

  const auto w = walked(root);
  std::map<std::string, int> by_name;
  for (const auto& [rel, path] : w) ++by_name[fs::path(path).filename().string()];
  EXPECT_EQ(w.size(), std::size_t(kFolders));
  for (int i = 0; i < kFolders; ++i) EXPECT_EQ(by_name["p" + std::to_string(i) + ".jpg"], 1) << i;
}

// Kernel views are not entered: a link to /proc would lead through every process's cwd and
// root back into the file system again and again.
TEST(Walk, PseudoFileSystemsAreNotEntered) {
  if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc here";
  TempTree t;
  const auto root = t.dir / "shoot";
  t.file("shoot/a.jpg");
  t.link("shoot/proc", "/proc");
  t.link("shoot/sys", "/sys");
  EXPECT_EQ(walked(root), (std::map<std::string, std::string>{{"a.jpg", (root / "a.jpg").string()}}));
  EXPECT_TRUE(walk_tree("/proc")->files.empty());
}

// Folders reached by their own path are walked before any link: a link to a folder of the tree
// gives nothing, whatever the listing order, while one to a folder elsewhere still counts once.
TEST(Walk, ARealFolderKeepsItsOwnPath) {
  TempTree t;
  const auto root = t.dir / "shoot";
  t.link("shoot/aa", "sub/deep");  // made before the folders, so listed first by some file systems
  t.link("shoot/ab", "sub");
  t.file("shoot/sub/c.jpg");
  t.file("shoot/sub/deep/d.jpg");
  t.file("outside/o.jpg");
  t.link("shoot/sub/zz", "../sub2");
  t.file("shoot/sub2/e.jpg");
  t.link("shoot/ext1", "../outside");
  t.link("shoot/sub/ext2", "../../outside");
  const auto w = walked(root);
  std::set<std::string> rels;
  for (const auto& [rel, path] : w) rels.insert(rel);
  EXPECT_TRUE(rels.count("sub/c.jpg") && rels.count("sub/deep/d.jpg") && rels.count("sub2/e.jpg")) << w.size();
  EXPECT_EQ(rels.count("ext1/o.jpg") + rels.count("sub/ext2/o.jpg"), 1u);
  EXPECT_EQ(rels.size(), 4u);
}

// A listing that fails half way keeps nothing of that folder and names it; at the root it is
// the walk's error.
TEST(Walk, AFolderWhoseListingFailsIsNamed) {
  TempTree t;
  const auto root = t.dir / "shoot";
  for (const char* f : {"shoot/a.jpg", "shoot/sub/b.jpg", "shoot/sub/c.jpg", "shoot/sub/deep/d.jpg", "shoot/z/e.jpg"})
    t.file(f);
  auto failing_in = [](std::string folder) {
    ScanFs sfs = system_scan_fs();
    sfs.read_dir = [folder, n = 0](DIR* d, const std::string& path) mutable -> dirent* {
      if (path.ends_with(folder) && ++n > 3) {  // ".", ".." and one name, then the disk fails
        errno = EIO;
        return nullptr;
      }
      return ::readdir(d);
    };
    return sfs;
  };
  std::vector<std::string> unlisted;
  const auto w = walked(root, &unlisted, failing_in("/sub"));
  EXPECT_EQ(unlisted, std::vector<std::string>{"sub/"});
  std::set<std::string> rels;
  for (const auto& [rel, path] : w) rels.insert(rel);
  EXPECT_EQ(rels, (std::set<std::string>{"a.jpg", "z/e.jpg"}));

  auto at_root = walk_tree(root.string(), failing_in("/shoot"));
  ASSERT_FALSE(at_root);
  EXPECT_EQ(at_root.error().chain, std::vector<std::string>{"Input/output error"});
}

TEST(Walk, FolderContentsFollowTheFolderInListingOrder) {
  TempTree t;
  for (const char* f : {"r/a/1.jpg", "r/a/2.jpg", "r/b/3.jpg", "r/4.jpg"}) t.file(f);
  auto entries = walk_tree((t.dir / "r").string())->files;
  ASSERT_EQ(entries.size(), 4u);
  // Whatever the listing order, a folder's files come together (depth first).
  std::vector<std::string> folders;
  for (const auto& e : entries) {
    auto rel = std::string(e.rel());
    auto slash = rel.find('/');
    std::string top = slash == std::string::npos ? rel : rel.substr(0, slash);
    if (folders.empty() || folders.back() != top) folders.push_back(top);
  }
  EXPECT_EQ(folders.size(), 3u);
}

TEST(Walk, RootForms) {
  TempTree t;
  auto file = t.file("one/IMG_0001.JPG");
  auto single = walk_tree(file.string())->files;
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].rel(), "");
  EXPECT_EQ(single[0].name(), "IMG_0001.JPG");
  EXPECT_EQ(single[0].path, file.string());

  t.file(".dotroot/x.jpg");
  EXPECT_TRUE(walk_tree((t.dir / ".dotroot").string())->files.empty());
  t.file("one/.x.jpg");
  EXPECT_TRUE(walk_tree((t.dir / "one/.x.jpg").string())->files.empty());
  auto missing = walk_tree((t.dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain, std::vector<std::string>{"No such file or directory"});
}

}  // namespace
}  // namespace qx::scan
