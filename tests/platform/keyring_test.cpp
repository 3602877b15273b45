// The Secret Service store against a real gnome-keyring on a private session bus.
// Run by with_keyring.sh, which starts the bus and the daemon in the mode the suite needs.
#include <gtest/gtest.h>

#include <string>

#include "platform/credential_store.hpp"
#include "platform/secret_tool.hpp"

namespace {

const qx::platform::CredentialStore store = qx::platform::secret_service_store();
constexpr const char* kService = "br.com.vorn.quillarix.test";

// What secret-tool, an independent client, finds under the entry.
std::string lookup_with_secret_tool(const std::string& user) { return qxtest::secret_tool_lookup(kService, user); }

// The secret of an entry, or none; a store failure fails the test.
std::optional<std::string> secret_of(const std::string& user) {
  auto r = store.get(kService, user);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  return r ? *r : std::optional<std::string>("<store failure>");
}

TEST(KeyringUnlocked, StoreReplaceReadAndDelete) {
  ASSERT_TRUE(store.set(kService, "access_token", "Quillarix access_token", "tok-A").has_value());
  ASSERT_TRUE(store.set(kService, "access_token", "Quillarix access_token", "tok-B").has_value());
  EXPECT_EQ(lookup_with_secret_tool("access_token"), "tok-B");
  auto got = store.get(kService, "access_token");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::optional<std::string>("tok-B"));
  // The other user name is another entry.
  EXPECT_EQ(secret_of("refresh_token"), std::optional<std::string>());

  ASSERT_TRUE(store.remove(kService, "access_token").has_value());
  EXPECT_EQ(lookup_with_secret_tool("access_token"), "<missing>");
  EXPECT_EQ(secret_of("access_token"), std::optional<std::string>());
  // Deleting what is not there is no failure.
  EXPECT_TRUE(store.remove(kService, "access_token").has_value());
}

TEST(KeyringUnlocked, SecretsAreKeptByteForByte) {
  const std::string secret("a\0b\xc3\xa9\n", 6);
  ASSERT_TRUE(store.set(kService, "odd", "odd", secret).has_value());
  EXPECT_EQ(secret_of("odd"), std::optional<std::string>(secret));
  ASSERT_TRUE(store.set(kService, "empty", "empty", "").has_value());
  EXPECT_EQ(secret_of("empty"), std::optional<std::string>(""));
  EXPECT_TRUE(store.remove(kService, "odd").has_value());
  EXPECT_TRUE(store.remove(kService, "empty").has_value());
}

TEST(KeyringLocked, WritesFailWithTheStoresText) {
  auto r = store.set(kService, "access_token", "Quillarix access_token", "tok");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().refused);
  EXPECT_NE(r.error().text.find("locked"), std::string::npos) << r.error().text;
  EXPECT_EQ(r.error().text.find("tok"), std::string::npos);
}

TEST(KeyringNoBus, EveryCallFailsWithTheBusText) {
  auto g = store.get(kService, "access_token");
  ASSERT_FALSE(g.has_value());
  EXPECT_FALSE(g.error().text.empty());
  auto s = store.set(kService, "access_token", "l", "tok");
  ASSERT_FALSE(s.has_value());
  auto d = store.remove(kService, "access_token");
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().text.find("connect"), std::string::npos) << d.error().text;
}

}  // namespace
