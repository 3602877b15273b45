// What a rescan keeps of the user's marks when the folder changed under it: folders it cannot
// list, RAW files added or removed beside a culled JPEG, links to folders of the album itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "records/hex_id.hpp"
#include "records/json.hpp"
#include "store/scan.hpp"
#include "temp_tree.hpp"

namespace qx {

// Photos compared in a failure show as their JSON text.
void PrintTo(const Photo& p, std::ostream* os) { *os << write_json(p); }

namespace {

using testing::slurp;
using testing::TempTree;
namespace fs = std::filesystem;

using Ratings = std::map<std::string, int>;  // relPath -> rating (0: no mark)

// stored is the album as scan_and_mark last saved it, the baseline that rescans are compared with.
// Members are initialised in the order they are declared, so t must stay first: s and shoot are
// built from t.dir.
struct Rescan : ::testing::Test {
  TempTree t;
  Store s = *open_store(t.dir / "root", t.dir / "cache");
  fs::path shoot = t.dir / "Shoot";
  Album stored;

  // fs::canonical throws when the folder does not exist, so this can be called only while shoot is
  // there.
  fs::path doc() const { return album_path(s.root, hex_id(fs::canonical(shoot).string())); }

  // Scans the files, then rates the named photos and gives each an exposure of rating / 10, as
  // analysis results would sit beside them.
  void scan_and_mark(const std::vector<std::string>& files, const Ratings& marks) {
    for (const auto& f : files) t.file("Shoot/" + f, f);
    auto a = scan_folder(s, shoot.string());
    ASSERT_TRUE(a) << a.error().chain_text();
    // Width and metrics go on all photos, marked or not: a record that lacks them after a rescan
    // was made new or reset.
    for (auto& p : a->photos) {
      p.width = 600;
      p.metrics = Metrics{1, 1, 0.5f, 0.2f, 0, 0, "0000000000000000"};
      // Paired files give one record, so a mark has to name the RAW file, not its JPEG; a name
      // without a record is skipped silently. A rating of 0 still writes an edit.
      if (auto m = marks.find(p.relPath); m != marks.end()) {
        p.user.rating = m->second;
        p.edit = Edit{};
        p.edit->exposure = m->second / 10.0f;
      }
    }
    ASSERT_TRUE(save_album(s, *a));
    stored = *a;
  }

  // relPath -> rating of every photo; a mark's edit must have come with it.
  static Ratings ratings(const Album& a) {
    Ratings out;
    for (const auto& p : a.photos) {
      const int r = p.user.rating.value_or(0);
      out[p.relPath] = r;
      if (r) {
        EXPECT_TRUE(p.edit) << p.relPath;
        if (p.edit) {
          EXPECT_FLOAT_EQ(p.edit->exposure, r / 10.0f) << p.relPath;
        }
      }
    }
    return out;
  }

  // The reference points into stored.photos, so it holds only until the next scan_and_mark
  // replaces the album.
  const Photo& stored_photo(const std::string& rel) const {
    auto it = std::find_if(stored.photos.begin(), stored.photos.end(), [&](auto& p) { return p.relPath == rel; });
    EXPECT_NE(it, stored.photos.end()) << rel;
    return *it;
  }
};

// Each row is one round: scan files, save marks, change the folder, scan again, compare with want.
// A mark can outlive its file name: IMG_1.jpg rated 5 hands rating and edit to IMG_1.CR2 once that
// RAW file turns up beside it, and a.jpg takes over the 4 of a.NEF when the RAW file goes.
TEST_F(Rescan, MarksFollowThePhotoWhenTheFolderChanges) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    Ratings marks;
    std::function<void(const TempTree&)> change;
    Ratings want;
    // Set where the rescan meets none of the stored photos: the stored album is then returned as
    // it was and nothing is written.
    bool document_untouched = false;
  };
  auto add = [](std::string rel) { return [rel](const TempTree& t) { t.file("Shoot/" + rel, "raw"); }; };
  auto remove = [](std::string rel) { return [rel](const TempTree& t) { fs::remove(t.dir / "Shoot" / rel); }; };
  const Case cases[] = {
      {"RAW added beside a culled JPEG", {"IMG_1.jpg", "b.jpg"}, {{"IMG_1.jpg", 5}}, add("IMG_1.CR2"),
       {{"IMG_1.CR2", 5}, {"b.jpg", 0}}},
      {"RAW added beside a culled JPEG of another case", {"sub/img_2.JPEG"}, {{"sub/img_2.JPEG", 3}},
       add("sub/IMG_2.nef"), {{"sub/IMG_2.nef", 3}}},
      {"RAW added in another folder takes nothing", {"IMG_1.jpg"}, {{"IMG_1.jpg", 5}}, add("other/IMG_1.CR2"),
       {{"IMG_1.jpg", 5}, {"other/IMG_1.CR2", 0}}},
      {"RAW removed beside its JPEG", {"a.NEF", "a.jpg", "b.jpg"}, {{"a.NEF", 4}, {"b.jpg", 1}}, remove("a.NEF"),
       {{"a.jpg", 4}, {"b.jpg", 1}}},
      {"links to a sub-folder of the album",
       {"sub/c.jpg", "d.jpg"},
       {{"sub/c.jpg", 3}},
       [](const TempTree& t) {
         // Enough names that some link is listed before the folder itself, whatever the order.
         for (const char* l : {"aa", "mm", "zz", "0", "Sub", "sub_", "x1", "x2", "x3"}) t.link("Shoot/" + std::string(l), "sub");
       },
       {{"sub/c.jpg", 3}, {"d.jpg", 0}}},
      {"a link to a folder elsewhere still adds it", {"a.jpg"}, {{"a.jpg", 2}},
       [](const TempTree& t) {
         // The link target is read from the link's own folder, so ../outside in Shoot is outside
         // beside it.
         t.file("outside/o.jpg");
         t.link("Shoot/ext", "../outside");
       },
       {{"a.jpg", 2}, {"ext/o.jpg", 0}}},
      {"every photo gone, as an empty mount folder", {"a.jpg", "sub/b.jpg"}, {{"a.jpg", 5}},
       [](const TempTree& t) {
         // The folder is made again so that it can be opened and keeps its path, hence its
         // document, but lists nothing.
         fs::remove_all(t.dir / "Shoot");
         fs::create_directory(t.dir / "Shoot");
       },
       {{"a.jpg", 5}, {"sub/b.jpg", 0}}, true},
      {"every photo replaced by others", {"a.jpg"}, {{"a.jpg", 5}},
       [](const TempTree& t) {
         // No stored photo is found any more, so other.jpg is not taken in either and want still
         // holds a.jpg alone.
         fs::remove(t.dir / "Shoot/a.jpg");
         t.file("Shoot/other.jpg");
       },
       {{"a.jpg", 5}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows use the same folder path and so the same album id: without clearing albums, the
    // marks of the row before would carry over into this one.
    fs::remove_all(shoot);
    fs::remove_all(t.dir / "outside");
    fs::remove_all(s.root / "albums");
    fs::create_directories(s.root / "albums");
    scan_and_mark(c.files, c.marks);
    const std::string before = slurp(doc());
    c.change(t);
    auto a = scan_folder(s, shoot.string());
    ASSERT_TRUE(a) << a.error().chain_text();
    EXPECT_EQ(ratings(*a), c.want);
    if (c.document_untouched) {
      EXPECT_EQ(slurp(doc()), before);
      EXPECT_EQ(a->summary.updatedAt, stored.summary.updatedAt);
      EXPECT_EQ(a->photos, stored.photos);
    } else {
      EXPECT_NE(a->summary.updatedAt, 0);
      EXPECT_EQ(ratings(*load_album(s, a->summary.id)), c.want);
    }
    // Marks may move to a new relPath but measurements may not: IMG_1.CR2 gets the 5 of IMG_1.jpg,
    // yet its width and metrics start empty.
    for (const auto& p : a->photos)
      if (std::none_of(stored.photos.begin(), stored.photos.end(), [&](auto& o) { return o.relPath == p.relPath; })) {
        EXPECT_FALSE(p.metrics || p.width) << p.relPath << ": a new photo is analysed again";
      }
  }
}

// A listing that fails half way (a disk error): the folder's photos stand as they were.
TEST_F(Rescan, AListingThatFailsKeepsTheRecordsUnderIt) {
  const Ratings marked{{"a.jpg", 1}, {"sub/b.jpg", 5}, {"sub/c.jpg", 0}, {"sub/deep/d.jpg", 2}};
  scan_and_mark({"a.jpg", "sub/b.jpg", "sub/c.jpg", "sub/deep/d.jpg"}, marked);
  fs::remove(shoot / "sub/c.jpg");  // not seen, since the listing fails
  t.file("Shoot/new.jpg");
  ScanFs failing = system_scan_fs();
  // readdir tells failure from the end of a folder only by errno, so it must be set along with the
  // null. n counts calls for sub alone, as sub/deep does not end in /sub: three entries come
  // through, the fourth call fails. The counter is not reset, so failing serves one scan.
  failing.read_dir = [n = 0](DIR* d, const std::string& path) mutable -> dirent* {
    if (path.ends_with("/sub") && ++n > 3) {
      errno = EIO;
      return nullptr;
    }
    return ::readdir(d);
  };
  auto a = scan_folder(s, shoot.string(), failing);
  ASSERT_TRUE(a) << a.error().chain_text();
  // sub/c.jpg is still expected though its file is gone: a listing that broke off cannot prove
  // that a photo was removed. new.jpg lies in a folder that listed well, so it is added.
  Ratings want = marked;
  want["new.jpg"] = 0;
  EXPECT_EQ(ratings(*a), want);
  for (const auto& p : a->photos)
    if (p.relPath.starts_with("sub/")) {
      EXPECT_EQ(p, stored_photo(p.relPath));
    }
  // The order is the usual one, kept records and new photos together.
  std::vector<std::string> order;
  for (const auto& p : a->photos) order.push_back(p.relPath);
  EXPECT_EQ(order, (std::vector<std::string>{"a.jpg", "new.jpg", "sub/b.jpg", "sub/c.jpg", "sub/deep/d.jpg"}));
}

// Root lists every folder: these run again as an unprivileged user (tests/store/CMakeLists.txt).
TEST_F(Rescan, PhotosUnderAFolderThatCannotBeListedKeepTheirRecords) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  struct Case {
    const char* what;
    const char* folder;  // under t.dir
    fs::perms mode;
    const char* under;   // relPath prefix of the photos it holds
  };
  const Case cases[] = {
      {"an unreadable sub-folder", "Shoot/sub", fs::perms::none, "sub/"},
      {"a sub-folder that can be searched but not listed", "Shoot/sub", fs::perms::owner_exec, "sub/"},
      {"a deeper folder", "Shoot/sub/deep", fs::perms::none, "sub/deep/"},
      {"a folder elsewhere reached by a link", "outside", fs::perms::none, "ext/"},
  };
  const Ratings marked{{"a.jpg", 1}, {"sub/c.jpg", 5}, {"sub/deep/d.jpg", 2}, {"ext/o.jpg", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes the link Shoot/ext without following it, so outside survives from row to
    // row.
    fs::remove_all(shoot);
    fs::remove_all(s.root / "albums");
    fs::create_directories(s.root / "albums");
    t.file("outside/o.jpg", "o");
    t.link("Shoot/ext", "../outside");
    scan_and_mark({"a.jpg", "sub/c.jpg", "sub/deep/d.jpg"}, marked);
    ASSERT_EQ(ratings(stored), marked);

    fs::permissions(t.dir / c.folder, c.mode);
    auto a = scan_folder(s, shoot.string());
    // Access is restored before the first ASSERT: a failed one leaves the test at once, and a
    // locked folder could not be emptied by later cleanup.
    fs::permissions(t.dir / c.folder, fs::perms::owner_all);
    ASSERT_TRUE(a) << a.error().chain_text();
    EXPECT_EQ(ratings(*a), marked);
    for (const auto& p : a->photos)
      if (p.relPath.starts_with(c.under)) {
        EXPECT_EQ(p, stored_photo(p.relPath)) << p.relPath << " was touched";
      }
    EXPECT_EQ(ratings(*load_album(s, a->summary.id)), marked);

    auto back = scan_folder(s, shoot.string());  // readable again: nothing was lost meanwhile
    ASSERT_TRUE(back) << back.error().chain_text();
    EXPECT_EQ(ratings(*back), marked);
  }
}

// Unlike an unlistable sub-folder, which keeps its records, these failures end the scan with an
// error: the album folder cannot be listed, or a name was listed but its metadata could not be
// read.
TEST_F(Rescan, AFolderThatCannotBeReadStopsTheScanAndWritesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  struct Case {
    const char* what;
    const char* folder;
    fs::perms mode;
  };
  const Case cases[] = {
      {"the album folder itself", "Shoot", fs::perms::none},
      {"the album folder, searchable but not listable", "Shoot", fs::perms::owner_exec},
      // Its names are listed but their metadata cannot be read.
      {"a sub-folder that can be listed but not searched", "Shoot/sub", fs::perms::owner_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(shoot);
    fs::remove_all(s.root / "albums");
    fs::create_directories(s.root / "albums");
    scan_and_mark({"a.jpg", "sub/c.jpg"}, {{"a.jpg", 5}, {"sub/c.jpg", 3}});
    const std::string before = slurp(doc());
    fs::permissions(t.dir / c.folder, c.mode);
    auto a = scan_folder(s, shoot.string());
    fs::permissions(t.dir / c.folder, fs::perms::owner_all);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().chain, std::vector<std::string>{"Permission denied"});
    EXPECT_EQ(slurp(doc()), before);
  }
  // A folder never scanned before: no document is made for it.
  t.file("Locked/x.jpg");
  fs::permissions(t.dir / "Locked", fs::perms::none);
  auto a = scan_folder(s, (t.dir / "Locked").string());
  fs::permissions(t.dir / "Locked", fs::perms::owner_all);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "Permission denied");
  // The one entry is the Shoot document of the last row; a document for Locked, or a temporary
  // file left behind, would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.root / "albums"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qx
