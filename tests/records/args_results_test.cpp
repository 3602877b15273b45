// Command arguments as the command layer reads them, and the result and event writers.
#include <gtest/gtest.h>

#include "records/args.hpp"
#include "records/json.hpp"

namespace qx {
namespace {

// Text that does not parse fails the test but still returns a null Value, so the calling check can
// run on.
Value args(const char* text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// An argument that is read without error comes back as "(read)", so an unexpected success shows up
// as a plain text mismatch.
template <class T>
std::string arg_error(const char* text, const char* command, const char* key) {
  auto r = read_arg<T>(args(text), command, key);
  return r ? std::string("(read)") : r.error().message();
}

TEST(args_reading, WrapperTexts) {
  // A missing key has its own wording. A key that is present with null, as in the next case, goes
  // on to the type's reader and is reported as a wrong type.
  EXPECT_EQ(arg_error<std::string>("{}", "get_album", "id"),
            "invalid args `id` for command `get_album`: command get_album missing required key id");
  EXPECT_EQ(arg_error<ExportOptions>(R"({"options":null})", "export_album", "options"),
            "invalid args `options` for command `export_album`: invalid type: null, expected struct ExportOptions");
  // The array form may stop early, as the four-element patch in ValuesRead does, but six elements
  // are too many.
  EXPECT_EQ(arg_error<std::vector<PhotoPatch>>(R"({"patches":[["p",null,null,null,true,1]]})", "update_photos", "patches"),
            "invalid args `patches` for command `update_photos`: invalid length 6, expected fewer elements in array");
  // The first patch is fine with its id alone; the error comes from the second element, and the
  // message does not say which element it was.
  EXPECT_EQ(arg_error<std::vector<PhotoPatch>>(R"({"patches":[{"id":"a"},"x"]})", "update_photos", "patches"),
            "invalid args `patches` for command `update_photos`: invalid type: string \"x\", expected struct PhotoPatch");
  EXPECT_EQ(arg_error<std::vector<PhotoPatch>>(R"({"patches":[null]})", "update_photos", "patches"),
            "invalid args `patches` for command `update_photos`: invalid type: null, expected struct PhotoPatch");
  EXPECT_EQ(arg_error<std::vector<PhotoPatch>>(R"({"patches":{}})", "update_photos", "patches"),
            "invalid args `patches` for command `update_photos`: invalid type: map, expected a sequence");
  // -1 is an integer, so it is an invalid value and not an invalid type. The same goes for 256 as
  // a byte in the last case.
  EXPECT_EQ(arg_error<std::uint64_t>(R"({"ms":-1})", "add_analysis_time", "ms"),
            "invalid args `ms` for command `add_analysis_time`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(arg_error<bool>(R"({"force":"yes"})", "analyze_album", "force"),
            "invalid args `force` for command `analyze_album`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(arg_error<ApiCall>(R"({"call":5})", "auth_api", "call"),
            "invalid args `call` for command `auth_api`: invalid type: integer `5`, expected struct ApiCall");
  EXPECT_EQ(arg_error<std::vector<std::uint8_t>>(R"({"png":[1,256]})", "save_mask", "png"),
            "invalid args `png` for command `save_mask`: invalid value: integer `256`, expected u8");
}

TEST(args_reading, ValuesRead) {
  // A key repeated in the page's argument text keeps its last value.
  auto id = read_arg<std::string>(args(R"({"id":"a","id":"b"})"), "get_album", "id");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "b");
  // For a Value, null is itself a valid argument, unlike for the struct types, where it is an
  // error.
  auto cull = read_arg<Value>(args(R"({"cull":null})"), "set_cull", "cull");
  ASSERT_TRUE(cull);
  EXPECT_TRUE(cull->is_null());
  // The two patches use the two accepted forms, a plain array and an object, within one list; the
  // user mark inside the object is an array again.
  auto patches = read_arg<std::vector<PhotoPatch>>(
      args(R"({"patches":[["p",null,null,null],{"id":"q","user":[5,-1,null],"clearEdit":true,"edit":{}}]})"),
      "update_photos", "patches");
  ASSERT_TRUE(patches) << patches.error().message();
  ASSERT_EQ(patches->size(), 2u);
  PhotoPatch only_id;
  only_id.id = "p";
  // Comparing whole records shows that the nulls left the other fields at their defaults.
  EXPECT_EQ((*patches)[0], only_id);
  EXPECT_EQ((*patches)[1].user, (UserMark{5, -1, std::nullopt}));
  EXPECT_TRUE((*patches)[1].clearEdit);
  // An empty object reads as an edit with default values, which is not the same as having no edit.
  EXPECT_EQ((*patches)[1].edit, Edit{});
  // Both an absent key and a null succeed with an empty optional: the outer result says whether
  // reading worked, the inner one whether there is a value.
  for (const char* text : {"{}", R"({"refreshToken":null})"}) {
    auto none = read_optional_arg<std::string>(args(text), "session_save", "refreshToken");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  // Optional covers only absence and null; a value of the wrong type is still an error.
  auto token = read_optional_arg<std::string>(args(R"({"refreshToken":5})"), "session_save", "refreshToken");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(),
            "invalid args `refreshToken` for command `session_save`: invalid type: integer `5`, expected a string");
  auto call = read_arg<ApiCall>(args(R"({"call":["vorn","GET","/me",null,true]})"), "auth_api", "call");
  ASSERT_TRUE(call);
  // The null in fourth place reads as no body, and the true after it still lands in auth.
  EXPECT_FALSE(call->body);
  EXPECT_TRUE(call->auth);
}

TEST(results_writers, DeclaredRecords) {
  // The four counts are all different, so two members written in each other's place would show.
  EXPECT_EQ(write_export_summary_json(ExportSummary{1, 2, {"/d/a.jpg"}, 3, 4, {}, "/d"}),
            R"({"copied":1,"rendered":2,"files":["/d/a.jpg"],"xmpWritten":3,"skipped":4,"errors":[],"dest":"/d"})");
  // The event name comes from the first argument and does not enter the payload, whose phase is a
  // separate text.
  auto ev = write_analysis_progress_json("export-progress", AnalysisProgress{"0123456789abcdef", "export", 0, 7});
  EXPECT_EQ(ev.name, "export-progress");
  EXPECT_EQ(ev.payload, R"({"albumId":"0123456789abcdef","phase":"export","done":0,"total":7})");
  EXPECT_EQ(write_app_list_json({}), "[]");
  // The path holds single backslashes; JSON writes each as two, which the raw string shows as they
  // are.
  EXPECT_EQ(write_app_list_json({{"capture-one", "Capture One", "C:\\Program Files\\Capture One\\CaptureOne.exe"}}),
            R"([{"key":"capture-one","name":"Capture One","path":"C:\\Program Files\\Capture One\\CaptureOne.exe"}])");
  // A null body is written out, not dropped.
  EXPECT_EQ(write_api_reply_json(ApiReply{0, Value()}), R"({"status":0,"body":null})");
  // Object members come out sorted by key, so a precedes z although it was given second, and each
  // number keeps its kind: 1 stays an integer and 0.5 a fraction.
  EXPECT_EQ(write_api_reply_json(ApiReply{65535, *parse_value(R"({"z":[1,-2,0.5],"a":"s"})")}),
            R"({"status":65535,"body":{"a":"s","z":[1,-2,0.5]}})");
  EXPECT_EQ(write_api_reply_json(ApiReply{200, Value("ok")}), R"({"status":200,"body":"ok"})");
}

TEST(results_writers, IdKeyedMapsComparedByKey) {
  EXPECT_EQ(write_edit_map_json({}), "{}");
  EXPECT_EQ(write_optional_string_map_json({}), "{}");
  Edit e;
  e.auto_ = true;
  // Parsed back and looked up by id, so the check does not depend on the order in which the ids
  // are written. The size check rules out extra entries.
  auto edits = parse_value(write_edit_map_json({{"a", e}, {"b", Edit{}}}));
  ASSERT_TRUE(edits);
  ASSERT_EQ(edits->as_object()->size(), 2u);
  EXPECT_EQ(value_to<Edit>(*edits->find("a")), e);
  EXPECT_EQ(value_to<Edit>(*edits->find("b")), Edit{});
  auto thumbs = parse_value(write_optional_string_map_json({{"a", "/c/a_e1.jpg"}, {"b", std::nullopt}}));
  ASSERT_TRUE(thumbs);
  EXPECT_EQ(*thumbs->find("a"), Value("/c/a_e1.jpg"));
  // An id without a thumbnail keeps its key with null instead of being left out.
  EXPECT_TRUE(thumbs->find("b")->is_null());
  // The edit members are the edit's full compact text.
  std::string text;
  write_edit_json(e, text);
  // With a single entry there is no order to depend on, so the exact bytes can be compared.
  EXPECT_EQ(write_edit_map_json({{"a", e}}), "{\"a\":" + text + "}");
}

TEST(results_writers, ValueObjects) {
  EXPECT_EQ(write_value_json(optional_string_value(std::nullopt)), "null");
  EXPECT_EQ(write_value_json(optional_string_value("a\nb")), R"("a\nb")");
  // The members are sorted by key, so editedThumb comes before mask although the mask is the first
  // argument.
  EXPECT_EQ(write_value_json(save_mask_value("/c/p_m.png", std::nullopt)), R"({"editedThumb":null,"mask":"/c/p_m.png"})");
  Photo p;
  p.id = "p";
  std::string payload = write_value_json(photo_analyzed_value("0123456789abcdef", p));
  // Only the two ends are checked: capturedAt is the first photo key in sorted order and width the
  // last. Members that were not set are written as null.
  EXPECT_TRUE(payload.starts_with(R"({"albumId":"0123456789abcdef","photo":{"capturedAt":null,)")) << payload;
  EXPECT_TRUE(payload.ends_with(R"("thumb":null,"user":{"color":null,"pick":null,"rating":null},"width":0}})"));
}

}  // namespace
}  // namespace qx
