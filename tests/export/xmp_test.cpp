/*
 * Checks the exact text of exported XMP, from single numbers up to the whole packet. The neutral
 * edit is compared as raw text; the other settings tests pass the output of xmp_crs_pairs through
 * parse_attrs, which checks its layout, and then compare pairs or pick one with value_of. Packet
 * tests compare the output of build_xmp_packet with the text laid out by packet_with, or check its
 * bytes and length. The locale test changes state of the whole process, so its fixture must
 * restore that before the next test runs.
 */
#include "export/xmp.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace {

using qx::Edit;
using qx::ExportMark;
using qx::XmpPair;

// Splits attribute text back into pairs; fails the test on any line of another shape.
std::vector<XmpPair> parse_attrs(const std::string& text) {
  // Each entry is a line feed, three spaces and name="value". For one entry holding crs:Tint="+2"
  // the name starts at 4, eq is 12, close is 16 and the next entry would start at 17. Values are
  // returned as written, with escapes left in.
  std::vector<XmpPair> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    EXPECT_EQ(text.compare(pos, 4, "\n   "), 0) << "at " << pos << " in " << text;
    pos += 4;
    const std::size_t eq = text.find("=\"", pos);
    // If eq is npos, eq + 2 wraps round to 1 and this search means nothing; the check below tests
    // eq as well, so its result is not used.
    const std::size_t close = text.find('"', eq + 2);
    if (eq == std::string::npos || close == std::string::npos) {
      // Without both marks there is no position to go on from, so parsing stops here. A wrong
      // separator above is only recorded, and the loop moves on.
      ADD_FAILURE() << "bad attribute text: " << text;
      return out;
    }
    out.emplace_back(text.substr(pos, eq - pos), text.substr(eq + 2, close - eq - 2));
    pos = close + 1;
  }
  return out;
}

std::string value_of(const std::vector<XmpPair>& pairs, const std::string& name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  // A marker rather than an empty string, so that a missing name differs from an empty value.
  return "<absent>";
}

TEST(XmpCrs, NeutralEditIsFifteenFixedLinesEndingAsShot) {
  const std::string expected =
      "\n   crs:Version=\"15.0\""
      "\n   crs:ProcessVersion=\"11.0\""
      "\n   crs:HasSettings=\"True\""
      "\n   crs:Exposure2012=\"+0.00\""
      "\n   crs:Contrast2012=\"+0\""
      "\n   crs:Highlights2012=\"+0\""
      "\n   crs:Shadows2012=\"+0\""
      "\n   crs:Whites2012=\"+0\""
      "\n   crs:Blacks2012=\"+0\""
      "\n   crs:Clarity2012=\"+0\""
      "\n   crs:Vibrance=\"+0\""
      "\n   crs:Saturation=\"+0\""
      "\n   crs:PostCropVignetteAmount=\"+0\""
      "\n   crs:ConvertToGrayscale=\"False\""
      "\n   crs:WhiteBalance=\"As Shot\"";
  // Raw or not, crop asked or not, measured or not: an untouched edit gives the same text. It has
  // nothing to crop, so no crop block follows, and As Shot comes without temperature or tint.
  EXPECT_EQ(qx::xmp_crs_pairs(Edit{}, true, true, 6000, 4000), expected);
  EXPECT_EQ(qx::xmp_crs_pairs(Edit{}, false, false, 0, 0), expected);
}

TEST(XmpCrs, EachSettingLandsOnItsOwnName) {
  // Every slider gets a different value, so two swapped names would show up.
  Edit e;
  e.exposure = -1.25f;
  e.contrast = 1;
  e.highlights = 2;
  e.shadows = 3;
  e.whites = 4;
  e.blacks = 5;
  e.clarity = 6;
  e.vibrance = 7;
  e.saturation = 8;
  e.vignette = -9;
  e.grayscale = true;
  e.skin = e.eyeBags = e.teeth = e.eyes = 50;  // retouch never travels
  const auto p = parse_attrs(qx::xmp_crs_pairs(e, false, false, 10, 10));
  // The whole list is compared, so the order counts too, and any entry added for the retouch
  // fields would fail the test.
  const std::vector<XmpPair> expected = {
      {"crs:Version", "15.0"},         {"crs:ProcessVersion", "11.0"}, {"crs:HasSettings", "True"},
      {"crs:Exposure2012", "-1.25"},   {"crs:Contrast2012", "+1"},     {"crs:Highlights2012", "+2"},
      {"crs:Shadows2012", "+3"},       {"crs:Whites2012", "+4"},       {"crs:Blacks2012", "+5"},
      {"crs:Clarity2012", "+6"},       {"crs:Vibrance", "+7"},         {"crs:Saturation", "+8"},
      {"crs:PostCropVignetteAmount", "-9"}, {"crs:ConvertToGrayscale", "True"},
      {"crs:WhiteBalance", "As Shot"}};
  EXPECT_EQ(p, expected);
}

TEST(XmpCrs, NumberForms) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 0.125 and 0.375 are exact in binary and so are real ties: they go to 0.12 and 0.38, whose last
  // digit is even. A negative value that rounds to zero keeps its minus sign, unlike in the
  // whole-number form below.
  struct Case {
    float exposure;
    const char* text;
  };
  // Correct rounding from the float's exact value, ties to even, a sign always.
  for (const Case& c : std::vector<Case>{{0.5f, "+0.50"},
                                         {-1.25f, "-1.25"},
                                         {0, "+0.00"},
                                         {-0.0f, "-0.00"},
                                         {0.125f, "+0.12"},
                                         {0.375f, "+0.38"},
                                         {-0.004f, "-0.00"},
                                         {2.675f, "+2.67"},  // just below the tie as a float
                                         {1e10f, "+10000000000.00"}}) {
    Edit e;
    e.exposure = c.exposure;
    EXPECT_EQ(value_of(parse_attrs(qx::xmp_crs_pairs(e, false, false, 0, 0)), "crs:Exposure2012"), c.text)
        << c.exposure;
  }
  // 0.49999997f is the float just below one half: adding 0.5 in float arithmetic gives 1, so
  // rounding by adding a half and cutting off would print +1. NaN and values outside the int range
  // need handling before the conversion, which C++ leaves undefined for them.
  struct IntCase {
    float contrast;
    const char* text;
  };
  // Half away from zero, no negative zero, saturating.
  for (const IntCase& c : std::vector<IntCase>{{12.5f, "+13"},
                                               {-12.5f, "-13"},
                                               {2.5f, "+3"},
                                               {-0.4f, "+0"},
                                               {0.49999997f, "+0"},
                                               {nan, "+0"},
                                               {3e9f, "+2147483647"},
                                               {-3e9f, "-2147483648"},
                                               {inf, "+2147483647"},
                                               {-inf, "-2147483648"}}) {
    Edit e;
    e.contrast = c.contrast;
    EXPECT_EQ(value_of(parse_attrs(qx::xmp_crs_pairs(e, false, false, 0, 0)), "crs:Contrast2012"), c.text)
        << c.contrast;
  }
}

TEST(XmpCrs, WhiteBalance) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float temp, tint;
    bool raw;
    std::vector<XmpPair> expected;  // the entries after the 14 fixed ones
  };
  // The raw results fit 5500 + 25 * temp and tint / 2: temp 10 gives 5750, and tint 3 gives 1.5,
  // which rounds away from zero to +2. Other images get the slider values themselves as
  // increments. Whether the balance is Custom is decided before rounding, so -0.4 still writes
  // Custom with an increment of +0, while -0.0 equals 0 and stays As Shot.
  const std::vector<Case> cases = {
      {10, 3, true, {{"crs:WhiteBalance", "Custom"}, {"crs:Temperature", "5750"}, {"crs:Tint", "+2"}}},
      {10, 3, false,
       {{"crs:WhiteBalance", "Custom"}, {"crs:IncrementalTemperature", "+10"}, {"crs:IncrementalTint", "+3"}}},
      {-0.4f, 0, false,
       {{"crs:WhiteBalance", "Custom"}, {"crs:IncrementalTemperature", "+0"}, {"crs:IncrementalTint", "+0"}}},
      {-0.4f, 0, true, {{"crs:WhiteBalance", "Custom"}, {"crs:Temperature", "5490"}, {"crs:Tint", "+0"}}},
      {-100, -100, true, {{"crs:WhiteBalance", "Custom"}, {"crs:Temperature", "3000"}, {"crs:Tint", "-50"}}},
      {0, -3, true, {{"crs:WhiteBalance", "Custom"}, {"crs:Temperature", "5500"}, {"crs:Tint", "-2"}}},
      {-0.0f, -0.0f, true, {{"crs:WhiteBalance", "As Shot"}}},
      // NaN is unequal to 0; the plain integer has no sign.
      {nan, 0, true, {{"crs:WhiteBalance", "Custom"}, {"crs:Temperature", "0"}, {"crs:Tint", "+0"}}},
  };
  for (const Case& c : cases) {
    Edit e;
    e.temp = c.temp;
    e.tint = c.tint;
    auto p = parse_attrs(qx::xmp_crs_pairs(e, c.raw, false, 0, 0));
    // Stops before the erase below, which would run past the end of a shorter list. No crop is
    // asked for, so only white balance entries remain after it.
    ASSERT_GE(p.size(), 14u);
    p.erase(p.begin(), p.begin() + 14);
    EXPECT_EQ(p, c.expected) << c.temp << " " << c.tint << " raw " << c.raw;
  }
}

TEST(XmpCrs, CropBlock) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::optional<float> aspect;
    float angle;
    bool crop;
    std::uint32_t w, h;
    std::vector<std::string> expected;  // left, top, right, bottom, angle; empty: no block
  };
  // For the square crop a width of 4000 is kept out of 6000, so 1000 / 6000 = 0.166667 is cut on
  // each side. At 5 degrees the frame shrinks by 1 / (cos 5 + 1.5 * sin 5) = 0.887368, and half of
  // the rest, 0.056316, is the margin on all four sides. The sign of the angle does not change the
  // margins. An unusable aspect still gets a block, with the full frame.
  const std::vector<Case> cases = {
      {"square crop", 1.0f, 0, true, 6000, 4000, {"0.166667", "0.000000", "0.833333", "1.000000", "0.00"}},
      {"straightened", std::nullopt, 5, true, 6000, 4000, {"0.056316", "0.056316", "0.943684", "0.943684", "5.00"}},
      {"negative angle kept", std::nullopt, -5, true, 6000, 4000,
       {"0.056316", "0.056316", "0.943684", "0.943684", "-5.00"}},
      {"tiny aspect keeps the frame", 0.03f, 0, true, 6000, 4000,
       {"0.000000", "0.000000", "1.000000", "1.000000", "0.00"}},
      {"NaN aspect keeps the frame", nan, 0, true, 6000, 4000,
       {"0.000000", "0.000000", "1.000000", "1.000000", "0.00"}},
      {"portrait aspect", 0.8f, 0, true, 4000, 6000, {"0.000000", "0.083333", "1.000000", "0.916667", "0.00"}},
      {"crop not asked", 1.0f, 5, false, 6000, 4000, {}},
      {"unmeasured width", 1.0f, 0, true, 0, 4000, {}},
      {"unmeasured height", std::nullopt, 5, true, 6000, 0, {}},
      {"nothing to crop", std::nullopt, 0, true, 6000, 4000, {}},
  };
  for (const Case& c : cases) {
    Edit e;
    e.aspect = c.aspect;
    e.angle = c.angle;
    const auto p = parse_attrs(qx::xmp_crs_pairs(e, true, c.crop, c.w, c.h));
    if (c.expected.empty()) {
      // The 14 fixed entries plus As Shot, the same list as for the neutral edit.
      EXPECT_EQ(p.size(), 15u) << c.what;
      EXPECT_EQ(value_of(p, "crs:HasCrop"), "<absent>") << c.what;
      continue;
    }
    // 15 entries plus the seven of the crop block, which is always last. The assertion also keeps
    // p.end() - 7 below within the list.
    ASSERT_EQ(p.size(), 22u) << c.what;
    const std::vector<XmpPair> block(p.end() - 7, p.end());
    const std::vector<XmpPair> expected = {
        {"crs:HasCrop", "True"},          {"crs:CropLeft", c.expected[0]},   {"crs:CropTop", c.expected[1]},
        {"crs:CropRight", c.expected[2]}, {"crs:CropBottom", c.expected[3]}, {"crs:CropAngle", c.expected[4]},
        {"crs:CropConstrainToWarp", "0"}};
    EXPECT_EQ(block, expected) << c.what;
  }
}

TEST(XmpCrs, LongestListHasTwentyFourEntries) {
  // 14 fixed entries, three for a custom white balance and seven for the crop make 24, which puts
  // WhiteBalance at index 14 and HasCrop at 17. Aspect 1.5 is already the shape of 3000 by 2000,
  // yet being set is enough for a crop block.
  Edit e;
  e.temp = 1;
  e.aspect = 1.5f;
  const auto p = parse_attrs(qx::xmp_crs_pairs(e, false, true, 3000, 2000));
  ASSERT_EQ(p.size(), 24u);
  EXPECT_EQ(p[14].first, "crs:WhiteBalance");
  EXPECT_EQ(p[17].first, "crs:HasCrop");
  EXPECT_EQ(p.back().first, "crs:CropConstrainToWarp");
}

}  // namespace

// glibc keeps the LOCPATH search list that setlocale builds for the rest of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

// A Portuguese desktop writes decimal commas through printf; XMP numbers must not.
class XmpLocale : public qxtest::TempDirTest {
 protected:
  // GoogleTest calls this after a skip or a failed assertion as well, so the comma locale cannot
  // leak into later tests. The first call resets C functions such as printf, the second the locale
  // that new C++ streams start with.
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    ::unsetenv("LOCPATH");
    // Last, because the folder holds the compiled locale that LOCPATH points to.
    TempDirTest::TearDown();
  }
};

TEST_F(XmpLocale, NumbersIgnoreADecimalCommaLocale) {
  // Compiles the locale into the test's own folder, so pt_BR need not be installed; glibc then
  // finds it through LOCPATH. The exit status says little, so setlocale below decides whether the
  // test can run.
  const std::string cmd = "localedef -i pt_BR -f ISO-8859-1 '" + (dir / "pt_BR").string() + "' >/dev/null 2>&1";
  (void)std::system(cmd.c_str());  // exits non-zero on mere warnings
  ::setenv("LOCPATH", dir.c_str(), 1);
  if (!std::setlocale(LC_ALL, "pt_BR")) GTEST_SKIP() << "cannot build the pt_BR locale (package locales)";
  // Called with nullptr, setlocale only returns the current name. The C++ global locale gets the
  // same one, so number output through streams would show commas too.
  std::locale::global(std::locale(std::setlocale(LC_ALL, nullptr)));
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.2f", 0.5);
  ASSERT_STREQ(probe, "0,50");  // the locale is really in force

  // Exposure, angle and crop edges cover numbers with two and with six decimals.
  Edit e;
  e.exposure = 0.5f;
  e.aspect = 1.0f;
  e.angle = 1.5f;
  const auto p = parse_attrs(qx::xmp_crs_pairs(e, true, true, 6000, 4000));
  EXPECT_EQ(value_of(p, "crs:Exposure2012"), "+0.50");
  EXPECT_EQ(value_of(p, "crs:CropAngle"), "1.50");
  EXPECT_EQ(value_of(p, "crs:CropLeft").find(','), std::string::npos);
}

TEST(XmpAttrs, FormatsPairsAndEscapesText) {
  EXPECT_EQ(qx::format_xmp_attrs({}), "");
  const std::vector<XmpPair> pairs = {{"a:B", "1"}, {"c:D", "x<y & \"z\">"}};
  // The ampersands that escaping itself adds must not be escaped again: < becomes &lt; and not
  // &amp;lt;. Quotes matter because the value stands between double quotes.
  EXPECT_EQ(qx::format_xmp_attrs(pairs), "\n   a:B=\"1\"\n   c:D=\"x&lt;y &amp; &quot;z&quot;&gt;\"");
}

// The packet with the given lines between the rating line and the creator line.
std::string packet_with(const std::string& rating, const std::string& middle) {
  // Each line in middle brings its own leading line feed and indent, so an empty middle leaves no
  // blank line.
  return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Quillarix 0.2\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
         "    xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"\n"
         "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
         "   xmp:Rating=\"" +
         rating + "\"" + middle +
         "\n   xmp:CreatorTool=\"Quillarix\"/>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>\n";
}

TEST(XmpPacket, RatingLabelPickAndSettings) {
  struct Case {
    std::uint8_t rating;
    std::int8_t pick;
    std::optional<std::string> color;
    std::string settings;
    std::string rating_text, middle;
  };
  const std::string s = "\n   crs:Version=\"15.0\"";
  // Ratings above 5 are cut to 5, and any negative pick turns the rating into -1. The pick
  // attribute itself is written only for exactly -1 or 1, so -2 rejects the photo without one.
  // Colors must match one of five lowercase names; anything else, such as <b>&, leaves the label
  // out and never reaches the packet. The last row fixes the order: label, pick, settings.
  const std::vector<Case> cases = {
      {3, 0, std::nullopt, "", "3", ""},
      {9, 0, std::nullopt, "", "5", ""},
      {255, 0, std::nullopt, "", "5", ""},
      {4, -1, std::nullopt, "", "-1", "\n   xmpDM:pick=\"-1\""},
      {2, 1, std::nullopt, "", "2", "\n   xmpDM:pick=\"1\""},
      {3, -2, std::nullopt, "", "-1", ""},
      {3, 2, std::nullopt, "", "3", ""},
      {1, 0, "red", "", "1", "\n   xmp:Label=\"Red\""},
      {1, 0, "yellow", "", "1", "\n   xmp:Label=\"Yellow\""},
      {1, 0, "green", "", "1", "\n   xmp:Label=\"Green\""},
      {1, 0, "blue", "", "1", "\n   xmp:Label=\"Blue\""},
      {1, 0, "purple", "", "1", "\n   xmp:Label=\"Purple\""},
      {1, 0, "Red", "", "1", ""},
      {1, 0, "orange", "", "1", ""},
      {1, 0, "red ", "", "1", ""},
      {1, 0, "<b>&", "", "1", ""},
      {0, 1, "blue", s, "0", "\n   xmp:Label=\"Blue\"\n   xmpDM:pick=\"1\"" + s},
  };
  for (const Case& c : cases) {
    const ExportMark m{"id", c.rating, c.pick, c.color};
    // The message casts rating and pick to int because 8-bit integers print as characters.
    EXPECT_EQ(qx::build_xmp_packet(m, c.settings), packet_with(c.rating_text, c.middle))
        << int(c.rating) << " " << int(c.pick) << " " << c.color.value_or("-");
  }
}

TEST(XmpPacket, PlainAsciiWithLineFeedsOnly) {
  // A custom white balance, a crop, a label and a pick together give a packet with all its
  // optional parts.
  Edit e;
  e.temp = 10;
  e.aspect = 1;
  const auto p = qx::build_xmp_packet({"id", 5, 1, "green"}, qx::xmp_crs_pairs(e, true, true, 6000, 4000));
  EXPECT_EQ(p.find('\r'), std::string::npos);
  EXPECT_EQ(p.back(), '\n');
  // As unsigned char, a byte above 0x7F shows up in the message as 128 to 255 instead of a
  // negative number.
  for (unsigned char ch : p) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << int(ch);
  // Embedding falls back to this packet when a merge is too long, so ours alone has to fit.
  EXPECT_LE(p.size(), qx::kMaxEmbeddedPacket);
}

}  // namespace
