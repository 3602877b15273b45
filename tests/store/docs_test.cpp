// Album documents and the presets file on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/info.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "os/file.hpp"
#include "records/binding.hpp"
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

// A large document is checked for UTF-8 beside its parse: the kind of failure must not change.
TEST_F(LoadFixture, LargeDocumentsFailAsSmallOnesDo) {
  std::vector<Photo> photos;
  for (int i = 0; i < 6000; ++i) photos.push_back(photo("folder/photo-" + std::to_string(i) + ".jpg"));
  const Album big = album(std::move(photos));
  const std::string text = write_album_json(big);
  ASSERT_GT(text.size(), std::size_t(2) << 20);
  const std::string bad_name = "photo-5999.jpg\xff";
  std::string not_utf8 = text;
  not_utf8.replace(not_utf8.rfind("photo-5999.jpg"), 14, bad_name);
  struct Case { std::string content; std::optional<LoadFailure> kind; };
  const std::vector<Case> cases{
      {text, std::nullopt},
      {not_utf8, LoadFailure::not_utf8},
      {not_utf8.substr(0, not_utf8.size() - 3), LoadFailure::not_utf8},  // and not JSON either
      {"\xff" + text, LoadFailure::not_utf8},
      {text.substr(0, text.size() - 3), LoadFailure::json},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    t.file("root/albums/" + kId + ".json", cases[i].content);
    auto r = load_album(s, kId);
    if (!cases[i].kind) {
      ASSERT_TRUE(r) << r.error().error.chain_text();
      EXPECT_TRUE(*r == big);
      continue;
    }
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().kind, *cases[i].kind) << i << ": " << r.error().error.chain_text();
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

// A large document's photos are read apart on the pool: whatever the text, the load gives what
// reading it whole gives, the album or the very error text.
TEST_F(LoadFixture, LargeDocumentsReadAsAWholeReadingDoes) {
  std::vector<Photo> photos;
  for (int i = 0; i < 6000; ++i) photos.push_back(photo("folder/photo-" + std::to_string(i) + ".jpg"));
  const std::string text = write_album_json(album(std::move(photos)));
  ASSERT_GT(text.size(), std::size_t(1) << 20);
  const std::size_t last = text.rfind("{\"id\"");
  // Of the photo's unknown key: arrays down to the depth limit as the whole reading counts it
  // (album, list, photo, then these), and one past it.
  const auto nested = [](int n) { return "\"deep\":" + std::string(n, '[') + std::string(n, ']') + ","; };
  const auto at_last = [&](std::string_view what) {
    std::string s = text;
    s.insert(last + 1, what);
    return s;
  };
  const auto field = [&](std::string_view from, std::string_view to) {
    std::string s = text;
    s.replace(s.rfind(from), from.size(), to);
    return s;
  };
  const std::vector<std::string> cases{
      at_last(nested(bind::kMaxDepth - 3)),
      at_last(nested(bind::kMaxDepth - 2)),
      at_last("\"name\":\"twice\","),
      at_last("\"unknown\":{\"a\":[1,2,{}]},"),
      // Brackets, quotes and backslashes inside texts delimit nothing.
      at_last("\"unknown\":\"}\\\"]{\\\\\",\"more\":\"\\\\\",\"x\":\"[\","),
      at_last("\"unknown\":\"}\\\\\"]{\","),
      at_last("\"unknown\":\"never closed}]}"),
      field("\"size\":0", "\"size\":\"0\""),
      field("\"size\":0", "\"size\":-1"),
      field("\"size\":0", "\"size\" : 0 "),
      field("\"isRaw\":false", "\"isRaw\":fals"),
      field("\"photos\":[", "\"photos\":[1,"),
      field("}],\"cull\"", "},],\"cull\""),
      field("}],\"cull\"", "}] ,\"cull\""),
      text.substr(0, text.size() - 1) + ",\"photos\":[]}",
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    t.file("root/albums/" + kId + ".json", cases[i]);
    const auto whole = read_album_file_json(cases[i]);
    auto r = load_album(s, kId);
    ASSERT_EQ(bool(r), bool(whole)) << i << ": " << (whole ? r.error().error.chain_text() : whole.error().chain_text());
    if (whole) {
      EXPECT_TRUE(*r == *whole) << i;
    } else {
      EXPECT_EQ(r.error().kind, LoadFailure::json) << i;
      EXPECT_EQ(r.error().error.chain_text(), whole.error().chain_text()) << i;
    }
  }
}

// Large albums are written in runs of photos made side by side: the file must hold exactly the
// album's own text, whichever path wrote it and wherever the runs meet.
TEST_F(StoreFixture, LargeAlbumsAreWrittenByteForByte) {
  for (std::size_t count : {0, 3, 511, 512, 513, 1300}) {
    std::vector<Photo> photos;
    for (std::size_t i = 0; i < count; ++i) {
      Photo p = photo("day \"" + std::to_string(i) + "\"/ação-" + std::to_string(i) + ".jpg");
      if (i % 3 == 0) {
        Face f;
        f.x = 0.1f * float(i % 7);
        f.score = 0.987654f;
        f.descriptor.assign(128, -0.0312f * float(i % 5));
        p.faces = std::vector<Face>{f, f};
      }
      if (i % 4 == 1) p.user.pick = -1;
      if (i % 5 == 2) {
        p.edit = Edit{};
        p.edit->exposure = 0.25f;
        p.edit->preset = "a\\b";
      }
      photos.push_back(std::move(p));
    }
    Album a = album(std::move(photos));
    // Key forms inside texts and inside the opaque culling value must not be taken for the list.
    a.summary.name = "\"photos\":[] here";
    a.cull = Value(ValueObject{{"photos", Value(ValueArray{})}, {"z", Value(true)}});
    ASSERT_TRUE(save_album(s, a)) << count;
    ASSERT_TRUE(save_album(s, a)) << count;  // again, now with a previous document to size by
    EXPECT_TRUE(slurp(doc) == write_album_json(a)) << count;
    EXPECT_FALSE(fs::exists(temp)) << count;
    auto back = load_album(s, kId);
    ASSERT_TRUE(back) << count;
    EXPECT_TRUE(*back == a) << count;
    // The answer of a load made in runs, its lists copied where the document has them as the
    // writer does, written anew where one in three has a blank: the writer's bytes either way.
    const std::string canonical = slurp(doc);
    const std::string key = "\"descriptor\":[";
    std::string spread = canonical;
    std::size_t lists = 0;
    for (std::size_t at = spread.find(key); at != std::string::npos; at = spread.find(key, at + 1))
      if (lists++ % 3 == 1) spread.insert(at + key.size(), " ");
    EXPECT_EQ(spread.size() - canonical.size(), (lists + 1) / 3) << count;
    // With a photo count far below the list, the photos read move to larger storage while
    // runs already handed on are still being written.
    std::string undercounted = canonical;
    const std::string count_key = "\"photoCount\":" + std::to_string(count);
    ASSERT_NE(undercounted.find(count_key), std::string::npos);
    undercounted.replace(undercounted.find(count_key), count_key.size(), "\"photoCount\":1");
    for (const std::string* text : {&canonical, static_cast<const std::string*>(&spread), static_cast<const std::string*>(&undercounted)}) {
      t.file("root/albums/" + kId + ".json", *text);
      std::string answer;
      auto loaded = load_album_answer(s, kId, answer);
      ASSERT_TRUE(loaded) << count;
      EXPECT_TRUE(*loaded == *load_album(s, kId)) << count;
      EXPECT_TRUE(answer == (text == &spread ? canonical : *text))
          << count << (text == &spread ? " spread" : text == &undercounted ? " undercounted" : "");
    }
    // A document cut off in the middle of its photos fails as the plain load does, with the
    // runs read before the cut handed on and dropped.
    t.file("root/albums/" + kId + ".json", canonical.substr(0, canonical.size() * 3 / 4));
    std::string answer;
    auto cut = load_album_answer(s, kId, answer);
    ASSERT_FALSE(cut) << count;
    EXPECT_EQ(cut.error().error.chain_text(), load_album(s, kId).error().error.chain_text()) << count;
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

// Written by hand (no save): updatedAt is the test's to choose, ties included.
std::string document(const std::string& name, std::int64_t updated) {
  Album a = album({photo("a.jpg"), photo("b.jpg")});
  a.summary.name = name;
  a.summary.updatedAt = updated;
  return write_album_json(a);
}

std::vector<std::string> names_of(const std::vector<AlbumSummary>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

TEST_F(StoreFixture, SummariesKeepTheListingOrderAcrossManyDocuments) {
  // More documents than the pool has threads, with ties, between entries that are skipped.
  const unsigned docs = 3 * std::max(2, tbb::info::default_concurrency()) + 1;
  struct Entry {
    std::string file;
    std::string content;
    std::int64_t updated = 0;
    bool listed = false;
  };
  std::vector<Entry> entries;
  for (unsigned i = 0; i < docs; ++i) {
    const std::int64_t updated = std::int64_t(i % 4) * 1000 - 1000;  // four ties each, one before 1970
    entries.push_back({"doc" + std::to_string(i) + ".json", document("doc" + std::to_string(i), updated), updated, true});
  }
  const std::string good = document("never", 5000);
  entries.push_back({"utf8.json", document("\xc3\x28", 5000)});
  entries.push_back({"cut.json", good.substr(0, good.size() / 2)});
  entries.push_back({"notjson.json", "not json at all"});
  entries.push_back({"empty.json", std::string(1, ' ')});
  entries.push_back({"9999999999999999.tmp.json", good});
  entries.push_back({"upper.JSON", good});
  for (const auto& e : entries) t.file("root/albums/" + e.file, e.content);
  fs::create_directory(s.root / "albums" / "folder.json");
  fs::create_symlink(s.root / "gone", s.root / "albums" / "dangling.json");

  // The expectation: the folder's own listing order, then newest first, ties kept in that order.
  std::vector<const Entry*> expected;
  for (const auto& de : fs::directory_iterator(s.root / "albums"))
    for (const auto& e : entries)
      if (e.listed && de.path().filename() == e.file) expected.push_back(&e);
  ASSERT_EQ(expected.size(), docs);
  std::stable_sort(expected.begin(), expected.end(), [](const Entry* a, const Entry* b) { return a->updated > b->updated; });
  std::vector<std::string> want;
  for (const Entry* e : expected) want.push_back(e->file.substr(0, e->file.size() - 5));

  for (int round = 0; round < 3; ++round) {  // the same answer every time, whichever read ends first
    auto list = read_album_summaries(s);
    ASSERT_TRUE(list);
    EXPECT_EQ(names_of(*list), want) << "round " << round;
  }
}

// Cut short in place under the listing (the program itself replaces documents by a rename, so
// only someone else does this): each listing has the document whole or skips it, and the
// process goes on.
TEST_F(StoreFixture, ADocumentCutWhileListedIsSkippedNotFatal) {
  std::vector<Photo> photos;
  for (int i = 0; i < 20000; ++i) photos.push_back(photo("p" + std::to_string(i) + ".jpg"));
  Album big = album(std::move(photos));
  big.summary.name = "big";
  const std::string text = write_album_json(big);
  ASSERT_GT(text.size(), std::size_t{2} << 20);
  const fs::path file = t.file("root/albums/big.json", text);
  t.file("root/albums/small.json", document("small", 1));
  os::File fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.is_open());
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    for (int n = 0; !stop; ++n) {
      if (::ftruncate(fd.get(), off_t(text.size() / 3)) != 0) return;
      if (::pwrite(fd.get(), text.data(), text.size(), 0) != ssize_t(text.size())) return;
      // Now and then long enough for a listing to find it whole.
      std::this_thread::sleep_for(std::chrono::milliseconds(n % 3 ? 1 : 40));
    }
  });
  int whole = 0;
  for (int round = 0; round < 200; ++round) {
    auto list = read_album_summaries(s);
    ASSERT_TRUE(list);
    std::vector<std::string> names = names_of(*list);
    std::sort(names.begin(), names.end());
    if (names.size() == 2) {
      ++whole;
      EXPECT_EQ(names, (std::vector<std::string>{"big", "small"}));
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"small"});
    }
  }
  stop = true;
  cutter.join();
  std::printf("big listed whole in %d of 200 listings\n", whole);
}

// A named pipe (or a device) under a document's name would hold a reader until some writer
// came: the listing skips it at once and lists the documents around it, and a load of it fails as
// an unreadable document. No writer ever opens these pipes.
TEST_F(StoreFixture, PipesNamedLikeDocumentsAreSkippedWithoutWaiting) {
  const int pipes = 8;
  for (int i = 0; i < pipes; ++i) {
    ASSERT_EQ(::mkfifo((s.root / "albums" / ("p" + std::to_string(i) + ".json")).c_str(), 0600), 0);
    t.file("root/albums/d" + std::to_string(i) + ".json", document("d" + std::to_string(i), 7 + i));
  }
  ASSERT_EQ(::mkfifo(album_path(s.root, "0123456789abcdef").c_str(), 0600), 0);
  const auto listed = read_album_summaries(s);
  ASSERT_TRUE(listed);
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"d7", "d6", "d5", "d4", "d3", "d2", "d1", "d0"}));
  const auto loaded = load_album(s, "0123456789abcdef");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, LoadFailure::unreadable);
  EXPECT_EQ(loaded.error().error.message(), "álbum não encontrado");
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
