// The built-in roots are the Debian bundle as it was at build time, and only that.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/http_client.hpp"
#include "platform/test_roots.hpp"

namespace {

// A path that cannot be opened gives an empty string instead of an error, so a caller that relies
// on the content has to check for that itself.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Roots, BuiltinIsTheSystemBundleWithoutTheTestCa) {
  const auto roots = qx::platform::builtin_roots();
  const std::string built(roots.data(), roots.size());
  EXPECT_EQ(built, read_file(QX_CA_BUNDLE));
  const std::string test_ca = read_file(QX_SOURCE_DIR "/tests/fixtures/tls/ca.pem");
  // An empty search string is found at position 0, so an unreadable fixture would make the search
  // below fail for the wrong reason; this stops first.
  ASSERT_FALSE(test_ca.empty());
  EXPECT_EQ(built.find(test_ca), std::string::npos);
}

TEST(Roots, TestBuildAppendsTheFixtureCa) {
  const auto roots = qx::platform::builtin_roots_with_test_ca();
  EXPECT_EQ(std::string(roots.data(), roots.size()),
            read_file(QX_CA_BUNDLE) + read_file(QX_SOURCE_DIR "/tests/fixtures/tls/ca.pem"));
}

}  // namespace
