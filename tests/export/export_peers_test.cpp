// Other programs read what the export writes: copies with XMP, sidecars and rendered files.
#include <gtest/gtest.h>

#include "export_support.hpp"
#include "peers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qxtest;
using qx::fixtures::Bytes;

// Exports from src to out under one test folder, then lets exiftool and exiv2 read the results, so
// the checks do not rest on the program's own XMP or JPEG reader.
class ExportPeers : public PeerTest {
 protected:
  Recorder rec;
  fs::path src() const { return dir / "src"; }
  fs::path out() const { return dir / "out"; }
  void SetUp() override {
    PeerTest::SetUp();
    fs::create_directories(src());
  }
  // A real camera file when the shared fixtures are there, else a generated JPEG with EXIF.
  qx::Photo camera_jpeg(const std::string& id) {
    // The name is fixed, so call this once per test: copy_file throws when the target already
    // exists.
    const fs::path file = src() / "IMG_0002.JPG";
    const auto shared = qx::fixtures::shared_fixtures();
    if (shared && fs::exists(*shared / "photos" / "Canon_40D.jpg")) {
      fs::copy_file(*shared / "photos" / "Canon_40D.jpg", file);
    } else {
      qx::fixtures::JpegOptions o;
      // The generated file needs some EXIF, because the copy test demands that the source's EXIF
      // is not empty.
      o.exif = qx::fixtures::make_exif_tiff(qx::fixtures::Order::Little,
                                            {qx::fixtures::ascii(qx::exif_tag::Make, "Quillcam"),
                                             qx::fixtures::ascii(qx::exif_tag::Model, "QX-1")});
      const Bytes b = qx::fixtures::make_jpeg(120, 80, qx::fixtures::Pattern::Quadrants, 90, o);
      write_file(file, std::string(b.begin(), b.end()));
    }
    qx::Photo p = photo_at(id, file);
    // Stated sizes, not those of the file. The crop fractions expected in the copy test are worked
    // out from 6000 by 4000.
    p.width = 6000;
    p.height = 4000;
    return p;
  }
  qx::ExportOptions options(const char* target, std::vector<std::string> ids) {
    qx::ExportOptions o;
    o.dest = out().string();
    o.photoIds = std::move(ids);
    o.target = target;
    o.renderFormat = "jpeg";
    o.quality = 85;
    return o;
  }
  qx::ExportSummary run(const std::vector<qx::Photo>& photos, const qx::ExportOptions& o) {
    qx::Album album;
    album.photos = photos;
    return qx::export_driver(album, o, rec, "00000000000000aa");
  }
  // All EXIF tags as one text, so two files can be compared with a single equality. A file without
  // EXIF gives an empty string.
  std::string exif_of(const fs::path& f) { return qxtest::run("exiftool -S -EXIF:all " + q(f)).out; }
};

TEST_F(ExportPeers, CopiesCarryMarksAndSettingsAndKeepTheirExif) {
  qx::Edit edit;
  edit.exposure = 0.5f;
  edit.temp = 10;
  edit.tint = 3;
  // A square crop of 6000 by 4000 is 4000 wide, which leaves 1000 on each side: left 1000 / 6000 =
  // 0.166667 and right 5000 / 6000 = 0.833333.
  edit.aspect = 1.0f;
  qx::Photo raw = photo_at("r", src() / "IMG_0002.CR2", true);
  // Not a decodable RAW, which copy mode gets by with: the run must still end without errors.
  write_file(raw.path, "raw sensor bytes");
  raw.pairPath = camera_jpeg("j").path;
  raw.width = 6000;
  raw.height = 4000;
  raw.edit = edit;
  qx::ExportOptions o = options("lightroom-classic", {"r"});
  // xmpBesideOriginals adds a third place for the marks, next to the RAW in src, besides the two
  // in the destination.
  o.copyFiles = o.writeXmp = o.includeDevelop = o.includeCrop = o.includePairs = o.xmpBesideOriginals = true;
  o.marks = {mark_of("r", 4, 1, "green")};
  const qx::ExportSummary s = run({raw}, o);
  ASSERT_TRUE(s.errors.empty()) << s.errors.front();
  EXPECT_EQ(s.xmpWritten, 3u);  // beside the RAW copy, beside the RAW itself, inside the JPEG copy

  // Both sidecars describe the RAW and must agree. A RAW gets absolute white balance: the edit's
  // temp 10 becomes 5750 and tint 3 becomes +2.
  for (const fs::path& side : {out() / "IMG_0002.xmp", src() / "IMG_0002.xmp"}) {
    SCOPED_TRACE(side);
    expect_well_formed(side);
    expect_fields(exiftool(side),
                 {{"Rating", "4"}, {"Label", "Green"}, {"Pick", "1"}, {"ColorTemperature", "5750"}, {"Tint", "+2"},
                  {"Exposure2012", "+0.50"}, {"HasCrop", "True"}, {"CropLeft", "0.166667"}},
                 "exiftool");
    expect_fields(exiv2(side), {{"Xmp.xmp.Rating", "4"}, {"Xmp.xmpDM.pick", "1"}, {"Xmp.crs.Temperature", "5750"}},
                 "exiv2");
  }

  const fs::path copy = out() / "IMG_0002.JPG";
  // The JPEG gets the same edit as offsets, +10 and +3. An absolute ColorTemperature beside them
  // must be missing, which is what the nullptr stands for.
  expect_fields(exiftool(copy),
               {{"Rating", "4"}, {"Label", "Green"}, {"Pick", "1"}, {"IncrementalTemperature", "+10"},
                {"IncrementalTint", "+3"}, {"ColorTemperature", nullptr}, {"CropRight", "0.833333"}},
               "exiftool");
  expect_fields(exiv2(copy), {{"Xmp.xmp.Label", "Green"}, {"Xmp.crs.IncrementalTint", "+3"}}, "exiv2");
  const std::string exif = exif_of(*raw.pairPath);
  // Two empty texts would also be equal, so the source's EXIF is checked first.
  EXPECT_NE(exif, "");
  EXPECT_EQ(exif_of(copy), exif);
  EXPECT_EQ(qxtest::run("exiv2 -PEkv " + q(*raw.pairPath)).out, qxtest::run("exiv2 -PEkv " + q(copy)).out);
  // The sidecar in src is the only thing the export may leave beside the originals.
  EXPECT_FALSE(fs::exists(src() / "IMG_0002.xmp.tmp"));
}

// A JPEG whose own XMP holds the photographer's metadata (written by exiftool, the way editors
// leave it): the copy keeps all of it and carries our marks and develop settings over theirs.
TEST_F(ExportPeers, JpegCopyKeepsThePhotographersXmp) {
  const fs::path file = src() / "DSC_0100.jpg";
  const Bytes b = qx::fixtures::make_jpeg(96, 64, qx::fixtures::Pattern::Quadrants);
  write_file(file, std::string(b.begin(), b.end()));
  // Runs through a shell, so values with spaces sit in single quotes. Rating, Label and
  // Exposure2012 get values that the export must later override; the others, except CreatorTool,
  // must survive.
  ASSERT_EQ(qxtest::run("exiftool -q -overwrite_original '-XMP-dc:Creator=Ana Souza' '-XMP-dc:Rights=© 2024 Ana Souza'"
                        " -XMP-dc:Title=Casamento -XMP-photoshop:AuthorsPosition=Fotógrafa"
                        " '-XMP-aux:Lens=EF24-70mm f/2.8L II USM' -XMP-crs:Sharpness=40 -XMP-crs:Exposure2012=-1.0"
                        " -XMP-xmp:Rating=1 -XMP-xmp:Label=Red '-XMP-xmp:CreatorTool=Camera Firmware 1.1' " +
                        q(file))
                .status,
            0);
  qx::Photo p = photo_at("j", file);
  p.width = 96;
  p.height = 64;
  p.edit = qx::Edit{};
  p.edit->exposure = 0.5f;
  qx::ExportOptions o = options("lightroom-classic", {"j"});
  // No includeCrop and no sidecar beside the original, so the packet inside the copy is the only
  // XMP written.
  o.copyFiles = o.writeXmp = o.includeDevelop = true;
  o.marks = {mark_of("j", 4, 1, "green")};
  const qx::ExportSummary s = run({p}, o);
  ASSERT_TRUE(s.errors.empty()) << s.errors.front();
  EXPECT_EQ(s.xmpWritten, 1u);

  const fs::path copy = out() / "DSC_0100.jpg";
  const auto got = fields(qxtest::run("exiftool -S -XMP:all -Warning " + q(copy)).out, true);
  // Merging goes by single property, not by namespace: crs:Sharpness stays at 40 while
  // crs:Exposure2012 moves from -1.0 to +0.50. Rating goes from 1 to 4, Label from Red to Green,
  // and CreatorTool is replaced. Warning is requested so that a complaint from exiftool about the
  // merged packet fails the test.
  expect_fields(got,
               {{"Creator", "Ana Souza"}, {"Rights", "© 2024 Ana Souza"}, {"Title", "Casamento"},
                {"AuthorsPosition", "Fotógrafa"}, {"Lens", "EF24-70mm f/2.8L II USM"}, {"Sharpness", "40"},
                {"Rating", "4"}, {"Label", "Green"}, {"Pick", "1"}, {"CreatorTool", "Quillarix"},
                {"Exposure2012", "+0.50"}, {"Warning", nullptr}},
               "exiftool");
  expect_fields(exiv2(copy),
               {{"Xmp.dc.creator", "Ana Souza"}, {"Xmp.dc.rights", "lang=\"x-default\" © 2024 Ana Souza"},
                {"Xmp.xmp.Rating", "4"}, {"Xmp.crs.Sharpness", "40"}, {"Xmp.crs.Exposure2012", "+0.50"}},
               "exiv2");
  const fs::path packet = dir / "copy.xmp";
  // Takes the raw packet out of the JPEG, so the XML itself is checked and not just the fields a
  // lenient reader finds in it.
  write_file(packet, qxtest::run("exiftool -b -XMP " + q(copy)).out);
  expect_well_formed(packet);
}

TEST_F(ExportPeers, RenderedFilesAreReadAsTheyWereWritten) {
  const qx::Photo p = camera_jpeg("j");
  qx::ExportOptions o = options("jpeg", {"j"});
  o.writeXmp = true;
  o.longEdge = 64;
  // Two stars together with a rejecting pick: the rejection wins, and Rating is written as -1
  // instead of 2.
  o.marks = {mark_of("j", 2, -1, "purple")};
  qx::ExportSummary s = run({p}, o);
  ASSERT_EQ(s.files.size(), 1u) << (s.errors.empty() ? "" : s.errors.front());
  const fs::path jpg = s.files[0];
  expect_fields(exiftool(jpg), {{"Rating", "-1"}, {"Label", "Purple"}, {"Pick", "-1"}, {"HasSettings", nullptr}},
               "exiftool");
  expect_fields(exiv2(jpg), {{"Xmp.xmp.Rating", "-1"}, {"Xmp.xmp.Label", "Purple"}}, "exiv2");
  const fs::path packet = dir / "packet.xmp";
  write_file(packet, qxtest::run("exiftool -b -XMP " + q(jpg)).out);
  expect_well_formed(packet);
  EXPECT_EQ(exif_of(jpg), "");  // rendered files carry no EXIF
  EXPECT_EQ(qxtest::run("exiftool -s3 -JFIF:JFIFVersion " + q(jpg)).out, "1.01\n");

  o.renderFormat = "tiff";
  // writeXmp and the mark are still set from the JPEG run, so the missing Rating shows that TIFF
  // output leaves XMP out even when it is asked for.
  s = run({p}, o);
  ASSERT_EQ(s.files.size(), 1u);
  const std::map<std::string, std::string> tiff =
      fields(qxtest::run("exiftool -S -BitsPerSample -SamplesPerPixel -PhotometricInterpretation -XMP:all " +
                         q(s.files[0])).out,
             true);
  expect_fields(tiff, {{"BitsPerSample", "8 8 8"}, {"SamplesPerPixel", "3"}, {"PhotometricInterpretation", "RGB"},
                       {"Rating", nullptr}},
               "exiftool");
}

}  // namespace
