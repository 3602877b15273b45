// The export run over generated files: copy mode, rendering mode and destination names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "analysis/open_photo.hpp"
#include "develop/render.hpp"
#include "export/sidecar.hpp"
#include "export_support.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx;
using namespace qx::fixtures;
using qxtest::listing;
using qxtest::mark_of;
using qxtest::photo_at;
using qxtest::Recorder;

// Handed to the driver by run and expected again in the recorded progress events.
constexpr const char* kAlbum = "00000000000000aa";

// The whole file as a string. Zero bytes are kept, so find also reaches text inside binary files.
std::string text_of(const fs::path& p) {
  const Bytes b = read_file(p.string());
  return std::string(b.begin(), b.end());
}

// Only src is created up front. dest is left to the export, so a test can tell whether a run made
// it.
class Export : public ::testing::Test {
 protected:
  TempDir tmp;
  // src and dest are initialised from tmp, so they must stay declared after it.
  fs::path src = tmp.path / "src";
  fs::path dest = tmp.path / "out";
  Recorder rec;

  void SetUp() override { fs::create_directories(src); }
  // The photo's size matches the generated file unless a test changes it. The EXIF holds only a
  // camera model.
  Photo jpeg(const std::string& id, const std::string& name, std::uint32_t w = 64, std::uint32_t h = 48) {
    JpegOptions o;
    o.exif = make_exif_tiff(Order::Little, {ascii(exif_tag::Model, "QX-1")});
    (void)tmp.file("src/" + name, make_jpeg(w, h, Pattern::Quadrants, 90, o));
    Photo p = photo_at(id, src / name);
    p.width = w;
    p.height = h;
    return p;
  }
  // Seven bytes that no decoder can read, so these photos suit copy mode only.
  Photo raw(const std::string& id, const std::string& name) {
    (void)tmp.file("src/" + name, Bytes{'R', 'A', 'W', 0, 1, 2, 3});
    return photo_at(id, src / name, true);
  }
  // Copies files and nothing else: XMP, pairs and develop settings stay off until a test turns
  // them on.
  ExportOptions copy_options(std::vector<std::string> ids) {
    ExportOptions o;
    o.dest = dest.string();
    o.photoIds = std::move(ids);
    o.target = "originals";
    o.copyFiles = true;
    return o;
  }
  // Quality 90 is also the value used to encode the expected bytes in
  // EveryPathGivesThePipelinesBytes, so change both together.
  ExportOptions render_options(std::vector<std::string> ids, const char* format = "jpeg") {
    ExportOptions o;
    o.dest = dest.string();
    o.photoIds = std::move(ids);
    o.target = "jpeg";
    o.renderFormat = format;
    o.quality = 90;
    return o;
  }
  ExportSummary run(const std::vector<Photo>& photos, const ExportOptions& o) {
    Album album;
    album.photos = photos;
    return export_driver(album, o, rec, kAlbum);
  }
};

TEST_F(Export, UniqueDestPathTakesTheNextFreeNameAndNeverFollowsLinks) {
  fs::create_directories(dest);
  // Asks for a name and returns the path really used. The single byte tells later which call wrote
  // which file.
  const auto publish = [&](const char* name, std::uint8_t byte) {
    return write_dest_file(dest, dest / name, std::vector<std::uint8_t>{byte});
  };
  std::uint8_t n = 0;
  // The same name is requested three times. The number starts at 2 and goes before the extension;
  // without an extension, as with LEIAME, it goes at the end.
  for (const char* want : {"IMG_0001.jpg", "IMG_0001 (2).jpg", "IMG_0001 (3).jpg"}) {
    auto f = publish("IMG_0001.jpg", ++n);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(*f, dest / want);
  }
  // Never replaced: each name keeps the bytes it got first.
  EXPECT_EQ(text_of(dest / "IMG_0001.jpg"), std::string(1, '\1'));
  EXPECT_EQ(text_of(dest / "IMG_0001 (3).jpg"), std::string(1, '\3'));
  ASSERT_TRUE(publish("LEIAME", 0));
  EXPECT_EQ(publish("LEIAME", 0).value(), dest / "LEIAME (2)");

  // A dangling link is a taken name: nothing is created where it points.
  const fs::path outside = tmp.path / "outside.jpg";
  // The target does not exist, so a check that follows links would call the name free and the
  // write would create outside.jpg through it.
  fs::create_symlink(outside, dest / "link.jpg");
  fs::create_directory(dest / "dir.jpg");
  EXPECT_EQ(publish("link.jpg", 0).value(), dest / "link (2).jpg");
  EXPECT_EQ(publish("dir.jpg", 0).value(), dest / "dir (2).jpg");
  // symlink_status does not follow links, so whatever might have appeared under that name would be
  // seen.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  // No temporary file is left beside the published ones.
  EXPECT_EQ(listing(dest), (std::vector<std::string>{"IMG_0001 (2).jpg", "IMG_0001 (3).jpg", "IMG_0001.jpg", "LEIAME",
                                                     "LEIAME (2)", "dir (2).jpg", "dir.jpg", "link (2).jpg",
                                                     "link.jpg"}));

  // write_dest_file does not create the folder, so a missing one comes back as the system's own
  // message.
  auto missing = write_dest_file(tmp.path / "none", tmp.path / "none" / "a.jpg", std::vector<std::uint8_t>{1});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST_F(Export, DestinationThatCannotBeCreatedEndsTheRunWithOneLine) {
  (void)tmp.file("plain", Bytes{1});
  // A folder under a file; a name cut short by a NUL, which would be another folder.
  const std::string dests[] = {(tmp.path / "plain" / "sub").string(),
                               (tmp.path / "out").string() + std::string(1, '\0') + "/../elsewhere"};
  for (const std::string& dest : dests) {
    // Both modes must stop at the same point, before a photo is touched. o.dest takes the loop's
    // dest, which hides the fixture's folder of the same name.
    for (ExportOptions o : {copy_options({"a"}), render_options({"a"})}) {
      o.dest = dest;
      const ExportSummary s = run({jpeg("a", "a.jpg")}, o);
      // The line names the full destination, zero byte included, and there is no further line for
      // the photo.
      EXPECT_EQ(s.errors, std::vector<std::string>{"Não foi possível criar " + o.dest});
      EXPECT_EQ(s.copied + s.rendered + s.xmpWritten + s.skipped, 0u);
      EXPECT_TRUE(s.files.empty());
      EXPECT_EQ(s.dest, o.dest);
    }
  }
  // A system call would read the second path only up to its zero byte and create "out", so that
  // folder must not exist.
  EXPECT_FALSE(fs::exists(tmp.path / "out"));
  EXPECT_TRUE(rec.names.empty());
}

TEST_F(Export, CopyModeWithoutCopiesOrSidecarsWritesNothingButSendsEvents) {
  ExportOptions o = copy_options({"a", "gone", "a"});
  // Without copies, a sidecar could only go beside the original, and xmpBesideOriginals is off, so
  // writeXmp has no place to write to.
  o.copyFiles = false;
  o.writeXmp = true;
  o.marks = {mark_of("a", 3, 0, nullptr)};
  const ExportSummary s = run({jpeg("a", "a.jpg")}, o);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_EQ(s.copied + s.xmpWritten, 0u);
  EXPECT_EQ(s.skipped, 1u);
  EXPECT_TRUE(s.errors.empty());
  // Three ids give the counts 0, 1 and 2: one event at the start, then one for each photo found.
  // The missing id adds no step.
  EXPECT_EQ(rec.done(3, kAlbum), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(listing(src), std::vector<std::string>{"a.jpg"});
}

TEST_F(Export, RepeatedIdGivesASecondNumberedCopyAndUnmarkedPhotosGetNoXmp) {
  const Photo a = jpeg("a", "IMG_0001.jpg");
  ExportOptions o = copy_options({"a", "a"});
  o.writeXmp = true;  // but no mark
  const ExportSummary s = run({a}, o);
  EXPECT_EQ(s.copied, 2u);
  EXPECT_EQ(s.xmpWritten, 0u);
  // The list is in byte order, not in order of copying: a space sorts before a full stop, so the
  // numbered copy comes first.
  EXPECT_EQ(s.files, (std::vector<std::string>{(dest / "IMG_0001 (2).jpg").string(), (dest / "IMG_0001.jpg").string()}));
  EXPECT_EQ(listing(dest), (std::vector<std::string>{"IMG_0001 (2).jpg", "IMG_0001.jpg"}));
  // The second copy has to be a complete file as well, and with no mark set no packet may change
  // its bytes.
  EXPECT_EQ(read_file((dest / "IMG_0001 (2).jpg").string()), read_file(a.path));
}

TEST_F(Export, RawWithJpegPairGetsAbsoluteAndIncrementalSettings) {
  Photo p = raw("r", "IMG_0001.CR2");
  p.pairPath = jpeg("j", "IMG_0001.JPG").path;
  p.width = 6000;
  p.height = 4000;
  p.edit = Edit{};
  // The same edit is written in two ways. The RAW's sidecar needs absolute values, so 10 becomes
  // 5750 and 3 becomes +2, while the JPEG copy takes the offsets +10 and +3 unchanged.
  p.edit->temp = 10;
  p.edit->tint = 3;
  ExportOptions o = copy_options({"r"});
  o.includePairs = o.writeXmp = o.includeDevelop = true;
  o.marks = {mark_of("r", 4, 1, "red")};
  const ExportSummary s = run({p}, o);
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
  EXPECT_EQ(s.copied, 2u);
  // One sidecar for the RAW copy and one packet inside the JPEG copy. The JPEG gets no sidecar of
  // its own, which would have the same name as the RAW's.
  EXPECT_EQ(s.xmpWritten, 2u);
  EXPECT_EQ(s.files, (std::vector<std::string>{(dest / "IMG_0001.CR2").string(), (dest / "IMG_0001.JPG").string()}));
  EXPECT_EQ(read_file((dest / "IMG_0001.CR2").string()), read_file(p.path));

  const std::string sidecar = text_of(dest / "IMG_0001.xmp");
  EXPECT_NE(sidecar.find("crs:Temperature=\"5750\""), std::string::npos);
  EXPECT_NE(sidecar.find("crs:Tint=\"+2\""), std::string::npos);
  EXPECT_NE(sidecar.find("xmp:Label=\"Red\""), std::string::npos);
  const std::string copy = text_of(dest / "IMG_0001.JPG");
  EXPECT_NE(copy.find("crs:IncrementalTemperature=\"+10\""), std::string::npos);
  EXPECT_NE(copy.find("crs:IncrementalTint=\"+3\""), std::string::npos);
  // Searching with the "crs:" prefix keeps this apart from crs:IncrementalTemperature, which does
  // not contain the searched text.
  EXPECT_EQ(copy.find("crs:Temperature"), std::string::npos);
  EXPECT_FALSE(fs::exists(src / "IMG_0001.xmp"));  // not asked for beside the originals
}

TEST_F(Export, ForeignSidecarBesideTheOriginalIsKeptWithAWarning) {
  const Photo p = raw("r", "IMG_0001.CR2");
  const std::string foreign = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">other program</x:xmpmeta>";
  (void)tmp.file("src/IMG_0001.xmp", Bytes(foreign.begin(), foreign.end()));
  ExportOptions o = copy_options({"r"});
  // Asks for two sidecars, one in the destination and one in src, where the name is already taken
  // by the file above.
  o.writeXmp = o.xmpBesideOriginals = true;
  o.marks = {mark_of("r", 2, 0, nullptr)};
  const ExportSummary s = run({p}, o);
  // The copy's own sidecar is written; the original's is someone else's and stays.
  EXPECT_EQ(s.errors, std::vector<std::string>{"XMP " + p.path + ": " + std::string(kForeignSidecar)});
  EXPECT_EQ(s.copied, 1u);
  // Only the sidecar in the destination counts; the refused one leaves a line in errors but does
  // not undo the copy.
  EXPECT_EQ(s.xmpWritten, 1u);
  EXPECT_EQ(text_of(src / "IMG_0001.xmp"), foreign);
  EXPECT_NE(text_of(dest / "IMG_0001.xmp").find("xmp:Rating=\"2\""), std::string::npos);
}

TEST_F(Export, PairThatCannotBeCopiedDropsTheWholePhoto) {
  Photo p = raw("r", "IMG_0001.CR2");
  p.pairPath = (src / "IMG_0001.JPG").string();  // missing
  ExportOptions o = copy_options({"r"});
  o.includePairs = true;
  const ExportSummary s = run({p}, o);
  // The line bears the photo's name although its pair is the file that failed.
  EXPECT_EQ(s.errors, std::vector<std::string>{"IMG_0001.CR2: No such file or directory"});
  // The RAW was already copied when the pair failed, but a photo counts, and its files are listed,
  // only once all of its parts are there.
  EXPECT_EQ(s.copied, 0u);
  EXPECT_TRUE(s.files.empty());
  EXPECT_EQ(listing(dest), std::vector<std::string>{"IMG_0001.CR2"});  // stays, unlisted
  // A failed photo still moves the progress on, so the count reaches its end.
  EXPECT_EQ(rec.done(1, kAlbum), (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(Export, TwoOriginalsSharingOneSidecarAreReported) {
  const Photo cr2 = raw("c", "IMG_0001.CR2"), dng = raw("d", "IMG_0001.DNG");
  // Beside the originals (a photo listed twice is no collision), then beside their copies.
  for (bool copies : {false, true}) {
    SCOPED_TRACE(copies);
    // Both originals map to IMG_0001.xmp. In the first round "c" appears twice, which must not be
    // reported as a clash with itself.
    ExportOptions o = copy_options(copies ? std::vector<std::string>{"c", "d"} : std::vector<std::string>{"c", "c", "d"});
    o.copyFiles = copies;
    o.writeXmp = true;
    o.xmpBesideOriginals = !copies;
    o.marks = {mark_of("c", 1, 0, nullptr), mark_of("d", 5, 0, nullptr)};
    const ExportSummary s = run({cr2, dng}, o);
    EXPECT_EQ(s.errors, std::vector<std::string>{"IMG_0001.DNG: mesmo XMP que IMG_0001.CR2"});
    // Counts writes, not files. Copies give one write for each of two photos; beside the originals
    // the repeated "c" makes it three, all to the same file.
    EXPECT_EQ(s.xmpWritten, copies ? 2u : 3u);
    const fs::path sidecar = (copies ? dest : src) / "IMG_0001.xmp";
    EXPECT_NE(text_of(sidecar).find("xmp:Rating=\"5\""), std::string::npos);  // the later write
  }
}

TEST_F(Export, SequenceNamesKeepTheGapOfAMissingId) {
  const ExportSummary s = run({jpeg("a", "a.jpg"), jpeg("c", "c.jpg")}, [&] {
    ExportOptions o = render_options({"a", "x", "c"});
    // The number comes from the place in the requested ids, so "c" at index 2 becomes 003 and 002
    // stays unused.
    o.naming = "sequence";
    return o;
  }());
  EXPECT_TRUE(s.errors.empty());
  EXPECT_EQ(s.rendered, 2u);
  EXPECT_EQ(s.skipped, 1u);
  EXPECT_EQ(listing(dest), (std::vector<std::string>{"foto_001.jpg", "foto_003.jpg"}));
  EXPECT_EQ(rec.done(3, kAlbum), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(Export, OwnNameTiffPassesATakenNameAndNeverCarriesXmp) {
  Photo p = jpeg("a", "IMG_0001.jpg");
  // The name now differs from the file on disk. The output must follow the name, while the pixels
  // still come from the JPEG at path.
  p.name = "IMG_0001.CR2";
  fs::create_directories(dest);
  // A dangling link holds the wanted name, so the export must move on to "(2)" and leave the
  // link's target uncreated.
  fs::create_symlink(tmp.path / "elsewhere.tif", dest / "IMG_0001.tif");
  ExportOptions o = render_options({"a"}, "tiff");
  o.writeXmp = true;
  o.marks = {mark_of("a", 3, 1, "red")};
  const ExportSummary s = run({p}, o);
  EXPECT_TRUE(s.errors.empty()) << s.errors.front();
  EXPECT_EQ(s.files, std::vector<std::string>{(dest / "IMG_0001 (2).tif").string()});
  EXPECT_EQ(s.xmpWritten, 0u);
  EXPECT_FALSE(fs::exists(tmp.path / "elsewhere.tif"));
  auto back = decode_image_file((dest / "IMG_0001 (2).tif").string());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->width, 64u);
  EXPECT_EQ(back->format, img::PixelFormat::Rgb);
  // Packets written by the export name this program as their creator tool, so the missing word
  // shows that none was embedded.
  EXPECT_EQ(text_of(dest / "IMG_0001 (2).tif").find("Quillarix"), std::string::npos);
}

// First entry of the luminance table (the standard one starts with 16).
int first_luma_quant(const Bytes& jpeg) {
  // Starts after the two SOI bytes and goes from segment to segment. The bound of i + 5 keeps the
  // table byte and the first entry within the data.
  for (std::size_t i = 2; i + 5 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return -1;
    const std::size_t len = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    // 0xDB is DQT. The low half of the byte after the length is the table number, and 0 is the one
    // used for luminance.
    if (jpeg[i + 1] == 0xDB && (jpeg[i + 4] & 0x0F) == 0) return jpeg[i + 5];
    // The length counts itself but not the two marker bytes, which are added here.
    i += 2 + len;
  }
  return -1;
}

TEST_F(Export, RenderedJpegQualityIsClampedAndCarriesTheMarkAfterJfif) {
  const Photo p = jpeg("a", "a.jpg", 16, 16);
  // The quant values follow libjpeg's scaling of the standard entry 16. Quality 40 gives a scale
  // of 5000 / 40 = 125 and (16 * 125 + 50) / 100 = 20; quality 86 gives 200 - 172 = 28 and an
  // entry of 4; quality 100 gives 0, raised to 1. Unclamped, quality 10 would give 80.
  for (auto [quality, quant] : {std::pair<int, int>{10, 20}, {40, 20}, {86, 4}, {100, 1}, {255, 1}}) {
    fs::remove_all(dest);
    ExportOptions o = render_options({"a"});
    o.quality = std::uint8_t(quality);
    o.writeXmp = true;
    o.marks = {mark_of("a", 3, 1, "red")};
    const ExportSummary s = run({p}, o);
    ASSERT_EQ(s.files.size(), 1u) << quality;
    const Bytes out = read_file(s.files[0]);
    EXPECT_EQ(first_luma_quant(out), quant) << quality;
    // A packet inside a rendered file is not counted here, although the checks below find it.
    EXPECT_EQ(s.xmpWritten, 0u);
    // SOI, APP0 JFIF, then the XMP segment.
    ASSERT_GT(out.size(), 60u);
    // SOI and the APP0 marker take 4 bytes, and the length at offsets 4 and 5 covers the rest of
    // the segment. A JFIF length of 16 puts the next marker at offset 20.
    const std::size_t app1 = 2 + 2 + (std::size_t(out[4]) << 8 | out[5]);
    EXPECT_EQ(out[3], 0xE0);
    EXPECT_EQ(out[app1 + 1], 0xE1);
    // Past the marker and length come the 28 visible characters of the header; its 29th byte, a
    // zero, is left out of the comparison.
    EXPECT_EQ(std::string(out.begin() + app1 + 4, out.begin() + app1 + 32), "http://ns.adobe.com/xap/1.0/");
    const std::string text(out.begin(), out.end());
    for (const char* want : {"xmp:Rating=\"3\"", "xmp:Label=\"Red\"", "xmpDM:pick=\"1\""})
      EXPECT_NE(text.find(want), std::string::npos) << want;
    // The develop settings are already in the pixels, so writing them again would make a reader
    // apply them twice.
    EXPECT_EQ(text.find("crs:"), std::string::npos);
  }
}

TEST_F(Export, LongEdgeLimitsTheRenderedSize) {
  Photo p = jpeg("a", "a.jpg", 600, 400);
  p.edit = Edit{};
  p.edit->exposure = 0.5f;
  // The long edge becomes 205 and the short one 400 * 205 / 600 = 136.67, rounded to 137. Without
  // a limit the source size is kept.
  for (auto [limit, w, h] : {std::tuple<std::optional<std::uint32_t>, std::uint32_t, std::uint32_t>{205, 205, 137},
                             {std::nullopt, 600, 400}}) {
    fs::remove_all(dest);
    ExportOptions o = render_options({"a"});
    o.longEdge = limit;
    const ExportSummary s = run({p}, o);
    ASSERT_EQ(s.files.size(), 1u);
    auto back = decode_image_file(s.files[0]);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::pair(back->width, back->height), std::pair(w, h));
  }
}

TEST_F(Export, FailedPhotosBecomeLinesAndTheOthersGoOn) {
  // Marked as RAW but built without an embedded preview, so there is no image to render from.
  Photo bare = photo_at("r", src / "IMG.CR2", true);
  (void)tmp.file("src/IMG.CR2", make_tiff_raw({}, {}, {}));
  Photo evil = jpeg("e", "evil.jpg");
  // Only the name is bad; the source file is a good JPEG. The failure therefore comes from the
  // check on the destination name.
  evil.name = "../evil.jpg";
  const ExportSummary s = run({bare, evil, jpeg("g", "good.jpg")}, render_options({"r", "e", "g"}));
  // Compared as a set because photos are rendered in parallel and the order of the lines is not
  // part of the check.
  const std::set<std::string> errors(s.errors.begin(), s.errors.end());
  EXPECT_EQ(errors, (std::set<std::string>{"IMG.CR2: RAW sem preview embutido", "../evil.jpg: nome de arquivo inválido"}));
  EXPECT_EQ(s.rendered, 1u);
  EXPECT_EQ(listing(dest), std::vector<std::string>{"good.jpg"});
  EXPECT_FALSE(fs::exists(tmp.path / "evil.jpg"));
}

TEST_F(Export, ThreeWorkersNeverShareAName) {
  std::vector<Photo> photos;
  std::vector<std::string> ids;
  const Photo base = jpeg("p", "same.jpg", 8, 8);
  // Thirty different ids with the same file and the same name, so all the workers compete for
  // same.jpg and its numbered forms.
  for (int i = 0; i < 30; ++i) {
    photos.push_back(base);
    photos.back().id = "p" + std::to_string(i);
    ids.push_back(photos.back().id);
  }
  // A race for a free name shows only under some timings, hence the many rounds, each into an
  // empty folder.
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(dest);
    const ExportSummary s = run(photos, render_options(ids));
    ASSERT_TRUE(s.errors.empty()) << s.errors.front();
    // A set drops repeated paths. Two workers reporting the same name would bring it below 30, and
    // one file replacing another would do so for the listing.
    EXPECT_EQ(std::set<std::string>(s.files.begin(), s.files.end()).size(), 30u);
    EXPECT_EQ(listing(dest).size(), 30u);
    // The summary is sorted however the workers happened to finish.
    EXPECT_TRUE(std::is_sorted(s.files.begin(), s.files.end()));
  }
}

TEST_F(Export, RunLoadsTheAlbumFromTheStore) {
  AppState state;
  state.store = open_store(tmp.path / "data", tmp.path / "cache").value();
  Album album;
  album.summary.id = "0123456789abcdef";
  album.summary.name = "x";
  album.photos = {jpeg("a", "a.jpg")};
  // The album has to be saved first, because run_album_export is given only its id and reads the
  // photos back from the store.
  ASSERT_TRUE(save_album(state.store, album));
  auto s = run_album_export(state, album.summary.id, copy_options({"a"}), rec);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->copied, 1u);
  // An unknown album is an error of the call itself, unlike a bad photo or destination, which
  // becomes a line in the summary.
  auto missing = run_album_export(state, "fedcba9876543210", copy_options({"a"}), rec);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), kAlbumNotFound);
}

// Whatever path a photo takes, its file holds exactly the develop pipeline's render.
TEST_F(Export, EveryPathGivesThePipelinesBytes) {
  JpegOptions grey;
  // A greyscale source takes the decoder through another pixel format than the colour one.
  grey.grey = true;
  (void)tmp.file("src/grey.jpg", make_jpeg(40, 30, Pattern::GradientRight, 90, grey));
  const Photo colour = jpeg("c", "colour.jpg", 40, 30), mono = photo_at("g", src / "grey.jpg");
  struct Case {
    const Photo* photo;
    std::optional<std::uint32_t> limit;
    std::optional<Edit> edit;
  };
  Edit rotated, typical, cropped;
  rotated.angle = 3;
  typical.exposure = 0.3f;
  typical.contrast = 12;
  typical.temp = 6;
  typical.vibrance = 15;
  cropped = typical;
  cropped.aspect = 1.0f;
  cropped.angle = -2;
  // The sources are 40 by 30, so the limit 1000 changes nothing while 20 and 25 shrink the image.
  // The edits cover none, rotation alone, tone and colour, and these together with a crop; each
  // case may take a different route inside the export.
  const Case cases[] = {{&colour, std::nullopt, std::nullopt}, {&mono, std::nullopt, std::nullopt},
                        {&colour, 1000, std::nullopt},         {&colour, 20, std::nullopt},
                        {&colour, std::nullopt, rotated},      {&colour, std::nullopt, typical},
                        {&mono, std::nullopt, typical},        {&colour, 25, cropped}};
  for (const Case& c : cases) {
    fs::remove_all(dest);
    Photo p = *c.photo;
    p.edit = c.edit;
    ExportOptions o = render_options({p.id});
    o.longEdge = c.limit;
    const ExportSummary s = run({p}, o);
    ASSERT_EQ(s.files.size(), 1u);
    // The reference opens the photo without a size hint and applies the edit and limit in one
    // call. A photo without an edit is treated as one with the default Edit.
    const img::Image want = render_develop(open_photo_image(p, std::nullopt).value(), p.edit.value_or(Edit{}),
                                           c.limit, std::nullopt);
    // Compares encoded bytes, not pixels within a tolerance, so a shortcut in the export must
    // match the pipeline exactly. The 90 has to equal the quality in render_options.
    EXPECT_EQ(read_file(s.files[0]), img::encode_jpeg(want, 90).value()) << p.name << " " << c.limit.value_or(0);
  }
}

}  // namespace
