// update_photos, save_mask and auto_edit through the dispatcher, on a store with real
// cached JPEGs made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "analysis/codecs.hpp"
#include "lib/commands/dispatch.hpp"
#include "records/json.hpp"
#include "shell_fixture.hpp"
#include "store/fs.hpp"

using namespace qx;
namespace fs = std::filesystem;

namespace {

// Photo ids, used as file name stems in the cache and repeated as literals in the JSON below.
// Changing one here means changing those literals too.
constexpr const char* kA = "aaaaaaaaaaaaaaaa";
constexpr const char* kB = "bbbbbbbbbbbbbbbb";
constexpr const char* kC = "cccccccccccccccc";  // no thumbnail

// Sent to save_mask as a list of numbers and later compared byte for byte with the stored mask
// file.
const std::vector<std::uint8_t> kPng1x1 = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0x60, 0xf8, 0x5f, 0x0f, 0x00, 0x02, 0x87, 0x01, 0x80,
    0xeb, 0x47, 0xba, 0x92, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Returns once the store's millisecond clock is past `ms`: a save from then on stamps a later time.
void clock_past(std::int64_t ms) {
  while (fsx::now_ms() <= ms) std::this_thread::yield();
}

// Binary mode keeps the bytes unchanged for comparison. A file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Saves an album of three photos straight into the fixture's store, then sends commands to it as
// JSON text. app.jobs is a plain pointer to pool, so pool has to live as long as commands run.
struct PhotoStore : qxtest::ShellFixture {
  JobPool pool{4};
  std::string album_id;
  fs::path cache_dir;

  PhotoStore() {
    app.jobs = &pool;
    // The id comes from the folder path taken as text. It also names the cache folder, which is
    // where the tests look for written files.
    album_id = hex_id((dir.path / "photos").string());
    cache_dir = app.state->store.cache / album_id;
    fs::create_directories(cache_dir);
    Album a;
    a.summary.id = album_id;
    a.summary.name = "photos";
    for (const char* id : {kA, kB, kC}) {
      Photo p;
      p.id = id;
      p.name = std::string(id) + ".jpg";
      // kC keeps thumb and preview unset. That is what later makes its edit answer null and leaves
      // it out of the auto_edit reply.
      if (id != kC) {
        img::Image im = img::make_image(48, 32, img::PixelFormat::Rgb);
        // The cast wraps at 256, so the values repeat as a ramp: i = 36 gives 252 and i = 37 gives
        // 259 - 256 = 3. The image is therefore not one flat colour.
        for (std::size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = std::uint8_t(i * 7);
        const auto t = cache_dir / (std::string(id) + "_t.jpg");
        EXPECT_TRUE(img::write_jpeg_file_in_place(im, t.string(), 90));
        p.thumb = t.string();
        p.preview = t.string();
      }
      a.photos.push_back(p);
    }
    EXPECT_TRUE(qx::save_album(app.state->store, a));
  }

  // The answer may arrive only after work queued on the main loop has run, so tasks are pumped one
  // at a time until out is filled. The request writes into this local, which is why the function
  // must not return earlier.
  Answer call(const std::string& cmd, const std::string& args_json) {
    std::optional<Answer> out;
    auto args = parse_value(args_json);
    EXPECT_TRUE(args) << args_json;
    Request req = qxtest::request(cmd, std::move(*args), out);
    EXPECT_TRUE(invoke_handler(app, req));
    while (!out) EXPECT_TRUE(main->run_one());
    return *out;
  }
  // An answer of another kind fails the test but does not stop it. A body that does not parse
  // comes back as a default Value, so callers still check the shape they need.
  Value ok(const std::string& cmd, const std::string& args_json) {
    Answer a = call(cmd, args_json);
    EXPECT_EQ(a.kind, Answer::Kind::json) << a.body;
    auto v = parse_value(a.body);
    return v ? *v : Value();
  }
  // Reads the album from the store on each call, so the tests see what was saved and not a copy in
  // memory.
  Album album() {
    auto a = load_album(app.state->store, album_id);
    EXPECT_TRUE(a);
    return a ? *a : Album{};
  }
  // The reference points into the album passed in. With a temporary album, use it within the same
  // statement, as the mask test does, or keep the album in a variable.
  const Photo& photo(const Album& a, const char* id) {
    for (const auto& p : a.photos)
      if (p.id == id) return p;
    throw std::runtime_error("no photo");
  }
  // The patches are pasted in as they are, so they must already be the text of a JSON array.
  std::string update(const std::string& patches) {
    return "{\"id\":\"" + album_id + "\",\"patches\":" + patches + "}";
  }
};

}  // namespace

TEST(UpdatePhotos, PatchTable) {
  PhotoStore s;
  // Edits on two photos: both render.
  Value r = s.ok("update_photos", s.update(R"([{"id":"aaaaaaaaaaaaaaaa","edit":{"exposure":0.5}},
                                               {"id":"bbbbbbbbbbbbbbbb","edit":{"contrast":20}}])"));
  ASSERT_TRUE(r.find(kA) && r.find(kA)->is_string());
  const std::string a1 = *r.find(kA)->as_string();
  const std::string b1 = *r.find(kB)->as_string();
  EXPECT_TRUE(fs::is_regular_file(a1));
  EXPECT_EQ(fs::path(a1).parent_path(), s.cache_dir);

  struct Case {
    const char* what;
    std::string patches;
    // per photo id: "absent" (no member), "null", "same" (previous path), "new" (another path)
    std::vector<std::pair<const char*, const char*>> want;
  };
  // The rows run in order on one store and build on each other. kB goes from contrast 20 to 30,
  // which gives a new file, and then to a neutral edit, which removes it. Moving a row changes
  // what the later ones start from.
  const std::vector<Case> cases = {
      {"identical edit keeps its file", R"([{"id":"aaaaaaaaaaaaaaaa","edit":{"exposure":0.5}}])", {{kA, "same"}}},
      {"user and faces null change nothing", R"([{"id":"aaaaaaaaaaaaaaaa","user":null,"faces":null}])", {{kA, "absent"}}},
      {"faces only", R"([{"id":"aaaaaaaaaaaaaaaa","faces":[]}])", {{kA, "absent"}}},
      {"changed edit replaces the file", R"([{"id":"bbbbbbbbbbbbbbbb","edit":{"contrast":30}}])", {{kB, "new"}}},
      {"no thumbnail", R"([{"id":"cccccccccccccccc","edit":{"exposure":1}}])", {{kC, "null"}}},
      {"neutral with auto", R"([{"id":"bbbbbbbbbbbbbbbb","edit":{"auto":true}}])", {{kB, "null"}}},
      {"clearEdit wins over edit", R"([{"id":"aaaaaaaaaaaaaaaa","edit":{"exposure":2},"clearEdit":true}])", {{kA, "null"}}},
      {"unknown id", R"([{"id":"dddddddddddddddd","edit":{"exposure":2}}])", {}},
  };
  // Holds the rendered file each photo should have at this point. A photo without one has no
  // entry, as kC from the start.
  std::map<std::string, std::string> last = {{kA, a1}, {kB, b1}};
  for (const auto& c : cases) {
    const Album before = s.album();
    // Times are in milliseconds. Without the wait, a save in the same millisecond could carry an
    // equal time and fail the strictly greater check below.
    clock_past(before.summary.updatedAt);
    Value got = s.ok("update_photos", s.update(c.patches));
    ASSERT_TRUE(got.is_object()) << c.what;
    // Rows marked absent expect no member in the reply, so they are not counted. The string_view
    // makes this compare text and not pointers.
    const auto members = std::count_if(c.want.begin(), c.want.end(),
                                       [](const auto& w) { return std::string_view(w.second) != "absent"; });
    EXPECT_EQ(got.as_object()->size(), std::size_t(members)) << c.what;
    const Album after = s.album();
    EXPECT_GT(after.summary.updatedAt, before.summary.updatedAt) << c.what << ": not saved again";
    for (const auto& [id, kind] : c.want) {
      const Value* m = got.find(id);
      const std::string k = kind;
      const Photo& p = s.photo(after, id);
      if (k == "absent") {
        EXPECT_EQ(m, nullptr) << c.what;
        EXPECT_EQ(p.editedThumb, s.photo(before, id).editedThumb) << c.what;
        continue;
      }
      ASSERT_NE(m, nullptr) << c.what;
      if (k == "null") {
        EXPECT_TRUE(m->is_null()) << c.what;
        EXPECT_FALSE(p.editedThumb) << c.what;
        // The count check keeps last[id] from inserting an empty path for kC, which never had a
        // file.
        if (last.count(id)) EXPECT_FALSE(fs::exists(last[id])) << c.what << ": old file left behind";
        last.erase(id);
        continue;
      }
      ASSERT_TRUE(m->is_string()) << c.what;
      const std::string path = *m->as_string();
      EXPECT_EQ(p.editedThumb, path) << c.what;
      EXPECT_TRUE(fs::is_regular_file(path)) << c.what;
      if (k == "same") EXPECT_EQ(path, last[id]) << c.what;
      if (k == "new") {
        EXPECT_NE(path, last[id]) << c.what;
        EXPECT_FALSE(fs::exists(last[id])) << c.what << ": previous edit's file kept";
      }
      // Updated only after the checks above, which still need the previous path.
      last[id] = path;
    }
  }
  // Faces were stored by the faces-only patch; clearEdit left no edit.
  const Album end = s.album();
  // An empty list is a stored value here, different from faces that are absent.
  EXPECT_EQ(s.photo(end, kA).faces, std::vector<Face>{});
  EXPECT_FALSE(s.photo(end, kA).edit);
}

TEST(UpdatePhotos, EmptyListStillSavesAndErrorsCarryTheChain) {
  PhotoStore s;
  const auto before = s.album().summary.updatedAt;
  clock_past(before);
  Value got = s.ok("update_photos", s.update("[]"));
  EXPECT_EQ(got, Value(ValueObject{}));
  EXPECT_GT(s.album().summary.updatedAt, before) << "an empty list saves the document again";

  const Answer missing = s.call("update_photos", R"({"id":"0000000000000000","patches":[]})");
  EXPECT_EQ(missing.kind, Answer::Kind::failure);
  EXPECT_TRUE(missing.body.starts_with("álbum não encontrado: ")) << missing.body;
  // A failed lookup must not leave a cache folder behind for the unknown id.
  EXPECT_FALSE(fs::exists(s.app.state->store.cache / "0000000000000000"));
}

TEST(SaveMask, StoresTheBytesAndRerenders) {
  PhotoStore s;
  std::string png = "[";
  for (std::size_t i = 0; i < kPng1x1.size(); ++i) png += (i ? "," : "") + std::to_string(kPng1x1[i]);
  png += "]";
  // Stops inside the photoId string, so each call appends the id, the closing quote and the png
  // member.
  const std::string base = "{\"id\":\"" + s.album_id + "\",\"photoId\":\"";

  // Not in the album: null, nothing written.
  EXPECT_EQ(s.ok("save_mask", base + "dddddddddddddddd\",\"png\":" + png + "}"), Value());
  EXPECT_FALSE(fs::exists(s.cache_dir / "dddddddddddddddd_m.png"));

  // JPEG bytes are refused by the PNG decoder, nothing written.
  const std::string jpeg = read_file(*s.photo(s.album(), kA).thumb);
  std::string jpeg_list = "[";
  // Without the cast, a platform with signed char would write byte 0xff as -1 and not 255.
  for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg_list += (i ? "," : "") + std::to_string((unsigned char)jpeg[i]);
  jpeg_list += "]";
  const Answer bad = s.call("save_mask", base + kA + "\",\"png\":" + jpeg_list + "}");
  EXPECT_EQ(bad.kind, Answer::Kind::failure);
  EXPECT_FALSE(fs::exists(s.cache_dir / (std::string(kA) + "_m.png")));

  // A photo without an edit: the mask is stored byte for byte, editedThumb null; twice gives the same path.
  for (int round = 0; round < 2; ++round) {
    const Answer a = s.call("save_mask", base + kA + "\",\"png\":" + png + "}");
    ASSERT_EQ(a.kind, Answer::Kind::json) << a.body;
    const std::string mask = (s.cache_dir / (std::string(kA) + "_m.png")).string();
    // The reply is compared as text, so the order of its members matters. write_json adds the
    // quotes and any escapes the path needs.
    std::string want = "{\"editedThumb\":null,\"mask\":";
    write_json(mask, want);
    EXPECT_EQ(a.body, want + "}");
    EXPECT_EQ(read_file(mask), std::string(kPng1x1.begin(), kPng1x1.end()));
    EXPECT_EQ(s.photo(s.album(), kA).mask, mask);
  }
  // With an edit the photo is rendered again.
  s.ok("update_photos", s.update(R"([{"id":"bbbbbbbbbbbbbbbb","edit":{"exposure":0.5}}])"));
  Value with_edit = s.ok("save_mask", base + kB + "\",\"png\":" + png + "}");
  ASSERT_TRUE(with_edit.find("editedThumb") && with_edit.find("editedThumb")->is_string());
  EXPECT_TRUE(fs::is_regular_file(*with_edit.find("editedThumb")->as_string()));
}

TEST(AutoEdit, SetOfIdsInAlbumOrderNothingSaved) {
  PhotoStore s;
  const Album before = s.album();
  const std::string base = "{\"id\":\"" + s.album_id + "\",\"photoIds\":";
  EXPECT_EQ(s.ok("auto_edit", base + "[]}"), Value(ValueObject{}));
  // kA is listed three times and must give one member, hence the size of 1 below.
  Value got = s.ok("auto_edit", base + R"(["aaaaaaaaaaaaaaaa","aaaaaaaaaaaaaaaa","cccccccccccccccc","zz","aaaaaaaaaaaaaaaa"]})");
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got.as_object()->size(), 1u);  // c has no preview, zz is unknown
  ASSERT_TRUE(got.find(kA));
  EXPECT_EQ(*got.find(kA)->find("auto"), Value(true));
  EXPECT_EQ(got.find(kA)->as_object()->size(), 21u);
  // The suggested edits go only into the reply; the stored album still equals the one loaded at
  // the start.
  EXPECT_EQ(s.album(), before);

  const Answer missing = s.call("auto_edit", R"({"id":"0000000000000000","photoIds":[]})");
  EXPECT_TRUE(missing.body.starts_with("álbum não encontrado: ")) << missing.body;
}
