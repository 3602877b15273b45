// Other programs read what we write: exiftool, exiv2 and xmllint from scripts/deps/export.txt.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "export/sidecar.hpp"
#include "export/xmp.hpp"
#include "jpeg_bytes.hpp"
#include "peers.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qxtest;

// The inherited SetUp asserts that all three tools can be found, so a machine without them fails
// these tests instead of skipping them. Comparing against outside parsers catches a packet that
// our own code would accept but other programs would misread.
class Peers : public PeerTest {
 protected:
  // A JPEG copy keeps its EXIF, and the peers read our packet rather than the one it had.
  void check_embedded(const fs::path& in, const fs::path& out, const std::string& packet) {
    const std::string bytes = read_file(in);
    const auto embedded = qx::embed_xmp_in_jpeg(Bytes(bytes.begin(), bytes.end()), packet);
    write_file(out, std::string(embedded.begin(), embedded.end()));

    // The packet comes back byte for byte and is well-formed XML.
    const Shell xmp = run("exiftool -b -XMP " + q(out));
    // The -b option prints the raw packet with nothing added, so plain string equality also covers
    // padding and line ends. If the old packet had survived next to ours or in its place, this is
    // where it would show.
    EXPECT_EQ(xmp.out, packet);
    const fs::path extracted = out.string() + ".xmp";
    // The suffix is added to the full name, so out.jpg gives out.jpg.xmp and the JPEG under test
    // is not overwritten.
    write_file(extracted, xmp.out);
    EXPECT_EQ(run("xmllint --noout " + q(extracted)).status, 0);

    const std::string exif = run("exiftool -S -EXIF:all " + q(in)).out;
    // An input without EXIF would let the next comparison pass on two empty strings, so the input
    // must prove it has some.
    EXPECT_NE(exif, "");
    EXPECT_EQ(run("exiftool -S -EXIF:all " + q(out)).out, exif);
    EXPECT_EQ(run("exiv2 -PEkv " + q(in)).out, run("exiv2 -PEkv " + q(out)).out);
    // No new complaint (a header-only test file already lacks its scan).
    EXPECT_EQ(run("exiftool -S -warning " + q(out)).out, run("exiftool -S -warning " + q(in)).out);
  }

  // Values picked so that formatting and rounding show in the output: contrast -12.5 must come out
  // as -13, the half rounded away from zero, and exposure 0.5 as +0.50 with its sign and two
  // decimals. The square aspect forces a crop on any frame that is not square.
  static qx::Edit developed() {
    qx::Edit e;
    e.exposure = 0.5f;
    e.contrast = -12.5f;
    e.temp = 10;
    e.tint = 3;
    e.aspect = 1.0f;
    return e;
  }
};

TEST_F(Peers, ReadRawSidecar) {
  const fs::path raw = dir / "IMG_0001.CR2";
  // The first flag selects absolute white balance, so temp 10 and tint 3 become 5750 and +2 here,
  // while the tests passing false get the increments +10 and +3. The second flag decides whether
  // the crop is written.
  const std::string packet =
      qx::build_xmp_packet({"id", 4, 1, "green"}, qx::xmp_crs_pairs(developed(), true, true, 6000, 4000));
  ASSERT_TRUE(qx::write_xmp_sidecar(raw, packet).has_value());
  const fs::path side = dir / "IMG_0001.xmp";
  expect_well_formed(side);

  // The crop numbers follow from a centred square in a 6000 by 4000 frame: it keeps 4000 / 6000 =
  // 0.666667 of the width, leaving 0.333333 to split, so left is 0.166667 and right is 0.833333.
  // The full height stays, hence top 0 and bottom 1.
  expect_fields(exiftool(side),
               {{"Rating", "4"},
                {"Label", "Green"},
                {"Pick", "1"},
                {"CreatorTool", "Quillarix"},
                {"ColorTemperature", "5750"},
                {"Tint", "+2"},
                {"Exposure2012", "+0.50"},
                {"Contrast2012", "-13"},
                {"HasCrop", "True"},
                {"CropLeft", "0.166667"},
                {"CropTop", "0.000000"},
                {"CropRight", "0.833333"},
                {"CropBottom", "1.000000"},
                {"CropAngle", "0.00"}},
               "exiftool");

  // A second, independent parser reads the same file under its full key names, so a pass does not
  // rest on how exiftool renames or tolerates a property.
  expect_fields(exiv2(side),
               {{"Xmp.xmp.Rating", "4"},
                {"Xmp.xmp.Label", "Green"},
                {"Xmp.xmpDM.pick", "1"},
                {"Xmp.crs.Temperature", "5750"},
                {"Xmp.crs.Tint", "+2"},
                {"Xmp.crs.Exposure2012", "+0.50"},
                {"Xmp.crs.CropRight", "0.833333"}},
               "exiv2");
}

TEST_F(Peers, ReadRejectedMarkWithRelativeWhiteBalance) {
  const fs::path tif = dir / "scan.tif";
  // A pick of -1 overrides the five stars: the rating is written as -1, and both readers must
  // report that instead of 5. No colour is given, so no label may appear.
  const std::string packet =
      qx::build_xmp_packet({"id", 5, -1, std::nullopt}, qx::xmp_crs_pairs(developed(), false, false, 6000, 4000));
  ASSERT_TRUE(qx::write_xmp_sidecar(tif, packet).has_value());
  const fs::path side = dir / "scan.xmp";
  expect_well_formed(side);
  // The null entries matter as much as the values. An absolute temperature beside the increments,
  // or a crop when the crop flag is false, would fail here.
  expect_fields(exiftool(side),
               {{"Rating", "-1"},
                {"Pick", "-1"},
                {"Label", nullptr},
                {"IncrementalTemperature", "+10"},
                {"IncrementalTint", "+3"},
                {"ColorTemperature", nullptr},
                {"HasCrop", nullptr}},
               "exiftool");
  expect_fields(exiv2(side),
               {{"Xmp.xmp.Rating", "-1"},
                {"Xmp.crs.IncrementalTemperature", "+10"}},
               "exiv2");
}

TEST_F(Peers, ReadPacketEmbeddedInJpeg) {
  const fs::path in = dir / "in.jpg";
  // The packet already in the file differs from the new one in rating, label and pick, so a reader
  // that still found it would report red and 1 instead of yellow and -1.
  const std::string old = qx::build_xmp_packet({"old", 1, 0, "red"});
  write_file(in, [&] {
    // EXIF and XMP both travel in APP1 segments and differ only in their payload header, so the
    // embedding has to replace the second APP1 and leave the first. The APP0, APP2 and DQT
    // neighbours give it other segments to step over.
    const Bytes b = cat({kSoi, app0_jfif(), app1_exif(), app1_xmp(old), app2(), dqt(), kEoi});
    return std::string(b.begin(), b.end());
  }());
  const std::string packet =
      qx::build_xmp_packet({"id", 2, -1, "yellow"}, qx::xmp_crs_pairs(developed(), false, true, 6000, 4000));
  const fs::path out = dir / "out.jpg";
  check_embedded(in, out, packet);

  expect_fields(exiftool(out),
               {{"Rating", "-1"},
                {"Label", "Yellow"},
                {"Pick", "-1"},
                {"IncrementalTemperature", "+10"},
                {"IncrementalTint", "+3"},
                {"CropLeft", "0.166667"}},
               "exiftool");
  // With -s3 only the bare value is printed, so the expected text is the make written by app1_exif
  // plus a newline.
  EXPECT_EQ(run("exiftool -s3 -EXIF:Make " + q(out)).out, "Quillcam\n");
  expect_fields(exiv2(out),
               {{"Xmp.xmp.Rating", "-1"},
                {"Xmp.xmpDM.pick", "-1"},
                {"Xmp.crs.IncrementalTint", "+3"}},
               "exiv2");
}

TEST_F(Peers, RealCameraJpegKeepsItsExif) {
  const fs::path photos = fs::path(QX_FIXTURES_DIR) / "photos";
  if (!fs::is_directory(photos)) GTEST_SKIP() << "no fixtures at " << photos;
  for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path in = photos / name;
    if (!fs::exists(in)) continue;
    const fs::path out = dir / name;
    // No develop settings are passed, so this packet carries the mark alone. check_embedded does
    // the EXIF comparison on the camera's own data, which is far richer than the two tags of the
    // synthetic header.
    check_embedded(in, out, qx::build_xmp_packet({"id", 3, 1, "blue"}));
    expect_fields(exiftool(out), {{"Rating", "3"}, {"Label", "Blue"}, {"Pick", "1"}}, "exiftool");
    expect_fields(exiv2(out), {{"Xmp.xmp.Rating", "3"}, {"Xmp.xmp.Label", "Blue"}}, "exiv2");
  }
}

// Packets as real editors wrote them (Photoshop CS2 to CC, Elements, XMP Core 5, and one behind a
// camera's comment segment): after our packet goes in, every XMP field exiftool read before reads
// the same, apart from the ones we write, and the packet is well-formed.
TEST_F(Peers, RealPacketsKeepEveryFieldButOurs) {
  const fs::path photos = fs::path(QX_FIXTURES_DIR) / "photos";
  if (!fs::is_directory(photos)) GTEST_SKIP() << "no fixtures at " << photos;
  const std::string packet = qx::build_xmp_packet({"id", 3, 1, "blue"});
  // Keys have the form that -G1 -S prints, group in brackets and then the tag, because they are
  // compared directly with the keys that fields() cuts out before the colon. A property newly
  // written by the packet must be added here, or its change counts as damage.
  const std::set<std::string> ours = {"[XMP-x] XMPToolkit", "[XMP-xmp] Rating", "[XMP-xmp] Label",
                                      "[XMP-xmpDM] Pick", "[XMP-xmp] CreatorTool"};
  std::vector<std::pair<fs::path, fs::path>> files;  // (original, with our packet)
  std::string args, outs;
  for (const char* name : {"Pentax_K10D.jpg", "Nikon_D70.jpg", "xmp-BlueSquare.jpg", "xmp-no_exif.jpg", "orientation-landscape_1.jpg",
                           "tests-30-type_error.jpg"}) {
    const fs::path in = photos / name;
    if (!fs::exists(in)) continue;
    const std::string bytes = read_file(in);
    const auto embedded = qx::embed_xmp_in_jpeg(Bytes(bytes.begin(), bytes.end()), packet);
    const fs::path out = dir / name;
    write_file(out, std::string(embedded.begin(), embedded.end()));
    files.emplace_back(in, out);
    args += " " + q(in) + " " + q(out);
    outs += " " + q(out);
  }
  ASSERT_FALSE(files.empty());
  // One run of each peer for all files (each start costs a second on a busy machine).
  std::map<std::string, std::map<std::string, std::string>> by_file;
  {
    // Originals and results go in as pairs, so at least two files are named and exiftool puts a
    // "======== path" line before each one's fields. That header is what allows the output to be
    // split again.
    std::istringstream is(run("exiftool -G1 -S -XMP:all" + args).out);
    std::string line, current, section;
    auto flush = [&] {
      // Text before the first header belongs to no file and is dropped. The section is cleared
      // either way so that nothing leaks into the next file.
      if (!current.empty()) by_file[current] = fields(section, true);
      section.clear();
    };
    while (std::getline(is, line)) {
      if (line.starts_with("======== ")) {
        flush();
        // The marker with its space is 9 characters long, and what follows is the path as it was
        // passed, which is why in.string() and out.string() work as lookup keys later.
        current = line.substr(9);
      } else {
        section += line + "\n";
      }
    }
    // No header follows the last file, so its section has to be stored by hand.
    flush();
  }
  for (const auto& [in, out] : files) {
    SCOPED_TRACE(in.filename().string());
    // operator[] creates an empty map for a path that exiftool did not report. The size check
    // below turns that into a failure for the original; without it the loop would have nothing to
    // compare and pass.
    const auto& before = by_file[in.string()];
    const auto& after = by_file[out.string()];
    ASSERT_GT(before.size(), 3u);
    for (const auto& [key, value] : before) {
      if (ours.count(key)) continue;
      const auto it = after.find(key);
      // A non-fatal failure lets the loop go on, so one run lists every lost field of the file.
      if (it == after.end()) ADD_FAILURE() << "lost " << key;
      else EXPECT_EQ(it->second, value) << key;
    }
    expect_fields(after,
                 {{"[XMP-xmp] Rating", "3"}, {"[XMP-xmp] Label", "Blue"}, {"[XMP-xmpDM] Pick", "1"},
                  {"[XMP-xmp] CreatorTool", "Quillarix"}},
                 "exiftool");
  }
  // The pattern %d%f.xmp writes each packet beside its JPEG under the same base name, and the !
  // permits overwriting. Only our results are passed, so nothing is written into the fixtures
  // folder.
  ASSERT_EQ(run("exiftool -q -b -XMP -w! %d%f.xmp" + outs).status, 0);
  std::string packets;
  for (const auto& [in, out] : files) packets += " " + q(fs::path(out).replace_extension(".xmp"));
  EXPECT_EQ(run("xmllint --noout" + packets).status, 0);
}

// Sidecars that exiftool wrote: one that only mentions us in its description stays; ours,
// after exiftool rewrote it, is still ours and is replaced.
TEST_F(Peers, SidecarsWrittenByExiftool) {
  const fs::path raw = dir / "IMG_0002.NEF";
  const fs::path side = dir / "IMG_0002.xmp";
  const std::string packet = qx::build_xmp_packet({"id", 5, 1, "red"});

  // With -o and no source file, exiftool builds a new sidecar from the given tags alone. Our name
  // appears only in the description, and CreatorTool is left unset.
  ASSERT_EQ(run("exiftool -q -o " + q(side) +
                " '-XMP-dc:Description=Culled with Quillarix, then edited elsewhere' -XMP-xmp:Rating=2")
                .status,
            0);
  const std::string theirs = read_file(side);
  // Confirms that our name really is in the file; otherwise the refusal below would prove nothing
  // about mere mentions.
  ASSERT_NE(theirs.find("Culled with Quillarix"), std::string::npos);
  auto kept = qx::write_xmp_sidecar(raw, packet);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().message(), qx::kForeignSidecar);
  EXPECT_EQ(read_file(side), theirs);

  fs::remove(side);
  ASSERT_TRUE(qx::write_xmp_sidecar(raw, qx::build_xmp_packet({"id", 1, 0, std::nullopt})).has_value());
  // Rewriting puts exiftool's own toolkit name on the packet, which leaves CreatorTool as the only
  // sign that the file is ours. The next assertion checks that premise before the replacement is
  // tried.
  ASSERT_EQ(run("exiftool -q -overwrite_original -XMP-dc:Title=outro " + q(side)).status, 0);
  ASSERT_EQ(read_file(side).find("Quillarix 0.2"), std::string::npos) << "exiftool kept our toolkit name";
  auto replaced = qx::write_xmp_sidecar(raw, packet);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  // Full equality means the title added by exiftool is gone too: an own sidecar is replaced whole,
  // not merged.
  EXPECT_EQ(read_file(side), packet);
}

}  // namespace
