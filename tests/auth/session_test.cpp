// Session file rules, base addresses, the store's entries and the three session operations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "auth/session.hpp"
#include "fakes.hpp"

namespace {
namespace fs = std::filesystem;
using qx::Value;
using qx::ValueObject;
using qx::auth::Session;
using qxtest::answer;

// Drops the value and keeps the error, so that results of different types fit in one table of
// Result<void>.
template <class T>
qx::Result<void> without_value(const qx::Result<T>& r) {
  if (!r) return qx::fail(r.error());
  return {};
}

// Each text is parsed and compared whole with the wanted session; nullopt means the text must be
// refused. The savedAt limits are tested on both sides: 9223372036854775807 is INT64_MAX and
// passes, one more is refused instead of wrapping or rounding. The array form is positional:
// provider, profile, savedAt.
TEST(SessionFile, ReadingRules) {
  const Session vorn{"vorn", Value(nullptr), 1};
  struct Case {
    const char* name;
    std::string text;
    std::optional<Session> want;
  } cases[] = {
      {"compact", R"({"provider":"vorn","profile":null,"savedAt":1})", vorn},
      {"any order, blanks around", " \t\r\n{\"savedAt\":1, \"profile\":null ,\"provider\":\"vorn\"}\n", vorn},
      {"extra member ignored", R"({"provider":"vorn","x":{"deep":[1,2,{"a":null}]},"profile":null,"savedAt":1})", vorn},
      {"array form", R"(["vorn",null,1])", vorn},
      {"profile kept whole", R"({"provider":"x","profile":{"b":[1.5,"é"],"a":true},"savedAt":-5})",
       Session{"x", Value(ValueObject{{"a", Value(true)}, {"b", Value(qx::ValueArray{Value(1.5), Value("é")})}}),
               -5}},
      {"largest savedAt", R"({"provider":"vorn","profile":null,"savedAt":9223372036854775807})",
       Session{"vorn", Value(nullptr), INT64_MAX}},
      {"provider twice", R"({"provider":"vorn","provider":"vorn","profile":null,"savedAt":1})", std::nullopt},
      {"savedAt twice", R"({"provider":"vorn","profile":null,"savedAt":1,"savedAt":1})", std::nullopt},
      {"savedAt fraction", R"({"provider":"vorn","profile":null,"savedAt":1.5})", std::nullopt},
      {"savedAt exponent", R"({"provider":"vorn","profile":null,"savedAt":1e3})", std::nullopt},
      {"savedAt beyond i64", R"({"provider":"vorn","profile":null,"savedAt":9223372036854775808})", std::nullopt},
      {"savedAt a string", R"({"provider":"vorn","profile":null,"savedAt":"1"})", std::nullopt},
      {"numeric provider", R"({"provider":7,"profile":null,"savedAt":1})", std::nullopt},
      {"profile missing", R"({"provider":"vorn","savedAt":1})", std::nullopt},
      {"broken extra member", R"({"provider":"vorn","x":[1,,2],"profile":null,"savedAt":1})", std::nullopt},
      {"array too short", R"(["vorn",null])", std::nullopt},
      {"array too long", R"(["vorn",null,1,2])", std::nullopt},
      {"two values", R"({"provider":"vorn","profile":null,"savedAt":1}{})", std::nullopt},
      {"trailing text", R"({"provider":"vorn","profile":null,"savedAt":1} x)", std::nullopt},
      {"form feed around", "\f{\"provider\":\"vorn\",\"profile\":null,\"savedAt\":1}", std::nullopt},
      {"not UTF-8", "{\"provider\":\"v\xff\",\"profile\":null,\"savedAt\":1}", std::nullopt},
      {"empty", "", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qx::auth::parse_session_file(c.text), c.want) << c.name;
}

// The outer members keep the order provider, profile, savedAt, which is not alphabetical, while
// the profile's keys are sorted: z is given first and written last. The quote is escaped and é
// stays as plain UTF-8.
TEST(SessionFile, WrittenCompactInFieldOrderWithSortedProfile) {
  const Session s{"vo\"rn", Value(ValueObject{{"z", Value(std::uint64_t{1})}, {"a", Value("é")}}), 42};
  const std::string text = qx::auth::session_file_text(s);
  EXPECT_EQ(text, R"({"provider":"vo\"rn","profile":{"a":"é","z":1},"savedAt":42})");
  EXPECT_EQ(qx::auth::parse_session_file(text), s);
}

TEST(SessionFile, SavedAtIsWholeMillisecondsAndNeverBefore1970) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // 1999 microseconds are 1.999 ms; the fraction is cut off, not rounded up to 2.
  EXPECT_EQ(qx::auth::saved_at_ms(epoch + microseconds(1999)), 1);
  EXPECT_EQ(qx::auth::saved_at_ms(epoch + milliseconds(1700000000123)), 1700000000123);
  EXPECT_EQ(qx::auth::saved_at_ms(epoch - microseconds(1)), 0);
  // One microsecond before the epoch would reach 0 by truncation alone. A whole day before would
  // be -86400000, so this case shows the clamp to 0.
  EXPECT_EQ(qx::auth::saved_at_ms(epoch - hours(24)), 0);
}

TEST(ApiBase, ProviderIdsAndTheEnvironment) {
  std::map<std::string, std::string> env;
  // Captures the map by reference, so entries added further down are seen by the later calls.
  auto lookup = [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto vorn = qx::auth::api_base("vorn", lookup);
  auto movela = qx::auth::api_base("movela", lookup);
  ASSERT_TRUE(vorn && movela);
  EXPECT_TRUE(vorn->starts_with("https://") && !vorn->ends_with("/")) << *vorn;
  EXPECT_TRUE(movela->starts_with("https://") && *movela != *vorn) << *movela;

  // An override is answered exactly as set: the trailing slash stays, although the built-in
  // address has none. A variable that is set but empty also counts, giving an empty address
  // instead of the default.
  env["QUILLARIX_API_VORN"] = "http://127.0.0.1:9/";
  env["QUILLARIX_API_MOVELA"] = "";
  EXPECT_EQ(qx::auth::api_base("vorn", lookup), "http://127.0.0.1:9/");
  EXPECT_EQ(qx::auth::api_base("movela", lookup), "");
  // Ids must match exactly; letter case, surrounding blanks and a trailing newline are not
  // forgiven.
  for (const char* bad : {"Vorn", " vorn", "vorn ", "", "MOVELA", "movela\n"}) {
    auto r = qx::auth::api_base(bad, lookup);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "provedor desconhecido");
  }
}

// The byte 0xff cannot occur in UTF-8, so that value is passed over as if the variable were unset;
// the last comparison, made after unsetenv, checks this. The variable belongs to the whole
// process, so it must not stay set for other tests.
TEST(ApiBase, ProcessEnvironmentIsReadAtEveryCallAndNeedsUtf8) {
  ::setenv("QUILLARIX_API_MOVELA", "https://a.test", 1);
  EXPECT_EQ(qx::auth::api_base("movela"), "https://a.test");
  ::setenv("QUILLARIX_API_MOVELA", "https://b.test", 1);
  EXPECT_EQ(qx::auth::api_base("movela"), "https://b.test");
  ::setenv("QUILLARIX_API_MOVELA", "https://\xff.test", 1);
  const auto fallback = answer(qx::auth::api_base("movela"));
  ::unsetenv("QUILLARIX_API_MOVELA");
  EXPECT_EQ(fallback, answer(qx::auth::api_base("movela")));
  EXPECT_TRUE(fallback.starts_with("https://")) << fallback;
}

// The flag in each failure decides the wording. With true, get and delete answer the bare text;
// with false, they put the keyring prefix before it. Set adds the prefix even with true.
TEST(Keyring, StoreFailuresAndRefusals) {
  auto [store, st] = qxtest::fake_store();
  st->failures["get access_token"] = {false, "bus gone"};
  st->failures["set access_token"] = {true, "no entry"};
  st->failures["remove access_token"] = {true, "no entry"};
  st->failures["remove refresh_token"] = {false, "locked"};
  st->failures["get refresh_token"] = {true, "no entry"};
  struct Case {
    const char* what;
    // Filled while the table is being built, so the failures above must be in place before it; the
    // loop only inspects the outcomes.
    qx::Result<void> r;
    const char* want;
  } cases[] = {
      {"get failure", without_value(qx::auth::keyring_get(store, "access_token")), "cofre do sistema: bus gone"},
      {"get refusal", without_value(qx::auth::keyring_get(store, "refresh_token")), "no entry"},
      // A write carries the prefix even when the entry was refused.
      {"set refusal", qx::auth::keyring_set(store, "access_token", "t"), "cofre do sistema: no entry"},
      {"delete refusal", qx::auth::keyring_delete(store, "access_token"), "no entry"},
      {"delete failure", qx::auth::keyring_delete(store, "refresh_token"), "cofre do sistema: locked"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r.has_value()) << c.what;
    // Comparing the whole chain shows that the prefix is joined to the text in a single link, not
    // added as a link of its own.
    EXPECT_EQ(c.r.error().chain, std::vector<std::string>{c.want}) << c.what;
  }
}

// Gives each test its own folder and its own fake store, so entries, scripted failures and
// recorded calls do not carry over from one test to the next.
class SessionOps : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and the removal clears what an earlier
  // run with the same id may have left. The root is deliberately not created: tests check whether
  // the operations make it.
  void SetUp() override {
    base = fs::temp_directory_path() / ("qx-session-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    root = base / "data" / "br.com.vorn.quillarix";
  }
  void TearDown() override { fs::remove_all(base); }

  // Without a refresh token, a save takes the path that removes the stored one. The profile lists
  // z before a so that sorting shows in the file.
  qx::auth::SaveSession save_args(std::string provider = "vorn") const {
    return {std::move(provider), "tok-A", std::nullopt, Value(ValueObject{{"z", Value(true)}, {"a", Value("x")}})};
  }
  // Reads the map directly, so looking up an entry adds nothing to the recorded calls. Nullopt
  // means no entry, which differs from an entry holding an empty string.
  std::optional<std::string> entry(const std::string& user) const {
    auto it = st->entries.find({"br.com.vorn.quillarix", user});
    return it == st->entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // A file that cannot be opened reads as an empty string.
  std::string file_text() const {
    std::ifstream in(root / "session.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The failure answer 01000 lies outside the 0777 mask, so a missing path can never match an
  // expected mode.
  static unsigned mode_of(const fs::path& p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0 ? (sb.st_mode & 0777) : 01000;
  }

  fs::path base, root;
  // Must stay declared before the two references below, which bind to its members; members are
  // initialised in declaration order.
  std::pair<qx::platform::CredentialStore, std::shared_ptr<qxtest::FakeStoreState>> fake = qxtest::fake_store();
  qx::platform::CredentialStore& store = fake.first;
  std::shared_ptr<qxtest::FakeStoreState>& st = fake.second;
  // Finds no variable at all, so overrides in the real environment cannot influence a save.
  qx::auth::EnvLookup no_env = [](const char*) { return std::optional<std::string>(); };
};

TEST_F(SessionOps, LoadWithoutAFileAnswersNullAndMakesAPrivateFolder) {
  EXPECT_EQ(answer(qx::auth::session_load(store, root)), "null");
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(mode_of(root), 0700u);
}

TEST_F(SessionOps, SaveThenLoadRoundTripsWithoutTokens) {
  auto args = save_args();
  args.refreshToken = "ref-1";
  // The clock is read on both sides of the save through the same conversion, so cutting to whole
  // milliseconds cannot push savedAt out of the range.
  const auto before = qx::auth::saved_at_ms(std::chrono::system_clock::now());
  ASSERT_EQ(answer(qx::auth::session_save(store, root, args, no_env)), "null");
  const auto after = qx::auth::saved_at_ms(std::chrono::system_clock::now());
  EXPECT_EQ(entry("access_token"), "tok-A");
  EXPECT_EQ(entry("refresh_token"), "ref-1");
  EXPECT_EQ(st->labels["access_token"], "Quillarix access_token");

  const std::string text = file_text();
  EXPECT_EQ(text.find("tok-A"), std::string::npos);
  EXPECT_EQ(text.find("ref-1"), std::string::npos);
  EXPECT_EQ(mode_of(root / "session.json"), 0600u);
  auto s = qx::auth::parse_session_file(text);
  ASSERT_TRUE(s.has_value()) << text;
  EXPECT_EQ(s->provider, "vorn");
  EXPECT_GE(s->savedAt, before);
  EXPECT_LE(s->savedAt, after);
  // The time is not known beforehand, so the expected text is built with the parsed savedAt;
  // everything else is pinned byte for byte.
  EXPECT_EQ(text, R"({"provider":"vorn","profile":{"a":"x","z":true},"savedAt":)" + std::to_string(s->savedAt) + "}");
  EXPECT_EQ(answer(qx::auth::session_load(store, root)), text);
}

TEST_F(SessionOps, SecondSaveReplacesAndTightensAnOpenFile) {
  ASSERT_TRUE(qx::auth::session_save(store, root, save_args(), no_env));
  // Loosened on purpose: merely rewriting the contents of the existing file would leave it at
  // 0644.
  fs::permissions(root / "session.json", fs::perms(0644));
  auto second = save_args("movela");
  second.profile = Value(nullptr);
  second.accessToken = "";
  ASSERT_TRUE(qx::auth::session_save(store, root, second, no_env));
  EXPECT_EQ(mode_of(root / "session.json"), 0600u);
  auto s = qx::auth::parse_session_file(file_text());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->provider, "movela");
  EXPECT_TRUE(s->profile.is_null());
  // An empty access token is stored too, and still counts as a session.
  EXPECT_EQ(entry("access_token"), "");
  EXPECT_NE(qx::auth::session_load(store, root), "null");
}

TEST_F(SessionOps, RefreshTokenOnlyWhenGivenAndNotEmpty) {
  const std::optional<std::string> none;
  for (const auto& refresh : {none, std::optional<std::string>(""), std::optional<std::string>("r2")}) {
    // Put back in every round, so the rounds with no token and with an empty one prove that a save
    // deletes the old entry and does not just skip writing.
    st->entries[{"br.com.vorn.quillarix", "refresh_token"}] = "old";
    auto args = save_args();
    args.refreshToken = refresh;
    ASSERT_TRUE(qx::auth::session_save(store, root, args, no_env));
    EXPECT_EQ(entry("refresh_token"), refresh && !refresh->empty() ? refresh : none);
  }
}

TEST_F(SessionOps, UnknownProviderChangesNothing) {
  st->entries[{"br.com.vorn.quillarix", "access_token"}] = "keep";
  auto r = qx::auth::session_save(store, root, save_args("Vorn"), no_env);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "provedor desconhecido");
  // The provider is checked first: no store call is recorded and not even the folder is made.
  EXPECT_TRUE(st->calls.empty());
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(SessionOps, SaveStopsAtTheFirstFailureAndKeepsWhatWasDone) {
  ASSERT_TRUE(qx::auth::session_save(store, root, save_args(), no_env));
  const std::string old_file = file_text();
  // Forgets the calls of the first save, so the list compared below belongs to the second one.
  st->calls.clear();
  // The arguments carry no refresh token, so the save tries to remove the stored one and meets
  // this failure after the access token has been set.
  st->failures["remove refresh_token"] = {false, "Cannot delete"};
  auto args = save_args();
  args.accessToken = "tok-new";
  auto r = qx::auth::session_save(store, root, args, no_env);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cofre do sistema: Cannot delete");
  EXPECT_EQ(st->calls, (std::vector<std::string>{"set access_token", "remove refresh_token"}));
  // Nothing is rolled back: the new token now stands beside the file of the previous save.
  EXPECT_EQ(entry("access_token"), "tok-new");
  EXPECT_EQ(file_text(), old_file);
}

TEST_F(SessionOps, FileWriteFailureGivesTheSystemText) {
  fs::create_directories(root / "session.json");  // a folder where the file should be
  auto r = qx::auth::session_save(store, root, save_args(), no_env);
  ASSERT_FALSE(r.has_value());
  // A file error carries the bare system text, without the keyring prefix.
  EXPECT_EQ(r.error().message(), std::system_category().message(EISDIR));
  // The store is written before the file, so the token remains although the save failed.
  EXPECT_EQ(entry("access_token"), "tok-A");
}

TEST_F(SessionOps, LoadNeedsAValidFileAndAToken) {
  ASSERT_TRUE(qx::auth::session_save(store, root, save_args(), no_env));
  // A hand-written unknown provider and an extra member: answered as the session, without it.
  std::ofstream(root / "session.json") << R"({"extra":1,"provider":"other","profile":[],"savedAt":7})";
  // Loading does not check the provider against the known ids, whereas saving would refuse this
  // one.
  EXPECT_EQ(answer(qx::auth::session_load(store, root)), R"({"provider":"other","profile":[],"savedAt":7})");

  const std::string broken = R"({"provider":"vorn","profile":null,"savedAt":1.5})";
  std::ofstream(root / "session.json") << broken;
  // A file that breaks the reading rules counts as no session, not as an error.
  EXPECT_EQ(answer(qx::auth::session_load(store, root)), "null");
  EXPECT_EQ(file_text(), broken);  // left as it was

  std::ofstream(root / "session.json") << R"({"provider":"vorn","profile":null,"savedAt":1})";
  // The file is valid now, so the missing token alone makes the answer null. A store that fails,
  // as scripted next, gives an error instead, which keeps "no session" apart from "cannot tell".
  st->entries.clear();
  EXPECT_EQ(answer(qx::auth::session_load(store, root)), "null");
  st->failures["get access_token"] = {false, "No such interface"};
  auto r = qx::auth::session_load(store, root);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cofre do sistema: No such interface");
}

TEST_F(SessionOps, ClearDeletesInOrderAndIgnoresTheFile) {
  ASSERT_TRUE(qx::auth::session_save(store, root, save_args(), no_env));
  // The save itself recorded a removal of the refresh token, which would otherwise show up in the
  // list below.
  st->calls.clear();
  EXPECT_EQ(answer(qx::auth::session_clear(store, root)), "null");
  EXPECT_EQ(st->calls, (std::vector<std::string>{"remove access_token", "remove refresh_token"}));
  EXPECT_FALSE(fs::exists(root / "session.json"));
  EXPECT_EQ(answer(qx::auth::session_clear(store, root)), "null");  // nothing left: still fine

  ASSERT_TRUE(qx::auth::session_save(store, root, save_args(), no_env));
  st->calls.clear();
  // The access token is removed first, so this failure strikes halfway, before the file is
  // deleted.
  st->failures["remove refresh_token"] = {false, "locked"};
  auto r = qx::auth::session_clear(store, root);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cofre do sistema: locked");
  // The token is gone, so there is no session although the file stayed.
  EXPECT_TRUE(fs::exists(root / "session.json"));
  st->failures.clear();
  EXPECT_EQ(answer(qx::auth::session_load(store, root)), "null");
}

TEST_F(SessionOps, SaveCommandReadsItsArgumentsInOrder) {
  auto args = [](ValueObject o) { return Value(std::move(o)); };
  // A null refreshToken is accepted and means that none was given.
  const Value good = args({{"provider", Value("vorn")}, {"accessToken", Value("t")},
                           {"refreshToken", Value(nullptr)}, {"profile", Value(nullptr)}});
  EXPECT_EQ(answer(qx::auth::session_save_command(store, root, good, no_env)), "null");
  EXPECT_EQ(entry("access_token"), "t");
  struct Case {
    Value args;
    const char* want;
  } cases[] = {
      {args({}), "invalid args `provider` for command `session_save`: command session_save missing required key provider"},
      {args({{"provider", Value("vorn")}, {"accessToken", Value("t")}}),
       "invalid args `profile` for command `session_save`: command session_save missing required key profile"},
      {args({{"provider", Value("vorn")}, {"accessToken", Value(nullptr)}, {"profile", Value(nullptr)}}),
       "invalid args `accessToken` for command `session_save`: "},
  };
  for (const auto& c : cases) {
    auto r = qx::auth::session_save_command(store, root, c.args, no_env);
    ASSERT_FALSE(r.has_value()) << c.want;
    // Compares just the beginning, because the third case leaves the reason after the colon open.
    EXPECT_TRUE(r.error().message().starts_with(c.want)) << r.error().message();
  }
}

}  // namespace
