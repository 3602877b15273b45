// The export's pure rules: mode, names, quality and selection.
#include <gtest/gtest.h>

#include "export/album_export.hpp"

namespace {

using namespace qx;

// Both values are compared exactly, so "JPEG" and "RAW" are unknown words. Target "jpeg" renders,
// "photoshop" renders unless the format is "raw", and other targets copy. The extension depends on
// the format alone: "tiff" gives tif, the rest jpg.
TEST(ExportRules, ModeAndExtensionFollowTargetAndFormat) {
  struct Case {
    const char* target;
    const char* format;
    ExportMode mode;
    const char* ext;
  };
  const Case cases[] = {
      {"jpeg", "jpeg", ExportMode::render, "jpg"},      {"jpeg", "tiff", ExportMode::render, "tif"},
      {"photoshop", "raw", ExportMode::copy, "jpg"},    {"photoshop", "tiff", ExportMode::render, "tif"},
      {"photoshop", "jpeg", ExportMode::render, "jpg"}, {"originals", "tiff", ExportMode::copy, "tif"},
      {"lightroom-classic", "", ExportMode::copy, "jpg"}, {"JPEG", "jpeg", ExportMode::copy, "jpg"},
      {"photoshop", "RAW", ExportMode::render, "jpg"},  {"jpeg", "TIFF", ExportMode::render, "jpg"},
  };
  for (const Case& c : cases) {
    ExportOptions o;
    o.target = c.target;
    o.renderFormat = c.format;
    EXPECT_EQ(export_mode(o), c.mode) << c.target << " " << c.format;
    EXPECT_EQ(export_extension(o), c.ext) << c.format;
  }
}

TEST(ExportRules, RenderedFileNames) {
  struct Case {
    const char* naming;
    const char* prefix;
    const char* name;
    std::size_t position;
    const char* ext;
    std::string want;
  };
  // A sequence number is the position plus one, padded to three digits but not cut: 41 gives 042
  // and 999 gives 1000. Prefixes are trimmed, Unicode spaces included, and an empty one becomes
  // "foto". A naming other than exactly "sequence" keeps the photo's name and swaps its last
  // extension; ".hidden" has none to swap.
  const Case cases[] = {
      {"sequence", "  Casamento  ", "x.jpg", 0, "jpg", "Casamento_001.jpg"},
      {"sequence", "  Casamento  ", "x.jpg", 999, "jpg", "Casamento_1000.jpg"},
      {"sequence", "   ", "x.jpg", 0, "jpg", "foto_001.jpg"},
      {"sequence", "", "x.jpg", 41, "tif", "foto_042.tif"},
      {"sequence", "\u00a0\u3000Praia\u2003\t", "x.jpg", 1, "jpg", "Praia_002.jpg"},
      {"sequence", "../../etc/a\\b", "x.jpg", 0, "jpg", ".._.._etc_a_b_001.jpg"},
      {"own", "ignored", "IMG_0001.CR2", 5, "tif", "IMG_0001.tif"},
      {"Sequence", "p", "IMG.2.jpeg", 0, "jpg", "IMG.2.jpg"},
      {"own", "", ".hidden", 0, "jpg", ".hidden.jpg"},
      {"own", "", "LEIAME", 0, "jpg", "LEIAME.jpg"},
  };
  for (const Case& c : cases) {
    ExportOptions o;
    o.naming = c.naming;
    o.prefix = c.prefix;
    EXPECT_EQ(render_file_name(o, c.name, c.position, c.ext), c.want) << c.prefix << " " << c.name;
  }
  // The length 5 carries the zero byte into the string; it and the slash both become underscores.
  EXPECT_EQ(export_prefix(std::string("a\0b/c", 5)), "a_b_c");
}

TEST(ExportRules, DestinationNamesStayInsideTheFolder) {
  EXPECT_EQ(dest_file("/out", "IMG_0001.jpg").value(), std::filesystem::path("/out/IMG_0001.jpg"));
  // Two leading dots are harmless in a longer name. Only the whole names "." and ".." are refused,
  // along with empty names, slashes and zero bytes.
  EXPECT_EQ(dest_file("/out", "..jpg").value(), std::filesystem::path("/out/..jpg"));
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x.jpg", "a/b.jpg", std::string("a\0.jpg", 6)}) {
    auto r = dest_file("/out", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), kInvalidFileName);
  }
}

TEST(ExportRules, QualityIsClampedAndJpegIsTheFilesOwnExtension) {
  // The range is 40 to 100: 10 and 0 rise to 40, 255 falls to 100, and 86 passes through.
  for (auto [in, want] : {std::pair<int, int>{10, 40}, {0, 40}, {40, 40}, {86, 86}, {100, 100}, {255, 100}})
    EXPECT_EQ(export_quality(std::uint8_t(in)), want) << in;
  // Case is ignored and only the last extension counts. ".jpg" is refused because a leading dot
  // starts a name, not an extension, whereas in "..jpg" the stem is a single dot.
  for (const char* yes : {"a.jpg", "A.JPEG", "x.cr2.Jpg", "..jpg"}) EXPECT_TRUE(is_jpeg_file_name(yes)) << yes;
  for (const char* no : {".jpg", "jpg", "a.jpe", "a.jpg.cr2", "a."}) EXPECT_FALSE(is_jpeg_file_name(no)) << no;
}

TEST(ExportRules, SelectionKeepsPositionsGapsAndRepeats) {
  Photo a, c;
  a.id = "a";
  c.id = "c";
  const std::unordered_map<std::string, const Photo*> by_id{{"a", &a}, {"c", &c}};
  // The number in a pair is the index in the requested list. "x" is not in the album but still
  // uses up index 1, and the second "a" is kept, giving 0, 2 and 3.
  const auto sel = select_export_photos({"a", "x", "c", "a"}, by_id);
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(sel[0], std::make_pair(std::size_t(0), static_cast<const Photo*>(&a)));
  EXPECT_EQ(sel[1], std::make_pair(std::size_t(2), static_cast<const Photo*>(&c)));
  EXPECT_EQ(sel[2], std::make_pair(std::size_t(3), static_cast<const Photo*>(&a)));
  EXPECT_TRUE(select_export_photos({}, by_id).empty());
}

}  // namespace
