// scan_folder against real folders: what it keeps of a stored album, and when it must stop.
#include <gtest/gtest.h>

#include "records/hex_id.hpp"
#include "store/scan.hpp"
#include "temp_tree.hpp"

namespace qx {
namespace {

using testing::slurp;
using testing::TempTree;
namespace fs = std::filesystem;

struct ScanFixture : ::testing::Test {
  TempTree t;
  Store s = *open_store(t.dir / "root", t.dir / "cache");
  fs::path photos = t.dir / "Shoot";
  std::string id;
  fs::path doc;

  void SetUp() override {
    // The files come first: fs::canonical throws on a folder that does not exist, and id and doc
    // depend on it.
    for (const char* f : {"DSC_1.NEF", "dsc_1.jpg", "b.jpg", "sub/c.png"}) t.file("Shoot/" + std::string(f), "x");
    id = hex_id(fs::canonical(photos).string());
    doc = album_path(s.root, id);
  }
  // Scans once and puts a user mark on the first photo.
  Album marked() {
    auto a = scan_folder(s, photos.string());
    EXPECT_TRUE(a) << a.error().chain_text();
    a->photos[0].user.rating = 4;
    EXPECT_TRUE(save_album(s, *a));
    return *a;
  }
  std::vector<fs::path> aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(s.root / "albums"))
      if (e.path().filename().string().starts_with(id + ".json.bad-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(ScanFixture, NewAlbumThenRescanKeepsAlbumFields) {
  auto first = scan_folder(s, photos.string());
  ASSERT_TRUE(first) << first.error().chain_text();
  EXPECT_EQ(first->summary.id, id);
  EXPECT_EQ(first->summary.name, "Shoot");
  EXPECT_EQ(first->summary.photoCount, 3u);
  ASSERT_EQ(first->photos[1].name, "DSC_1.NEF");
  EXPECT_EQ(first->photos[1].pairPath, fs::canonical(photos / "dsc_1.jpg").string());
  EXPECT_GT(first->summary.createdAt, 0);

  Album stored = *first;
  // Values a new scan would not come up with, so finding them again proves that they were read
  // from the document.
  stored.summary.name = "Renamed";
  stored.summary.createdAt = 5;
  stored.summary.analysisMs = 77;
  stored.cull = Value(ValueObject{{"mode", Value("auto")}});
  ASSERT_TRUE(save_album(s, stored));
  // The same folder spelt another way: sub/.. and the trailing slash resolve to the same canonical
  // path and so to the same album.
  auto again = scan_folder(s, (photos / "sub" / "..").string() + "/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->summary.name, "Renamed");
  EXPECT_EQ(again->summary.createdAt, 5);
  EXPECT_EQ(again->summary.analysisMs, 77u);
  EXPECT_EQ(again->cull, stored.cull);
  // Not strictly greater, as both times may fall on the same clock tick.
  EXPECT_GE(again->summary.updatedAt, stored.summary.updatedAt);
}

TEST_F(ScanFixture, BrokenDocumentIsMovedAsideNotOverwritten) {
  marked();
  const std::string good = slurp(doc);
  // Two ways to be broken: JSON cut off half way, and a closed object whose string holds the byte
  // 0xFF, which UTF-8 never uses.
  for (const std::string& broken : {good.substr(0, good.size() / 2), std::string("{\"id\":\"\xff\"}")}) {
    // Clears what the round before set aside, so that exactly one file is expected in each round.
    for (auto& p : aside()) fs::remove(p);
    t.file("root/albums/" + id + ".json", broken);
    auto a = scan_folder(s, photos.string());
    ASSERT_TRUE(a) << a.error().chain_text();
    EXPECT_FALSE(a->photos[0].user.rating);  // a new album...
    auto moved = aside();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(slurp(moved[0]), broken);  // ...and the old bytes kept beside it
    EXPECT_FALSE(is_album_document_name(moved[0].filename().string()));
    EXPECT_TRUE(load_album(s, id));
  }
}

TEST_F(ScanFixture, UnreadableDocumentStopsTheScan) {
  // A document that cannot be read is not treated as a broken one: it is not moved aside, and the
  // scan ends with the error.
  fs::create_directory(doc);  // a folder where the document should be
  auto a = scan_folder(s, photos.string());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().chain, std::vector<std::string>{"Is a directory"});
  EXPECT_TRUE(fs::is_directory(doc));
  EXPECT_TRUE(aside().empty());
}

TEST_F(ScanFixture, MetadataFailureAfterTheWalkLeavesTheDocument) {
  marked();
  const std::string stored = slurp(doc);
  ScanFs vanish = system_scan_fs();
  auto real = vanish.stat;
  // This hook returns the error number instead of setting errno. real is a copy of the system
  // function, needed since vanish.stat itself is being replaced.
  vanish.stat = [real](const std::string& p, struct stat& st) { return p.ends_with("/b.jpg") ? ENOENT : real(p, st); };
  auto a = scan_folder(s, photos.string(), vanish);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "No such file or directory");
  EXPECT_EQ(slurp(doc), stored);
}

TEST_F(ScanFixture, FailedSaveLeavesTheDocument) {
  marked();
  const std::string stored = slurp(doc);
  t.file("Shoot/new.jpg");
  // The folder occupies a path that the save needs for its temporary file, so the save fails
  // before the document is replaced.
  fs::create_directory(album_path(s.root, id + ".tmp"));
  auto a = scan_folder(s, photos.string());
  ASSERT_FALSE(a);
  EXPECT_EQ(slurp(doc), stored);
}

TEST_F(ScanFixture, SavesUnderTheFolderIdWhateverTheDocumentHolds) {
  marked();
  const std::string other = "0123456789abcdef";
  std::string text = slurp(doc);
  // Only the first occurrence of the id changes, and the file keeps its name, so the scan still
  // finds the document and its marks.
  text.replace(text.find(id), id.size(), other);
  t.file("root/albums/" + id + ".json", text);
  auto a = scan_folder(s, photos.string());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->summary.id, id);
  EXPECT_EQ(a->photos[0].user.rating, 4);
  EXPECT_FALSE(fs::exists(album_path(s.root, other)));
}

TEST_F(ScanFixture, FolderPathsThatNameNoUsableFolder) {
  auto missing = scan_folder(s, (t.dir / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain, (std::vector<std::string>{kInvalidFolder, "No such file or directory"}));
  // This folder exists, but a lone byte 0xE9 is not valid UTF-8, so its path is refused like a
  // missing one.
  t.file(std::string("caf\xe9/x.jpg"));
  auto lossy = scan_folder(s, (t.dir / "caf\xe9").string());
  ASSERT_FALSE(lossy);
  EXPECT_EQ(lossy.error().message(), kInvalidFolder);
  EXPECT_EQ(std::distance(fs::directory_iterator(s.root / "albums"), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace qx
