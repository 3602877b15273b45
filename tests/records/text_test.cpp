#include "records/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qx {
namespace {

TEST(Trim, EveryUnicodeWhiteSpaceAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\t Nome \n", "Nome"},
      {"  ", ""},
      {"", ""},
      {"\xc2\xa0\xe3\x80\x80" "a b\xe2\x80\xa8\xc2\x85", "a b"},  // NBSP, ideographic space, LS, NEL
      {"a\xe2\x80\x8b", "a\xe2\x80\x8b"},                         // zero-width space is not white space
      {"\xe2\x80\x83x\xe2\x80\x83y\xe2\x80\x83", "x\xe2\x80\x83y"},  // inner white space stays
      {"\xff a \xff", "\xff a \xff"},                             // invalid bytes end the trim
      {"\xc3\xa9 ", "\xc3\xa9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(trim_white_space(in), want) << in;
}

TEST(Text, LowerUnicode) {
  struct Case { const char* in; const char* out; };
  for (const auto& c : {Case{"IMG_0001.JPG", "img_0001.jpg"}, Case{"ΣΑ/ΣΑΣ x", "σα/σας x"},
                        Case{"İSTANBUL", "i\xCC\x87stanbul"}, Case{"Éb.jpg", "éb.jpg"},
                        Case{"\xE2\x84\xAA", "k"}}) {
    EXPECT_EQ(lower_unicode(c.in), c.out) << c.in;
  }
  EXPECT_EQ(lower_ascii("ÉA.JPG"), "Éa.jpg");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("café"));
  EXPECT_FALSE(is_valid_utf8("caf\xe9.jpg"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate is not a character
  EXPECT_EQ(utf8_lossy("caf\xe9.jpg"), "caf\xEF\xBF\xBD.jpg");
  EXPECT_EQ(utf8_lossy("ok"), "ok");
}

}  // namespace
}  // namespace qx
