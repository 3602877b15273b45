// Album documents over the fixtures in tests/albums: the writer/reader round trip, the order
// of the album reader's checks and the summary read for the album list.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "records/json.hpp"

namespace qx {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QX_ALBUMS_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string error_of(const auto& r) { return r ? std::string("(no error)") : r.error().message(); }

// Written again with the lists noted by its reading, an album gives the plain writer's bytes:
// a list is copied only where its text already is the writer's, whatever form the rest has.
std::string written_with_lists(std::string_view text, std::size_t* copied = nullptr) {
  ListTexts lists;
  auto album = read_album_file_json(text, lists);
  EXPECT_TRUE(album) << album.error().message();
  if (!album) return {};
  std::string with;
  write_album_json(*album, lists, with);
  EXPECT_EQ(with, write_album_json(*album)) << text;
  if (copied) *copied = static_cast<std::size_t>(std::count_if(lists.begin(), lists.end(), [](const ListText& l) { return !l.text.empty(); }));
  return with;
}

TEST(album_document, WriterIsTheReadersCanonicalForm) {
  const std::string canonical = fixture("full.canonical.json");
  auto full = read_album_file_json(fixture("full.json"));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(write_album_json(*full), canonical);
  auto again = read_album_file_json(canonical);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *full);
  EXPECT_EQ(write_album_json(*again), canonical);
  // What the fixture holds, read by kind.
  const Photo& p = full->photos[0];
  ASSERT_TRUE(p.faces);
  EXPECT_EQ((*p.faces)[0].descriptor.size(), 128u);
  EXPECT_EQ((*p.faces)[0].landmarks.size(), 136u);
  EXPECT_TRUE((*p.faces)[1].landmarks.empty());  // nine-element array form
  EXPECT_EQ(p.exif->iso, 4294967295u);
  EXPECT_EQ(p.capturedAt, -1000);
  EXPECT_EQ(full->summary.name, "Casamento \xC3\x89rica & Jo\xC3\xA3o");
  const Photo& q = full->photos[1];  // array form, "faces":[] and an empty colour kept apart from none
  ASSERT_TRUE(q.faces);
  EXPECT_TRUE(q.faces->empty());
  EXPECT_EQ(q.user.color, "");
  EXPECT_EQ(q.exif, ExifInfo{});
  // cull: keys sorted, numbers keep their kind.
  EXPECT_NE(canonical.find(R"("cull":{"blur":0.5,"colors":{"a":-2,"b":"blue"},"eyes":true,"ratio":1e-7,)"),
            std::string::npos);
  // An extra top-level key is read past and lost on the next save.
  EXPECT_EQ(canonical.find("unlistedTop"), std::string::npos);
}

// The reader makes room for the photos the summary counts; a count that is wrong, or one no
// text could hold, changes nothing of what is read.
TEST(album_document, PhotoCountIsOnlyAHint) {
  const std::string canonical = fixture("full.canonical.json");
  const auto want = read_album_file_json(canonical);
  ASSERT_TRUE(want);
  const std::size_t at = canonical.find("\"photoCount\":");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = canonical.find(',', at);
  for (const char* count : {"0", "1", "1000000", "18446744073709551615"}) {
    const std::string text = canonical.substr(0, at) + "\"photoCount\":" + count + canonical.substr(end);
    auto a = read_album_file_json(text);
    ASSERT_TRUE(a) << count << ": " << a.error().message();
    EXPECT_EQ(a->photos, want->photos) << count;
    EXPECT_EQ(std::to_string(a->summary.photoCount), count);
  }
}

TEST(album_document, NullsAndAbsentOptionalsWriteNull) {
  const std::string nulls = fixture("nulls.json");
  auto a = read_album_file_json(nulls);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(write_album_json(*a), nulls);
  // Without "cull", with "cull": null: none either way, written back as null.
  auto no_cull = read_album_file_json(R"({"id":"a","name":"n","path":"/p","photoCount":0,"createdAt":0,"updatedAt":0,"photos":[]})");
  ASSERT_TRUE(no_cull);
  EXPECT_FALSE(no_cull->cull);
  EXPECT_TRUE(write_album_json(*no_cull).ends_with(R"("cover":null,"photos":[],"cull":null})"));
  // A photo without "user" reads as the empty mark, written as three nulls.
  Album one = *a;
  one.photos[0].user = UserMark{};
  EXPECT_EQ(write_album_json(one), nulls);
}

TEST(album_document, OrderOfChecksAndPositions) {
  struct Case { const char* file; const char* error; };
  const Case cases[] = {
      {"no_photos_key.json", "missing field `photos` at line 1 column 30"},
      {"no_id.json", "missing field `id` at line 8 column 1"},
      {"photo21.json", "invalid length 21, expected struct Photo with 22 elements at line 2 column 130"},
      {"bad_photo.json", "missing field `size` at line 3 column 133"},
      {"summary_array.json", "invalid type: sequence, expected struct Album at line 1 column 0"},
      {"bom.json", "expected value at line 1 column 1"},
      // The bad byte is in a summary value: reported at the album's closing brace.
      {"not_utf8.bin", "invalid unicode code point at line 1 column 106"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(read_album_file_json(fixture(c.file))), c.error) << c.file;
  // Summary errors sit at the album's closing brace even when the value stands earlier ...
  const std::string head = R"({"id":"a","name":"n","path":"/p","photoCount":"x","createdAt":0,"updatedAt":0,)";
  EXPECT_EQ(error_of(read_album_file_json(head + R"("photos":[]})")),
            "invalid type: string \"x\", expected u64 at line 1 column 90");
  EXPECT_EQ(error_of(read_album_file_json(R"({"id":"a","photos":[],"id":"b"})")),
            "duplicate field `id` at line 1 column 31");
  // ... but an error found inside the photos wins, at its own position.
  EXPECT_EQ(error_of(read_album_file_json(head + R"("photos":[{"id":5}]})")),
            "invalid type: integer `5`, expected a string at line 1 column 95");
  EXPECT_EQ(error_of(read_album_file_json(head + R"("photos":[],"photos":[]})")),
            "duplicate field `photos` at line 1 column 98");
}

TEST(album_document, ListingReadsOnlyTheSummary) {
  // A malformed photo does not keep the album out of the list, but the album does not load.
  auto listed = read_album_summary_json(fixture("bad_photo.json"));
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->id, "3333333333333333");
  EXPECT_EQ(listed->updatedAt, 6);
  auto arr = read_album_summary_json(fixture("summary_array.json"));
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(arr->name, "em lista");
  EXPECT_FALSE(arr->cover);
  // Well-formedness of skipped values is still required.
  EXPECT_EQ(error_of(read_album_summary_json(R"({"id":"a","photos":[{"x":1,}]})")), "trailing comma at line 1 column 28");
  auto full = read_album_summary_json(fixture("full.json"));
  ASSERT_TRUE(full);
  EXPECT_EQ(write_album_summary_list_json({*full, AlbumSummary{}}),
            R"([{"id":"0123456789abcdef","name":"Casamento Érica & João","path":"/home/f/Fotos/Casamento \"2026\"",)"
            R"("photoCount":2,"createdAt":1700000000000,"updatedAt":1700000500000,"analyzedAt":1700000400000,)"
            R"("analysisMs":98765,"cover":"/c/0123456789abcdef/aaaaaaaaaaaaaaaa_t.jpg"},)"
            R"({"id":"","name":"","path":"","photoCount":0,"createdAt":0,"updatedAt":0,"analyzedAt":null,)"
            R"("analysisMs":null,"cover":null}])");
  EXPECT_EQ(write_album_summary_list_json({}), "[]");
}

TEST(album_document, SummaryFromBufferedEntries) {
  const std::string text = R"({"name":"n","id":"a","path":"/p","photoCount":1,"createdAt":2,"updatedAt":3,"x":[1]})";
  std::vector<AlbumEntry> entries = {{"name", 8}, {"id", 17}, {"path", 28}, {"photoCount", 46},
                                     {"createdAt", 60}, {"updatedAt", 74}, {"x", 80}};
  auto s = read_album_summary_flat(text, entries, text.size());
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->updatedAt, 3);
  entries.pop_back();
  entries.erase(entries.begin() + 1);
  EXPECT_EQ(error_of(read_album_summary_flat(text, entries, text.size())), "missing field `id` at line 1 column 84");
}

// A generated album of the shapes the program stores (four-decimal face values, measures of
// full float precision, rare odd floats) goes write -> read -> write to the same records and
// the same bytes; its text is then read again with whitespace between every token.
TEST(album_document, GeneratedAlbumRoundTrip) {
  std::mt19937_64 rng(20261216);
  auto unit = [&] { return static_cast<double>(rng() >> 11) / 9007199254740992.0; };
  auto decimal4 = [&](double lo, double hi) { return static_cast<float>(std::round((lo + (hi - lo) * unit()) * 1e4) / 1e4); };
  auto any_float = [&] {
    switch (rng() % 8) {
      case 0: return std::bit_cast<float>(static_cast<std::uint32_t>(rng()) & 0xFF7FFFFFu);  // finite, any exponent
      case 1: return rng() % 2 ? -0.0f : 0.0f;
      case 2: return static_cast<float>(static_cast<int>(rng() % 2001) - 1000);
      default: return static_cast<float>(unit() * 2000);
    }
  };
  Album a;
  a.summary = {"0123456789abcdef", "Ensaio \"Ana\" \xC3\xA9 Jo\xC3\xA3o\t1", "/home/f/Fotos/ensaio", 120, 1700000000000,
               1700000500000, 1700000400000, 4321, std::nullopt};
  for (int i = 0; i < 120; ++i) {
    Photo p;
    p.id = std::to_string(1000000 + i);
    p.name = "IMG_" + std::to_string(i) + (i % 7 ? ".JPG" : "\\\x01.JPG");
    p.relPath = "dia/" + p.name;
    p.path = "/home/f/Fotos/ensaio/" + p.relPath;
    p.ext = "jpg";
    p.size = rng();
    p.mtime = -static_cast<std::int64_t>(rng() >> 2);
    p.width = 6000;
    p.height = 4000;
    if (i % 9) {
      p.metrics = Metrics{any_float(), any_float(), any_float(), any_float(), any_float(), any_float(), "f0e1d2c3b4a59687"};
      p.faces.emplace();
      for (int f = 0; f < 3; ++f) {
        Face face{decimal4(0, 1), decimal4(0, 1), decimal4(0.05, 0.3), decimal4(0.05, 0.3), decimal4(0.5, 1),
                  decimal4(0.1, 0.4), decimal4(0.1, 0.4), static_cast<float>(std::round(unit() * 5e4) / 100), {}, {}};
        for (int k = 0; k < 128; ++k) face.descriptor.push_back(k % 61 ? decimal4(-0.3, 0.3) : any_float());
        if (f != 2)
          for (int k = 0; k < 136; ++k) face.landmarks.push_back(decimal4(0, 1));
        p.faces->push_back(std::move(face));
      }
    }
    if (i % 5 == 0) p.edit = Edit{};
    a.photos.push_back(std::move(p));
  }
  a.cull = Value(ValueObject{{"blur", Value(0.5)}, {"mode", Value("auto")}});

  const std::string once = write_album_json(a);
  auto back = read_album_file_json(once);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(*back == a);
  EXPECT_TRUE(write_album_json(*back) == once);
  // The same text spread out: whitespace after every comma, colon and bracket.
  std::string spread;
  bool in_string = false;
  for (std::size_t i = 0; i < once.size(); ++i) {
    const char c = once[i];
    spread += c;
    if (c == '"' && (i == 0 || once[i - 1] != '\\' || (i >= 2 && once[i - 2] == '\\'))) in_string = !in_string;
    if (!in_string && (c == ',' || c == ':' || c == '[' || c == '{')) spread += i % 3 ? " " : "\n\t";
  }
  auto spread_back = read_album_file_json(spread);
  ASSERT_TRUE(spread_back) << spread_back.error().message();
  EXPECT_TRUE(write_album_json(*spread_back) == once);
  std::size_t copied = 0;
  EXPECT_TRUE(written_with_lists(once, &copied) == once);
  EXPECT_GT(copied, 0u);
  EXPECT_TRUE(written_with_lists(spread, &copied) == once);
  EXPECT_EQ(copied, 0u);  // every list spread with blanks
}

TEST(album_document, ListsCopiedOnlyWhereTheirTextIsTheWriters) {
  const std::string head = R"({"id":"0123456789abcdef","name":"a","path":"/p","photoCount":1,"createdAt":1,"updatedAt":2,)"
                           R"("analyzedAt":null,"analysisMs":null,"cover":null,"photos":[{"id":"1","name":"a.jpg","relPath":"a.jpg",)"
                           R"("path":"/p/a.jpg","ext":"jpg","isRaw":false,"size":1,"mtime":1,"width":640,"height":480,"faces":[)";
  const std::string face = R"({"x":0.1,"y":0.2,"w":0.3,"h":0.4,"score":0.5,"leftEar":0.1,"rightEar":0.1,"sharpness":1.0,)";
  struct Case {
    const char* descriptor;
    std::size_t copied;  // of the two lists; the landmarks are always the writer's
  } cases[] = {
      {"[0.1234,-0.0372,0.25,-0.5,0.0058,9.9999]", 2},
      {"[0.5000]", 1},               // trailing zeros
      {"[0.25,0.50]", 1},
      {"[0.0]", 2},
      {"[0.0000]", 1},
      {"[-0.0]", 2},
      {"[-0.0000]", 1},
      {"[0.0001,-0.0009]", 2},      // below the short writer's range, still the same text
      {"[ 0.1]", 1},                // blanks
      {"[0.1 ,0.2]", 1},
      {"[0.1,\n0.2]", 1},
      {"[0.1,0.2 ]", 1},
      {"[1e-1,0.2]", 1},            // other notations
      {"[0.1,2E0]", 1},
      {"[12.5,0.1]", 1},            // more digits than the noted forms
      {"[0.12345]", 1},
      {"[0.1,1]", 1},
      {"[00.1]", 0},                // not JSON: read by no path
  };
  for (const Case& c : cases) {
    const std::string text = head + face + R"("descriptor":)" + c.descriptor + R"(,"landmarks":[0.3312,0.415]}]}],"cull":{"mode":"auto","blur":0.5,"eyes":true}})";
    if (std::string_view(c.descriptor) == "[00.1]") {
      ListTexts lists;
      EXPECT_FALSE(read_album_file_json(text, lists));
      EXPECT_TRUE(lists.empty());
      continue;
    }
    std::size_t copied = 0;
    written_with_lists(text, &copied);
    EXPECT_EQ(copied, c.copied) << c.descriptor;
  }
  // Keys out of the writer's order: the lists come in another order and are written anew.
  std::size_t copied = 9;
  written_with_lists(head + face + R"("landmarks":[0.3312,0.415],"descriptor":[0.1,0.2]},)" + face +
                         R"("descriptor":[0.7,0.8],"landmarks":[0.9]}]}],"cull":{"mode":"auto","blur":0.5,"eyes":true}})",
                     &copied);
  EXPECT_EQ(copied, 4u);  // all noted as the writer's, yet the bytes above are the writer's own
}

TEST(album_document, ListsCopiedOverRandomDecimals) {
  // Decimals of every short form and beyond, with either sign, in lists of random lengths.
  std::mt19937_64 rng(20261217);
  std::string text = R"({"id":"0123456789abcdef","name":"a","path":"/p","photoCount":1,"createdAt":1,"updatedAt":2,)"
                     R"("analyzedAt":null,"analysisMs":null,"cover":null,"photos":[)";
  for (int i = 0; i < 400; ++i) {
    if (i) text += ',';
    text += R"({"id":"1","name":"a.jpg","relPath":"a.jpg","path":"/p/a.jpg","ext":"jpg","isRaw":false,"size":1,"mtime":1,"width":640,"height":480,"faces":[)"
            R"({"x":0.1,"y":0.2,"w":0.3,"h":0.4,"score":0.5,"leftEar":0.1,"rightEar":0.1,"sharpness":1.0,"descriptor":[)";
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) {
      if (k) text += ',';
      if (rng() % 2) text += '-';
      text += std::to_string(rng() % (rng() % 8 ? 10 : 1000));
      text += '.';
      const int decimals = 1 + static_cast<int>(rng() % 6);
      for (int d = 0; d < decimals; ++d) text += static_cast<char>('0' + rng() % 10);
    }
    text += "]}]}";
  }
  text += R"(],"cull":null})";
  std::size_t copied = 0;
  written_with_lists(text, &copied);
  EXPECT_GT(copied, 0u);
}

TEST(album_document, PhotoAlone) {
  auto p = read_photo_json(fixture("photo_one.json"));
  ASSERT_TRUE(p) << p.error().message();
  const Value v = photo_to_value(*p);
  std::string keys;
  for (const auto& [k, e] : *v.as_object()) keys += k + ",";
  EXPECT_EQ(keys,
            "capturedAt,edit,editedThumb,error,exif,ext,faces,height,id,isRaw,mask,metrics,mtime,name,pairPath,"
            "path,preview,relPath,size,thumb,user,width,");
  EXPECT_NE(write_value_json(v).find(R"("metrics":{"brightness":0.5,"contrast":0.25,"hash":"0000000000000001","highlights":0.0,"shadows":0.0,"sharpness":0.10000000149011612,)"),
            std::string::npos);
}

}  // namespace
}  // namespace qx
