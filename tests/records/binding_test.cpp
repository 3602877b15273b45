// The binding beyond the case table: nesting limits in every reading path, the edit text and
// its hash, the neutral test, the presets file layout, writability and the value forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "records/hex_id.hpp"
#include "records/json.hpp"

namespace qx {
namespace {

std::string nest(int levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

std::string error_of(const auto& r) { return r ? std::string("(no error)") : r.error().message(); }

const std::string kAlbumHead = R"({"id":"a","name":"n","path":"/p","photoCount":0,"createdAt":0,"updatedAt":0,"photos":[])";

TEST(string_text, EscapesAtEveryPlaceInPlainRuns) {
  // Each byte escaped or kept, one at a time, as the JSON text rules say.
  const auto expected = [](const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", c);
        out += hex;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  // Bytes on either side of the special ones' ranges stay as they are.
  const char plain[] = {'a', ' ', '!', '#', '[', ']', '\x7f', '\xc3', '\xa9'};
  for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\0'})
    for (std::size_t len = 1; len <= 20; ++len)
      for (std::size_t at = 0; at < len; ++at) {
        std::string s;
        for (std::size_t k = 0; k < len; ++k) s += plain[(k * 5 + len) % sizeof plain];
        s[at] = special;
        if (at + 9 < len) s[at + 9] = special;
        EXPECT_EQ(write_json(s), expected(s)) << len << " " << at;
      }
}

TEST(binding_depth, LimitHoldsInEveryReadingPath) {
  // 127 levels counting the outermost are fine; the 128th opener is refused where it stands.
  EXPECT_TRUE(parse_value(nest(127, "[", "", "]")));
  EXPECT_EQ(error_of(parse_value(nest(128, "[", "", "]"))), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of(parse_value(nest(128, "{\"a\":", "1", "}"))), "recursion limit exceeded at line 1 column 636");
  // Album object = level 1, so an opaque cull may open 126 more; the skipper of unlisted keys
  // and of the list's photos counts the same way.
  for (const char* key : {"cull", "unlisted"}) {
    std::string ok = kAlbumHead + ",\"" + key + "\":" + nest(126, "[", "", "]") + "}";
    std::string deep = kAlbumHead + ",\"" + key + "\":" + nest(127, "[", "", "]") + "}";
    EXPECT_TRUE(read_album_file_json(ok)) << key << ": " << error_of(read_album_file_json(ok));
    auto r = read_album_file_json(deep);
    ASSERT_FALSE(r) << key;
    EXPECT_TRUE(r.error().message().starts_with("recursion limit exceeded at line 1 column ")) << r.error().message();
    EXPECT_FALSE(read_album_summary_json(deep)) << key;
  }
  // A record's own level counts: a face object may hold 126 more levels in an unlisted value.
  const std::string face = R"({"x":1,"y":1,"w":1,"h":1,"score":1,"leftEar":1,"rightEar":1,"sharpness":1,"descriptor":[],"zz":)";
  EXPECT_TRUE(read_face_json(face + nest(126, "[", "", "]") + "}"));
  EXPECT_EQ(error_of(read_face_json(face + nest(127, "[", "", "]") + "}")),
            "recursion limit exceeded at line 1 column " + std::to_string(face.size() + 127));
}

TEST(binding_depth, VeryDeepInputFailsWithoutOverflowingTheStack) {
  const std::string deep = nest(200000, "[", "", "]");
  const std::string deep_obj = nest(200000, "{\"k\":", "0", "}");
  EXPECT_FALSE(parse_value(deep));
  EXPECT_FALSE(parse_value(deep_obj));
  EXPECT_FALSE(read_album_file_json(kAlbumHead + ",\"x\":" + deep + "}"));
  EXPECT_FALSE(read_album_summary_json(kAlbumHead + ",\"cull\":" + deep_obj + "}"));
  EXPECT_FALSE(read_json<ApiCall>(R"(["p","m","/",)" + deep + "]"));
}

TEST(edit_text, CompactTextAndHash) {
  std::string text;
  write_edit_json(Edit{}, text);
  EXPECT_EQ(text.size(), 290u);
  EXPECT_EQ(hex_id(text), "cce5227c69a379c2");
  Edit e;
  e.exposure = 0.35f;
  e.contrast = 15;
  text.clear();
  write_edit_json(e, text);
  EXPECT_EQ(text.size(), 292u);
  EXPECT_TRUE(text.starts_with(R"({"exposure":0.35,"contrast":15.0,"highlights":0.0,)"));
  EXPECT_EQ(hex_id(text), "4666fada6b94be08");
  // write_edit_json appends: the hash input is the edit alone only when written into an empty text.
  std::string appended = "x";
  write_edit_json(e, appended);
  EXPECT_EQ(appended, "x" + text);
  // Non-finite settings become null (and the hash changes with them); -0 differs from 0.
  Edit odd;
  odd.angle = std::numeric_limits<float>::quiet_NaN();
  odd.aspect = std::numeric_limits<float>::infinity();
  odd.tint = -0.0f;
  text.clear();
  write_edit_json(odd, text);
  EXPECT_NE(text.find(R"("tint":-0.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("angle":null,"aspect":null)"), std::string::npos);
}

TEST(edit_text, NeutralTest) {
  auto with = [](auto set) {
    Edit e;
    set(e);
    return is_neutral_edit(e);
  };
  EXPECT_TRUE(with([](Edit&) {}));
  EXPECT_TRUE(with([](Edit& e) { e.auto_ = true; }));
  EXPECT_TRUE(with([](Edit& e) { e.preset = "vibrante"; }));
  EXPECT_TRUE(with([](Edit& e) { e.exposure = -0.0f; e.eyes = -0.0f; }));
  EXPECT_FALSE(with([](Edit& e) { e.aspect = 0.0f; }));
  EXPECT_FALSE(with([](Edit& e) { e.grayscale = true; }));
  EXPECT_FALSE(with([](Edit& e) { e.angle = 0.1f; }));
  EXPECT_FALSE(with([](Edit& e) { e.skin = std::numeric_limits<float>::quiet_NaN(); }));
  float Edit::*settings[] = {&Edit::exposure, &Edit::contrast, &Edit::highlights, &Edit::shadows, &Edit::whites,
                             &Edit::blacks,   &Edit::temp,     &Edit::tint,       &Edit::vibrance, &Edit::saturation,
                             &Edit::clarity,  &Edit::vignette, &Edit::skin,       &Edit::eyeBags, &Edit::teeth,
                             &Edit::eyes,     &Edit::angle};
  for (auto m : settings) EXPECT_FALSE(with([m](Edit& e) { e.*m = 1; }));
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(presets_file, IndentedLayout) {
  EXPECT_EQ(write_presets_file_json({}), "[]");
  EXPECT_EQ(write_preset_list_json({}), "[]");
  auto in = read_preset_list_json(slurp(QX_RECORDS_DIR "/presets_in.json"));
  ASSERT_TRUE(in) << in.error().message();
  ASSERT_EQ(in->size(), 1u);
  EXPECT_EQ(write_presets_file_json(*in), slurp(QX_RECORDS_DIR "/presets_one.json"));
  // The file reads back as the same list, and the compact list is the edit's compact text.
  auto back = read_preset_list_json(write_presets_file_json(*in));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *in);
  std::string edit;
  write_edit_json((*in)[0].edit, edit);
  EXPECT_EQ(write_preset_list_json(*in), R"([{"id":"u1","name":"Quente","edit":)" + edit + "}]");
  // Two presets: commas after all but the last element at each level.
  std::string two = write_presets_file_json({Preset{"a", "x\"y", {}}, Preset{"b", "", {}}});
  EXPECT_NE(two.find("      \"preset\": null\n    }\n  },\n  {\n    \"id\": \"b\""), std::string::npos) << two;
  EXPECT_NE(two.find("\"name\": \"x\\\"y\","), std::string::npos);
  // A file saved with a byte-order mark does not read (the store then uses an empty list).
  EXPECT_EQ(error_of(read_preset_list_json("\xEF\xBB\xBF[]")), "expected value at line 1 column 1");
}

TEST(album_writable, NonFiniteRequiredFloatsAreFound) {
  Album a;
  a.summary.id = "a";
  Photo p;
  p.faces = std::vector<Face>{Face{}};
  p.edit = Edit{};
  p.edit->aspect = std::numeric_limits<float>::quiet_NaN();  // optional: written null, reads as none
  p.exif = ExifInfo{};
  p.exif->aperture = std::numeric_limits<float>::infinity();
  a.photos.push_back(p);
  EXPECT_TRUE(album_is_writable(a));
  for (int which = 0; which < 4; ++which) {
    Album b = a;
    Photo& q = b.photos[0];
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (which == 0) (*q.faces)[0].score = nan;
    if (which == 1) (*q.faces)[0].landmarks.push_back(nan);
    if (which == 2) {
      q.metrics = Metrics{};
      q.metrics->brightness = nan;
    }
    if (which == 3) q.edit->exposure = -std::numeric_limits<float>::infinity();
    EXPECT_FALSE(album_is_writable(b)) << which;
    // The writer still writes it, with null where the number was, and the text then fails to read.
    std::string text = write_album_json(b);
    EXPECT_NE(text.find("null"), std::string::npos);
    EXPECT_FALSE(read_album_file_json(text)) << which;
  }
  EXPECT_TRUE(read_album_file_json(write_album_json(a)));
}

TEST(value_form, FloatsAsTheirDoubleAndKeysInByteOrder) {
  Photo p;
  p.id = "p";
  p.metrics = Metrics{0.1f, 1, 2, 3, 4, std::numeric_limits<float>::infinity(), "h"};
  p.user.pick = -1;
  p.user.rating = 5;
  Face face;
  face.x = 0.5f;
  face.descriptor = {0.1f, std::numeric_limits<float>::quiet_NaN()};
  p.faces = std::vector<Face>{face};
  std::string v = write_value_json(photo_to_value(p));
  EXPECT_TRUE(v.starts_with(R"({"capturedAt":null,"edit":null,"editedThumb":null,"error":null,"exif":null,"ext":"",)"
                            R"("faces":[{"descriptor":[0.10000000149011612,null],"h":0.0,"landmarks":[],)"))
      << v;
  EXPECT_NE(v.find(R"("metrics":{"brightness":2.0,"contrast":3.0,"hash":"h","highlights":4.0,"shadows":null,"sharpness":0.10000000149011612,"sharpnessGlobal":1.0})"),
            std::string::npos);
  EXPECT_NE(v.find(R"("user":{"color":null,"pick":-1,"rating":5},"width":0})"), std::string::npos);
  // The album document keeps the float's own digits.
  Album a;
  a.photos.push_back(p);
  EXPECT_NE(write_album_json(a).find(R"("metrics":{"sharpness":0.1,)"), std::string::npos);
  EXPECT_EQ(write_value_json(edit_to_value(Edit{})).substr(0, 40), R"({"angle":0.0,"aspect":null,"auto":false,)");
}

TEST(value_reader, KeysVisitedInByteOrderAndFormsSeparate) {
  // Both keys are faulty: the one that sorts first is reported.
  auto v = parse_value(R"({"y":"b","x":"a"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(error_of(face_from_value(*v->as_object())), R"(invalid type: string "a", expected f32)");
  auto arr = parse_value(R"([1,2,3,4,5,6,7,8,[0.5]])");
  ASSERT_TRUE(arr);
  auto f = face_from_array(*arr->as_array());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->descriptor, std::vector<float>{0.5f});
  EXPECT_TRUE(f->landmarks.empty());
  auto mark = parse_value(R"({"rating":5,"rating":6})");  // the later duplicate counts
  ASSERT_TRUE(mark);
  EXPECT_EQ(user_mark_from_value(*mark->as_object())->rating, 6);
  EXPECT_EQ(error_of(user_mark_from_array({Value(std::uint64_t{5})})),
            "invalid length 1, expected struct UserMark with 3 elements");
}

}  // namespace
}  // namespace qx
