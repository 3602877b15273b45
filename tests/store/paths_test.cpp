// Store folders, names and the checks that keep cache names inside the cache.
#include <gtest/gtest.h>

#include "store/fs.hpp"
#include "store/store.hpp"
#include "temp_tree.hpp"

namespace qx {
namespace {

using testing::mode_of;
using testing::slurp;
using testing::TempTree;
namespace fs = std::filesystem;

// The path mixes a folder that exists with two that do not: "open" keeps its 0755, while "a" and
// "b" below it are made 0700. Tightening the mode of existing parents would fail the first check.
TEST(Files, PrivateDirsAreCreatedWith0700AndExistingOnesKept) {
  TempTree t;
  fs::create_directory(t.dir / "open");
  fs::permissions(t.dir / "open", fs::perms(0755));
  ASSERT_TRUE(fsx::make_private_dirs(t.dir / "open" / "a" / "b"));
  EXPECT_EQ(mode_of(t.dir / "open"), 0755u);
  EXPECT_EQ(mode_of(t.dir / "open" / "a"), 0700u);
  EXPECT_EQ(mode_of(t.dir / "open" / "a" / "b"), 0700u);
  ASSERT_TRUE(fsx::make_private_dirs(t.dir / "open" / "a" / "b"));  // existing is fine
  t.file("plain", "x");
  // A plain file blocks the call both as a parent of the wanted folder and as the wanted folder
  // itself, so "already exists" counts as success for directories only.
  EXPECT_FALSE(fsx::make_private_dirs(t.dir / "plain" / "c"));
  EXPECT_FALSE(fsx::make_private_dirs(t.dir / "plain"));
}

TEST(Files, TimesInMilliseconds) {
  struct Case { timespec t; std::int64_t ms; };
  // Nanoseconds are cut, not rounded: 123456789 ns adds 123 ms and 999999 ns adds 0. Times before
  // 1970 give 0, even {-1, 500000000}, which is only half a second early.
  for (const auto& c : {Case{{1700000000, 123456789}, 1700000000123}, Case{{0, 999999}, 0},
                        Case{{-100, 0}, 0}, Case{{-1, 500000000}, 0}, Case{{1, 1000000}, 1001}})
    EXPECT_EQ(fsx::timespec_ms(c.t), c.ms) << c.t.tv_sec << "." << c.t.tv_nsec;
  EXPECT_GT(fsx::now_ms(), 1700000000000);
}

TEST(StorePaths, OpenStoreCreatesPrivateFolders) {
  TempTree t;
  auto s = open_store(t.dir / "data" / "app", t.dir / "cache" / "app");
  ASSERT_TRUE(s);
  EXPECT_EQ(mode_of(t.dir / "data" / "app" / "albums"), 0700u);
  EXPECT_EQ(mode_of(t.dir / "data" / "app"), 0700u);
  EXPECT_EQ(mode_of(t.dir / "cache" / "app"), 0700u);
  // The id is put into the name as given, which is how "<id>.tmp" yields the temporary file beside
  // the document.
  EXPECT_EQ(album_path(s->root, "e71fa2190541574b.tmp"), t.dir / "data/app/albums/e71fa2190541574b.tmp.json");
  EXPECT_TRUE(open_store(t.dir / "data" / "app", t.dir / "cache" / "app"));  // again: fine

  t.file("blocked", "x");
  auto bad = open_store(t.dir / "blocked", t.dir / "c2");
  ASSERT_FALSE(bad);
  // The data folder fails first, and the cache folder must then not have been made.
  EXPECT_FALSE(fs::exists(t.dir / "c2"));
}

TEST(StorePaths, AlbumDocumentNames) {
  struct Case { const char* name; bool listed; };
  // The suffix is matched by exact case and needs something before it: ".json" has an empty stem,
  // while "..json" has the stem "." and is listed. Names ending in ".tmp.json" are left out
  // although they end in ".json".
  for (const auto& c : {Case{"0123456789abcdef.json", true}, Case{"anything.json", true},
                        Case{"X.JSON", false}, Case{"a.Json", false}, Case{".json", false},
                        Case{"0123456789abcdef.tmp.json", false}, Case{"a.json.bad-1700000000000", false},
                        Case{"json", false}, Case{"a.json.tmp", false}, Case{"..json", true}})
    EXPECT_EQ(is_album_document_name(c.name), c.listed) << c.name;
}

TEST(StorePaths, NewestFirstKeepsListingOrderOnTies) {
  // Enough entries that a sort which is not stable would show it.
  std::vector<AlbumSummary> list;
  for (int i = 0; i < 64; ++i) {
    AlbumSummary a;
    a.id = std::to_string(i);
    // 7 leaves 1 when divided by 3, so this is i % 3 - 1: i = 0, 1, 2, 3 give -1, 0, 1, -1.
    a.updatedAt = (i * 7) % 3 - 1;  // -1, 0 and 1, interleaved
    list.push_back(a);
  }
  sort_summaries_newest_first(list);
  for (size_t i = 1; i < list.size(); ++i) {
    ASSERT_GE(list[i - 1].updatedAt, list[i].updatedAt);
    // Ids hold the position at insertion, so among equal times they must still rise. They are
    // compared as numbers because as text "10" would sort before "9".
    if (list[i - 1].updatedAt == list[i].updatedAt)
      EXPECT_LT(std::stoi(list[i - 1].id), std::stoi(list[i].id)) << "listing order lost at " << i;
  }
  EXPECT_EQ(list.front().updatedAt, 1);
  EXPECT_EQ(list.back().updatedAt, -1);
}

TEST(StorePaths, CacheDirAndDeletion) {
  TempTree t;
  auto s = open_store(t.dir / "root", t.dir / "cache");
  ASSERT_TRUE(s);
  const std::string id = "0123456789abcdef";
  // With the cache root gone too, the call has to create both levels again.
  fs::remove_all(t.dir / "cache");
  auto dir = album_cache_dir(*s, id);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, t.dir / "cache" / id);
  EXPECT_EQ(mode_of(*dir), 0700u);

  // Links inside the cache folder are removed, not followed.
  auto keep = t.file("elsewhere/keep.jpg", "x");
  t.link("cache/" + id + "/ln", (t.dir / "elsewhere").string());
  t.file("root/albums/" + id + ".json", "{}");
  t.file("root/albums/" + id + ".tmp.json", "{}");
  delete_album_files(*s, id);
  EXPECT_FALSE(fs::exists(t.dir / "cache" / id));
  EXPECT_FALSE(fs::exists(album_path(s->root, id)));
  EXPECT_TRUE(fs::exists(keep));
  // Deletion goes by the exact id, so the temporary document beside it stays.
  EXPECT_TRUE(fs::exists(album_path(s->root, id + ".tmp")));
  delete_album_files(*s, id);  // twice: nothing to do, no failure

  // The last id has 15 digits, one short, and the fourth has the right length but upper-case
  // letters.
  for (const char* bad : {"..", "", "/etc", "ABCDEF0123456789", "0123456789abcdef/..", "0123456789abcde"}) {
    auto r = album_cache_dir(*s, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().chain, std::vector<std::string>{kAlbumNotFound});
  }
  // Joined to the cache folder, ".." would name the whole temporary tree, so this file would
  // vanish if the id were not checked before deleting.
  t.file("cache/x", "x");
  delete_album_files(*s, "..");
  EXPECT_TRUE(fs::exists(t.dir / "cache" / "x"));
}

TEST(StorePaths, PhotoCacheNamesNeedIdentifiers) {
  // The store is built directly, without open_store, as only the returned path is checked here.
  Store s{"/data", "/cache"};
  const std::string album = "0123456789abcdef";
  auto ok = photo_cache_file(s, album, "fedcba9876543210", "_t.jpg");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->string(), "/cache/0123456789abcdef/fedcba9876543210_t.jpg");
  struct Case { const char* album; const char* photo; const char* suffix; const char* error; };
  // Each row spoils one part and keeps the others valid, so the error shows which check refused
  // it. A bad suffix is reported with the same error as a bad photo id.
  for (const auto& c : {Case{"../../x", "fedcba9876543210", "_t.jpg", kAlbumNotFound},
                        Case{album.c_str(), "../../x", "_t.jpg", kInvalidPhotoId},
                        Case{album.c_str(), "", "_p.jpg", kInvalidPhotoId},
                        Case{album.c_str(), "FEDCBA9876543210", "_m.png", kInvalidPhotoId},
                        Case{album.c_str(), "fedcba9876543210", "/../../x.jpg", kInvalidPhotoId}}) {
    auto r = photo_cache_file(s, c.album, c.photo, c.suffix);
    ASSERT_FALSE(r) << c.photo;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace qx
