// Album documents and the presets file on disk.
#include <gtest/gtest.h>

#include <cmath>

#include "records/json.hpp"
#include "store/store.hpp"
#include "temp_tree.hpp"

namespace qx {
namespace {

using testing::slurp;
using testing::TempTree;
namespace fs = std::filesystem;

const std::string kId = "e71fa2190541574b";

struct StoreFixture : ::testing::Test {
  TempTree t;
  Store s = *open_store(t.dir / "root", t.dir / "cache");
  fs::path doc = album_path(s.root, kId);
  fs::path temp = album_path(s.root, kId + ".tmp");
};

Photo photo(const std::string& rel, std::optional<std::string> thumb = std::nullopt) {
  Photo p;
  p.id = "0000000000000000";
  p.relPath = p.name = p.path = rel;
  p.ext = "jpg";
  p.thumb = std::move(thumb);
  return p;
}

Album album(std::vector<Photo> photos = {}) {
  Album a;
  a.summary.id = kId;
  a.summary.name = "Shoot";
  a.summary.path = "/photos/Shoot";
  a.summary.createdAt = 1700000000000;
  a.photos = std::move(photos);
  return a;
}

using LoadFixture = StoreFixture;

TEST_F(LoadFixture, KeepsTheKindOfFailure) {
  struct Case { std::string id; std::function<void()> setup; LoadFailure kind; size_t chain; };
  const std::vector<Case> cases{
      {kId, [] {}, LoadFailure::missing, 2},
      {kId, [&] { fs::create_directory(doc); }, LoadFailure::unreadable, 2},
      {kId, [&] { fs::remove(doc); t.file("root/albums/" + kId + ".json", "{\"id\":\"\xff\"}"); }, LoadFailure::not_utf8, 2},
      {kId, [&] { t.file("root/albums/" + kId + ".json", "{\"id\":"); }, LoadFailure::json, 1},
      {kId, [&] { t.file("root/albums/" + kId + ".json", "[]"); }, LoadFailure::json, 1},
  };
  for (const auto& c : cases) {
    c.setup();
    auto r = load_album(s, c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << static_cast<int>(c.kind);
    EXPECT_EQ(r.error().error.chain.size(), c.chain) << r.error().error.chain_text();
    bool not_found = r.error().error.message() == kAlbumNotFound;
    EXPECT_EQ(not_found, c.kind != LoadFailure::json) << r.error().error.chain_text();
  }
  EXPECT_NE(load_album(s, kId).error().error.message().find(" at line 1 column"), std::string::npos);
  // Ids that are not identifiers read nothing, wherever they point.
  t.file("root/secret.json", "{}");
  for (const char* bad : {"..", "", "/etc/passwd", "ABCDEF0123456789", "../secret", "e71fa2190541574"}) {
    auto r = load_album(s, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, LoadFailure::invalid_id);
    EXPECT_EQ(r.error().error.chain, std::vector<std::string>{kAlbumNotFound});
  }
}

TEST_F(StoreFixture, SaveStampsCoverAndReadsBack) {
  struct Case { std::vector<Photo> photos; std::optional<std::string> cover_before, cover_after; };
  const std::vector<Case> cases{
      {{}, std::nullopt, std::nullopt},
      {{photo("a"), photo("b"), photo("c", "/t/c.jpg"), photo("d", "/t/d.jpg")}, std::nullopt, "/t/c.jpg"},
      {{photo("a"), photo("b", ""), photo("c", "/t/c.jpg")}, std::nullopt, ""},  // "" counts as present
      {{photo("a", "/t/a.jpg")}, "/gone.jpg", "/gone.jpg"},                       // a set cover stays
  };
  for (const auto& c : cases) {
    Album a = album(c.photos);
    a.summary.cover = c.cover_before;
    ASSERT_TRUE(save_album(s, a));
    EXPECT_GT(a.summary.updatedAt, 1700000000000);
    EXPECT_EQ(a.summary.photoCount, c.photos.size());
    EXPECT_EQ(a.summary.cover, c.cover_after);
    EXPECT_FALSE(fs::exists(temp));
    auto back = load_album(s, kId);
    ASSERT_TRUE(back) << back.error().error.chain_text();
    EXPECT_EQ(*back, a);
    EXPECT_EQ(slurp(doc), write_album_json(a));
  }
}

TEST_F(StoreFixture, FailedSaveKeepsDocumentButStampsStay) {
  Album a = album({photo("a", "/t/a.jpg")});
  ASSERT_TRUE(save_album(s, a));
  const std::string stored = slurp(doc);
  const auto first = a.summary.updatedAt;

  fs::create_directory(temp);  // the temporary file cannot be written
  a.photos.push_back(photo("b"));
  a.summary.cover.reset();
  a.summary.updatedAt = first - 1000;
  auto r = save_album(s, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(doc), stored);
  EXPECT_GE(a.summary.updatedAt, first);
  EXPECT_EQ(a.summary.photoCount, 2u);
  EXPECT_EQ(a.summary.cover, "/t/a.jpg");

  // A left-over temporary file is replaced by the next save.
  fs::remove(temp);
  t.file("root/albums/" + kId + ".tmp.json", "partial");
  ASSERT_TRUE(save_album(s, a));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(load_album(s, kId)->photos.size(), 2u);
}

TEST_F(StoreFixture, SaveRefusesWhatCouldNotBeReadBack) {
  Album a = album({photo("a")});
  ASSERT_TRUE(save_album(s, a));
  const std::string stored = slurp(doc);
  Face f;
  f.x = std::nanf("");
  a.photos[0].faces = std::vector<Face>{f};
  EXPECT_FALSE(save_album(s, a));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(slurp(doc), stored);

  Album bad = album();
  bad.summary.id = "../../x";
  auto r = save_album(s, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kAlbumNotFound);
  EXPECT_EQ(bad.summary.updatedAt, 0);
}

TEST_F(StoreFixture, SummariesSkipWhatIsNotAReadableDocument) {
  auto empty = read_album_summaries(s);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  Album a = album({photo("a")});
  ASSERT_TRUE(save_album(s, a));
  Album b = album();
  b.summary.id = "0123456789abcdef";
  ASSERT_TRUE(save_album(s, b));
  auto text = write_album_json(b);
  t.file("root/albums/other.json", text.substr(0, text.find(",\"photos\"")) + ",\"photos\":[{\"broken\":1}]}");
  t.file("root/albums/X.JSON", text);
  t.file("root/albums/1111111111111111.tmp.json", text);
  t.file("root/albums/2222222222222222.json", "{");
  t.file("root/albums/3333333333333333.json", "{\"id\":\"\xff\"}");
  t.file("root/albums/bb.json.bad-1", text);
  fs::create_directory(s.root / "albums" / "dir.json");

  auto list = read_album_summaries(s);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_GE((*list)[0].updatedAt, (*list)[1].updatedAt);
  EXPECT_GE((*list)[1].updatedAt, (*list)[2].updatedAt);
  int others = 0;
  for (const auto& e : *list) others += e.id == b.summary.id;
  EXPECT_EQ(others, 2);  // b itself and other.json, whose broken photo does not stop the listing

  fs::remove_all(s.root / "albums");
  EXPECT_FALSE(read_album_summaries(s));
}

TEST_F(StoreFixture, PresetsAreReplacedWhole) {
  auto file = s.root / "presets.json";
  EXPECT_TRUE(read_presets(s).empty());
  ASSERT_TRUE(write_presets(s, {}));
  EXPECT_EQ(slurp(file), "[]");
  for (const char* bad : {"x", "[{\"id\":1}]", "[\xff]", "[] x"}) {
    t.file("root/presets.json", bad);
    EXPECT_TRUE(read_presets(s).empty()) << bad;
  }

  Preset p{"p1", "Quente", Edit{}};
  p.edit.temp = 12;
  ASSERT_TRUE(write_presets(s, {p}));
  EXPECT_EQ(slurp(file), write_presets_file_json({p}));
  EXPECT_EQ(read_presets(s), std::vector<Preset>{p});
  EXPECT_FALSE(fs::exists(s.root / "presets.json.tmp"));

  // A write that cannot finish leaves the previous presets readable.
  fs::create_directory(s.root / "presets.json.tmp");
  EXPECT_FALSE(write_presets(s, {}));
  EXPECT_EQ(read_presets(s), std::vector<Preset>{p});
}

}  // namespace
}  // namespace qx
