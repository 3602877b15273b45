// The session commands against a real gnome-keyring (run by with_keyring.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "auth/session.hpp"
#include "fakes.hpp"
#include "platform/secret_tool.hpp"

namespace {
namespace fs = std::filesystem;

// The tests below expect opposite answers from this same store, so each needs its own keyring
// state around the process: one where saving works, others where it fails.
const qx::platform::CredentialStore store = qx::platform::secret_service_store();

std::string secret_tool(const std::string& user) { return qxtest::secret_tool_lookup("br.com.vorn.quillarix", user); }

// getenv gives null for an unset variable, which fs::path must not receive, hence the fallback.
// With XDG_DATA_HOME=/tmp/d the root is /tmp/d/br.com.vorn.quillarix.
fs::path data_root() {
  const char* x = std::getenv("XDG_DATA_HOME");
  return fs::path(x ? x : "/nonexistent") / "br.com.vorn.quillarix";
}

TEST(SessionKeyringUnlocked, SaveLoadClear) {
  const fs::path root = data_root();
  EXPECT_EQ(qxtest::answer(qx::auth::session_load(store, root)), "null");
  // The refresh token is given but empty, which must leave no entry, just as if it were absent.
  qx::auth::SaveSession args{"vorn", "tok-A", "", qx::Value(qx::ValueObject{{"z", qx::Value(true)}})};
  ASSERT_EQ(qxtest::answer(qx::auth::session_save(store, root, args)), "null");
  EXPECT_EQ(secret_tool("access_token"), "tok-A");
  EXPECT_EQ(secret_tool("refresh_token"), "<missing>");
  std::ifstream in(root / "session.json", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text.find("tok-"), std::string::npos);
  EXPECT_EQ(qxtest::answer(qx::auth::session_load(store, root)), text);

  args.refreshToken = "ref-1";
  ASSERT_TRUE(qx::auth::session_save(store, root, args));
  EXPECT_EQ(secret_tool("refresh_token"), "ref-1");

  ASSERT_EQ(qxtest::answer(qx::auth::session_clear(store, root)), "null");
  // The second clear finds neither entries nor file and must still succeed.
  ASSERT_EQ(qxtest::answer(qx::auth::session_clear(store, root)), "null");
  EXPECT_EQ(secret_tool("access_token"), "<missing>");
  EXPECT_EQ(secret_tool("refresh_token"), "<missing>");
  EXPECT_EQ(qxtest::answer(qx::auth::session_load(store, root)), "null");
}

TEST(SessionKeyringLocked, SaveFailsWithThePrefixAndNoFile) {
  const fs::path root = data_root();
  auto r = qx::auth::session_save(store, root, {"vorn", "tok-L", std::nullopt, qx::Value(nullptr)});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("cofre do sistema: ")) << r.error().message();
  EXPECT_EQ(r.error().message().find("tok-L"), std::string::npos);
  // The token goes to the store before the file is written, so a refused token leaves no file
  // behind.
  EXPECT_FALSE(fs::exists(root / "session.json"));
}

TEST(SessionKeyringNoBus, EveryCommandFailsWithThePrefix) {
  const fs::path root = data_root();
  auto save = qx::auth::session_save(store, root, {"vorn", "x", std::nullopt, qx::Value(nullptr)});
  auto clear = qx::auth::session_clear(store, root);
  // Load answers null when there is no file, so one is written by hand to make it reach the store.
  // The temporary stream closes at the end of its statement, before the load reads the file.
  fs::create_directories(root);
  std::ofstream(root / "session.json") << R"({"provider":"vorn","profile":null,"savedAt":1})";
  auto load = qx::auth::session_load(store, root);
  for (const auto* r : {&save, &clear, &load}) {
    ASSERT_FALSE(r->has_value());
    EXPECT_TRUE(r->error().message().starts_with("cofre do sistema: ")) << r->error().message();
  }
}

}  // namespace
