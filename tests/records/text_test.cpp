#include "records/text.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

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
