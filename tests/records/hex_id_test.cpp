/*
 * Pins hex_id to known outputs, the empty string included, and checks that is_hex_id accepts those
 * and refuses near misses.
 */
#include "records/hex_id.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(HexId, KnownValues) {
  struct Case { const char* in; const char* out; };
  for (const auto& c : {Case{"", "cbf29ce484222325"}, Case{"abc", "e71fa2190541574b"},
                        Case{"aa", "089c4307b54596b7"}}) {
    EXPECT_EQ(hex_id(c.in), c.out) << c.in;
    EXPECT_TRUE(is_hex_id(hex_id(c.in)));
  }
}

TEST(HexId, FormCheck) {
  EXPECT_FALSE(is_hex_id("E71FA2190541574B"));
  EXPECT_FALSE(is_hex_id("e71fa2190541574"));
  // Sixteen characters, the right length, so only the character check can refuse it.
  EXPECT_FALSE(is_hex_id("../../etc/passwd"));
  EXPECT_FALSE(is_hex_id("e71fa2190541574b0"));
}

}  // namespace
}  // namespace qx
