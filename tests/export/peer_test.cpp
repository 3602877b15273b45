// Other programs read what we write: exiftool, exiv2 and xmllint from scripts/deps/export.txt.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "export/sidecar.hpp"
#include "export/xmp.hpp"
#include "jpeg_bytes.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qxtest;

struct Shell {
  int status = -1;
  std::string out;
};

// Runs a shell command (our own temporary paths only, single-quoted) and collects its output.
Shell run(const std::string& cmd) {
  Shell r;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// "Name: value" (exiftool -S) or "Key  value" (exiv2 -PXkv) lines as a map.
std::map<std::string, std::string> fields(const std::string& text, bool colon) {
  std::map<std::string, std::string> out;
  std::istringstream is(text);
  std::string line;
  while (std::getline(is, line)) {
    const std::size_t sep = colon ? line.find(": ") : line.find(' ');
    if (sep == std::string::npos) continue;
    const std::size_t v = line.find_first_not_of(' ', sep + 1);
    out[line.substr(0, sep)] = v == std::string::npos ? "" : line.substr(v);
  }
  return out;
}

// Each wanted field with its value; a null value: the field must be absent.
using Want = std::initializer_list<std::pair<const char*, const char*>>;
void expect_fields(const std::map<std::string, std::string>& got, Want want, const char* reader) {
  for (auto [key, value] : want) {
    const auto it = got.find(key);
    if (!value) {
      EXPECT_EQ(it, got.end()) << reader << " " << key;
    } else if (it == got.end()) {
      ADD_FAILURE() << reader << " did not report " << key;
    } else {
      EXPECT_EQ(it->second, value) << reader << " " << key;
    }
  }
}

class Peers : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* tool : {"exiftool", "exiv2", "xmllint"})
      ASSERT_EQ(run(std::string("command -v ") + tool).status, 0)
          << tool << " is missing: install the packages of scripts/deps/export.txt";
  }
  std::map<std::string, std::string> exiftool(const fs::path& file) {
    const Shell r = run("exiftool -S -XMP-xmp:Rating -XMP-xmp:Label -XMP-xmp:CreatorTool -XMP-xmpDM:Pick "
                      "-XMP-crs:all " + q(file));
    EXPECT_EQ(r.status, 0) << file;
    return fields(r.out, true);
  }
  std::map<std::string, std::string> exiv2(const fs::path& file) {
    const Shell r = run("exiv2 -PXkv " + q(file));
    EXPECT_EQ(r.status, 0) << file;
    return fields(r.out, false);
  }
  void expect_well_formed(const fs::path& xml) { EXPECT_EQ(run("xmllint --noout " + q(xml)).status, 0) << xml; }

  // A JPEG copy keeps its EXIF, and the peers read our packet rather than the one it had.
  void check_embedded(const fs::path& in, const fs::path& out, const std::string& packet) {
    const std::string bytes = read_file(in);
    const auto embedded = qx::embed_xmp_in_jpeg(Bytes(bytes.begin(), bytes.end()), packet);
    write_file(out, std::string(embedded.begin(), embedded.end()));

    // The packet comes back byte for byte and is well-formed XML.
    const Shell xmp = run("exiftool -b -XMP " + q(out));
    EXPECT_EQ(xmp.out, packet);
    const fs::path extracted = out.string() + ".xmp";
    write_file(extracted, xmp.out);
    EXPECT_EQ(run("xmllint --noout " + q(extracted)).status, 0);

    const std::string exif = run("exiftool -S -EXIF:all " + q(in)).out;
    EXPECT_NE(exif, "");
    EXPECT_EQ(run("exiftool -S -EXIF:all " + q(out)).out, exif);
    EXPECT_EQ(run("exiv2 -PEkv " + q(in)).out, run("exiv2 -PEkv " + q(out)).out);
    // No new complaint (a header-only test file already lacks its scan).
    EXPECT_EQ(run("exiftool -S -warning " + q(out)).out, run("exiftool -S -warning " + q(in)).out);
  }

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
  const std::string packet =
      qx::build_xmp_packet({"id", 4, 1, "green"}, qx::xmp_crs_pairs(developed(), true, true, 6000, 4000));
  ASSERT_TRUE(qx::write_xmp_sidecar(raw, packet).has_value());
  const fs::path side = dir / "IMG_0001.xmp";
  expect_well_formed(side);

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
  const std::string packet =
      qx::build_xmp_packet({"id", 5, -1, std::nullopt}, qx::xmp_crs_pairs(developed(), false, false, 6000, 4000));
  ASSERT_TRUE(qx::write_xmp_sidecar(tif, packet).has_value());
  const fs::path side = dir / "scan.xmp";
  expect_well_formed(side);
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
  const std::string old = qx::build_xmp_packet({"old", 1, 0, "red"});
  write_file(in, [&] {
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
    check_embedded(in, out, qx::build_xmp_packet({"id", 3, 1, "blue"}));
    expect_fields(exiftool(out), {{"Rating", "3"}, {"Label", "Blue"}, {"Pick", "1"}}, "exiftool");
    expect_fields(exiv2(out), {{"Xmp.xmp.Rating", "3"}, {"Xmp.xmp.Label", "Blue"}}, "exiv2");
  }
}

}  // namespace
