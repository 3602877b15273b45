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

// ASCII is checked eight bytes at a time: a character or a fault at any place in or around a
// run of ASCII, at its end as well, is judged as alone.
TEST(Text, Utf8ValidityAtEveryPlaceInAsciiRuns) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {{"\xC3\xA9", true},        {"\xE2\x82\xAC", true},    {"\xF0\x9F\x98\x80", true},
                        {"\x7F", true},               {"\x80", false},               {"\xC3", false},
                        {"\xE2\x82", false},         {"\xF0\x9F\x98", false},     {"\xC0\xAF", false},
                        {"\xED\xA0\x80", false},    {"\xF4\x90\x80\x80", false}, {"\xFF", false}};
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= 20; ++at) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(at, 'a') + c.bytes + std::string(after, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << "sequence " << testing::PrintToString(std::string(c.bytes))
                                                << " after " << at << ", before " << after;
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(1000, 'x')));
  EXPECT_TRUE(is_valid_utf8(""));
}

}  // namespace
}  // namespace qx
