/*
 * Checks photo analysis from the inside out: the sizes of the derived images, the replacement of a
 * JPEG on disk, then analyze_photo as a whole. Synthetic scenes are written to a scratch folder,
 * analysed into a cache folder beside them, and judged by the returned record and by the files
 * left behind. Directory listings are compared in full, so a forgotten temporary file fails a
 * test. The last test needs the shared camera photos and is skipped without them.
 */
#include "analysis/analyze_photo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "analysis/codecs.hpp"
#include "analysis/metrics.hpp"
#include "analysis/open_photo.hpp"
#include "analysis_support.hpp"

namespace qx {
namespace {

namespace fs = std::filesystem;
using img::Image;
using img::PixelFormat;
using img::Size;
using qxtest::Scene;

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_bytes(const fs::path& p) {
  std::ifstream is(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>()};
}

Size size_of(const Image& im) { return {im.width, im.height}; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets the tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// The default id has the 16 lower-case hex digits analysis accepts. Fields not set here keep
// Photo's defaults, so a RAW case must set isRaw itself.
Photo photo_at(const fs::path& file, std::string id = "00000000000000aa") {
  Photo p;
  p.id = std::move(id);
  p.path = file.string();
  p.name = file.filename().string();
  return p;
}

TEST(AnalysisImages, SizesFollowTheFullSource) {
  struct Case {
    Size source, preview, thumb, grey;
  };
  // The long side is brought to 2048, 560 or 768 and the other rounded to nearest: 3000 x 2000
  // gives 2000 * 2048 / 3000 = 1365.3, so 1365, while 2049 x 1536 gives a thumbnail height of
  // 419.8, so 420. The preview only ever shrinks; the other two may grow.
  const Case cases[] = {
      {{4000, 3000}, {2048, 1536}, {560, 420}, {768, 576}},
      {{3000, 2000}, {2048, 1365}, {560, 373}, {768, 512}},
      {{2048, 1536}, {2048, 1536}, {560, 420}, {768, 576}},
      {{2049, 1536}, {2048, 1535}, {560, 420}, {768, 576}},
      {{1536, 2049}, {1535, 2048}, {420, 560}, {576, 768}},
      {{560, 560}, {560, 560}, {560, 560}, {768, 768}},
      {{300, 200}, {300, 200}, {560, 373}, {768, 512}},  // enlarged to the boxes
  };
  for (const auto& c : cases) {
    const Image src = qxtest::make_scene(c.source.width, c.source.height, Scene::Noisy, 3, PixelFormat::Grey);
    const AnalysisImages im = build_analysis_images(src);
    EXPECT_EQ(size_of(im.preview), c.preview) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(size_of(im.thumb), c.thumb) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(size_of(im.grey), c.grey) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(im.grey.format, PixelFormat::Grey);
    if (c.source == c.preview) {
      EXPECT_EQ(im.preview, src) << "a source within the box is its own preview";
    }
    if (c.preview == c.thumb) {
      EXPECT_EQ(im.thumb, im.preview) << "a 560 x 560 preview is copied";
    }
  }
}

// The sampling factors of each component in the SOF0 segment of a baseline JPEG.
std::vector<std::uint8_t> sof_sampling(const std::string& jpeg) {
  // Starts at 2 to pass the two-byte start marker; the bound keeps the component count at i + 9
  // readable.
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    if (std::uint8_t(jpeg[i]) != 0xFF) return {};
    const std::uint8_t marker = std::uint8_t(jpeg[i + 1]);
    const std::size_t len = (std::uint8_t(jpeg[i + 2]) << 8) | std::uint8_t(jpeg[i + 3]);
    if (marker == 0xC0) {
      std::vector<std::uint8_t> out;
      // After marker and length come precision (1 byte), height (2) and width (2), which puts the
      // count at i + 9. Components take 3 bytes from i + 10, and the sampling byte is the second
      // of them: 11, 14, 17.
      const unsigned n = std::uint8_t(jpeg[i + 9]);
      for (unsigned k = 0; k < n; ++k) out.push_back(std::uint8_t(jpeg[i + 11 + 3 * k]));
      return out;
    }
    // The stored length counts its own two bytes but not the marker, hence the 2.
    i += 2 + len;
  }
  return {};
}

class SaveJpeg : public ::testing::Test {
 protected:
  qxtest::ScratchDir dir;
};

TEST_F(SaveJpeg, ReplacesTheTargetWholeWithoutSubsampling) {
  const fs::path target = dir.path / "00000000000000aa_p.jpg";
  { std::ofstream(target) << "old contents"; }
  // A second name for the old file: an in-place truncation would change what it shows.
  fs::create_hard_link(target, dir.path / "old_link");
  const Image im = qxtest::make_scene(64, 48, Scene::Noisy);
  ASSERT_TRUE(replace_jpeg_file(im, target, 86));
  // A rename gives the target name a new file, so the linked old one keeps its text.
  EXPECT_EQ(read_bytes(dir.path / "old_link"), "old contents");
  const std::string bytes = read_bytes(target);
  // Encoding the same pixels at the same quality again gives the exact bytes the target must hold.
  auto encoded = img::encode_jpeg(im, 86);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(bytes, std::string(encoded->begin(), encoded->end()));
  // 0x11 is one horizontal and one vertical sample; colour stored at half size would show 0x22 for
  // the first component.
  EXPECT_EQ(sof_sampling(bytes), (std::vector<std::uint8_t>{0x11, 0x11, 0x11}));
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"00000000000000aa_p.jpg", "old_link"}));
}

TEST_F(SaveJpeg, FailureLeavesNoTemporaryFile) {
  const fs::path target = dir.path / "blocked_t.jpg";
  fs::create_directory(target);  // a rename over a folder fails, whoever runs the test
  auto r = replace_jpeg_file(qxtest::make_scene(16, 16, Scene::Noisy), target, 82);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain_text(), "Is a directory");
  // The encoded data had nowhere to go, so the listing must show the blocking folder alone.
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"blocked_t.jpg"});
  // The parent folder does not exist, and replace_jpeg_file is expected to report that rather than
  // create it.
  auto missing = replace_jpeg_file(qxtest::make_scene(16, 16, Scene::Noisy), dir.path / "no" / "x.jpg", 82);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain_text(), "No such file or directory");
}

TEST_F(SaveJpeg, ConcurrentWritersAndReaderNeverSeeAMixedFile) {
  const fs::path target = dir.path / "shared_p.jpg";
  // Different seeds give different noise, so the two encodings can be told apart.
  const Image a = qxtest::make_scene(96, 64, Scene::Noisy, 1), b = qxtest::make_scene(96, 64, Scene::Noisy, 2);
  auto ea = img::encode_jpeg(a, 86), eb = img::encode_jpeg(b, 86);
  ASSERT_TRUE(ea && eb);
  const std::string ta(ea->begin(), ea->end()), tb(eb->begin(), eb->end());
  // The target must exist before the reader starts: a missing file reads as empty, which would
  // count as mixed.
  ASSERT_TRUE(replace_jpeg_file(a, target, 86));
  std::atomic<bool> stop{false};
  // Atomic because both writers add to failed while the reader adds to mixed.
  std::atomic<int> mixed{0}, failed{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string now = read_bytes(target);
      if (now != ta && now != tb) ++mixed;
    }
  });
  std::thread wa([&] { for (int i = 0; i < 40; ++i) failed += !replace_jpeg_file(a, target, 86); });
  std::thread wb([&] { for (int i = 0; i < 40; ++i) failed += !replace_jpeg_file(b, target, 86); });
  wa.join();
  wb.join();
  // Set only after both writers are done, so the reader keeps looking through all 80 replacements.
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"shared_p.jpg"});
}

class AnalyzePhoto : public ::testing::Test {
 protected:
  fs::path source(const Image& im, const std::string& name = "src.tif") {
    const fs::path p = dir.path / name;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a helper returning a
    // path cannot do.
    EXPECT_TRUE(img::save_tiff(im, p.string()));
    return p;
  }
  fs::path jpeg_source(const Image& im, const std::string& name) {
    const fs::path p = dir.path / name;
    auto bytes = img::encode_jpeg(im, 95);
    EXPECT_TRUE(bytes);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed out.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return p;
  }
  // May be called repeatedly in one test. It is kept apart from the sources so that listing it
  // shows only what analysis wrote.
  fs::path cache() {
    fs::create_directories(dir.path / "cache");
    return dir.path / "cache";
  }
  qxtest::ScratchDir dir;
};

TEST_F(AnalyzePhoto, BlackPhotoWritesBothFilesAndMeasures) {
  // A JPEG without any EXIF block (a TIFF's own tags would count as one).
  const Photo p = photo_at(jpeg_source(qxtest::make_scene(640, 480, Scene::Black), "black.jpg"));
  const fs::path c = cache();
  auto r = analyze_photo(p, c);
  ASSERT_TRUE(r) << r.error().chain_text();
  EXPECT_EQ(r->preview, (c / "00000000000000aa_p.jpg").string());
  EXPECT_EQ(r->thumb, (c / "00000000000000aa_t.jpg").string());
  EXPECT_EQ(r->width, 640u);
  EXPECT_EQ(r->height, 480u);
  EXPECT_FALSE(r->exif);
  EXPECT_FALSE(r->capturedAt);
  // Expected values start from the defaults: every pixel lies in the shadows, and a flat image has
  // no brightness step to set a hash bit.
  Metrics black;
  black.shadows = 1;
  black.hash = "0000000000000000";
  EXPECT_EQ(r->metrics, black);
  auto preview = decode_image_file(r->preview);
  auto thumb = decode_image_file(r->thumb);
  ASSERT_TRUE(preview && thumb);
  EXPECT_EQ(size_of(*preview), (Size{640, 480}));
  // 640 shrinks to 560, and 480 * 560 / 640 = 420; the preview already fits its box and keeps its
  // size.
  EXPECT_EQ(size_of(*thumb), (Size{560, 420}));
  EXPECT_EQ(names_in(c), (std::vector<std::string>{"00000000000000aa_p.jpg", "00000000000000aa_t.jpg"}));
}

TEST_F(AnalyzePhoto, GradientHashesAndUprightSize) {
  // Separate ids keep the two results from sharing file names in the one cache folder.
  const Photo right = photo_at(source(qxtest::make_scene(1024, 512, Scene::GradientRight), "r.tif"), "00000000000000ab");
  const Photo left = photo_at(source(qxtest::make_scene(512, 1024, Scene::GradientLeft), "l.tif"), "00000000000000ac");
  auto r = analyze_photo(right, cache());
  auto l = analyze_photo(left, cache());
  ASSERT_TRUE(r && l);
  // Brightness rising to the right sets all 64 bits, and falling brightness sets none.
  EXPECT_EQ(r->metrics.hash, "ffffffffffffffff");
  EXPECT_EQ(l->metrics.hash, "0000000000000000");
  EXPECT_EQ(l->width, 512u);
  EXPECT_EQ(l->height, 1024u);
  // A ramp from 0 to 255 averages about half of full scale; the margin leaves room for scaling and
  // rounding.
  EXPECT_GT(r->metrics.brightness, 0.45f);
  EXPECT_LT(r->metrics.brightness, 0.55f);
}

// Buffers kept from a larger, rotated photo must not change the next photo's files or measures.
TEST_F(AnalyzePhoto, KeptBuffersGiveWhatFreshOnesGive) {
  const Photo big = photo_at(jpeg_source(qxtest::make_scene(3001, 2003, Scene::Noisy), "big.jpg"), "00000000000000b1");
  // Smaller than the big photo on both sides, so its data fits inside buffers that still hold the
  // other's pixels.
  const Photo small = photo_at(jpeg_source(qxtest::make_scene(2400, 700, Scene::GradientLeft), "small.jpg"), "00000000000000b2");
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Earlier tests in the same process may have left buffers; the reference run must start with
  // none.
  release_analysis_buffers();
  auto fresh = analyze_photo(small, cache());
  ASSERT_TRUE(fresh) << fresh.error().chain_text();
  // Read now, because the second run of the small photo uses the same id and writes over these two
  // files.
  const std::string fresh_preview = bytes(fresh->preview), fresh_thumb = bytes(fresh->thumb);
  EXPECT_EQ(kept_analysis_buffers(), 1u);

  ASSERT_TRUE(analyze_photo(big, cache()));
  auto reused = analyze_photo(small, cache());
  ASSERT_TRUE(reused);
  EXPECT_EQ(kept_analysis_buffers(), 1u) << "one photo at a time needs one set of buffers";
  EXPECT_EQ(reused->metrics, fresh->metrics);
  EXPECT_EQ(bytes(reused->preview), fresh_preview);
  EXPECT_EQ(bytes(reused->thumb), fresh_thumb);

  release_analysis_buffers();
  EXPECT_EQ(kept_analysis_buffers(), 0u);
}

TEST_F(AnalyzePhoto, FailuresAndWhatTheyLeave) {
  const fs::path src = source(qxtest::make_scene(300, 200, Scene::Noisy));
  // One cache serves all the blocks below, and their order matters: the checks for an empty folder
  // come before the blocks that leave entries in it.
  const fs::path c = cache();
  {
    auto r = analyze_photo(photo_at(src, "../../etc/x"), c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain_text(), "identificador de foto inválido: ../../etc/x");
    // Same length and digits as a good id, but upper case is refused.
    auto upper = analyze_photo(photo_at(src, "00000000000000AA"), c);
    ASSERT_FALSE(upper);
    EXPECT_TRUE(names_in(c).empty());
  }
  {
    auto r = analyze_photo(photo_at(dir.path / "gone.jpg"), c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain_text(), "abrindo " + (dir.path / "gone.jpg").string() + ": No such file or directory");
  }
  {
    // The content is an ordinary TIFF; the isRaw flag is what sends it to the search for an
    // embedded preview.
    Photo raw = photo_at(source(qxtest::make_scene(64, 64, Scene::Noisy), "x.cr2"));
    raw.isRaw = true;
    auto r = analyze_photo(raw, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain_text(), "RAW sem preview embutido");
    EXPECT_TRUE(names_in(c).empty());
  }
  {  // the thumbnail cannot be written: the new preview stays
    // A folder under the thumbnail's name makes the final rename fail, after the preview has been
    // written.
    fs::create_directory(c / "00000000000000b1_t.jpg");
    auto r = analyze_photo(photo_at(src, "00000000000000b1"), c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain_text(), "Is a directory");
    EXPECT_TRUE(fs::is_regular_file(c / "00000000000000b1_p.jpg"));
  }
  {  // the preview cannot be written: no thumbnail is made
    fs::create_directory(c / "00000000000000b2_p.jpg");
    auto r = analyze_photo(photo_at(src, "00000000000000b2"), c);
    ASSERT_FALSE(r);
    // Shows the order of writing: a failed preview ends the analysis before the thumbnail.
    EXPECT_FALSE(fs::exists(c / "00000000000000b2_t.jpg"));
  }
}

// Every file of the shared folder is analysed or gets its error in the album run's own test.
TEST(RealPhotos, OrientationAndCaptureData) {
  QX_REQUIRE_SHARED_PHOTOS(photos);
  qxtest::ScratchDir dir;
  std::optional<Size> upright;
  // The eight EXIF orientations of one portrait picture. Values 5 to 8 swap the axes, so sizes
  // taken before turning would come out wider than high.
  for (int o = 1; o <= 8; ++o) {
    const fs::path f = *photos / ("orientation-portrait_" + std::to_string(o) + ".jpg");
    // The digit completes a 16-digit id, c1 to c8 at the end, giving each orientation its own
    // files.
    auto r = analyze_photo(photo_at(f, "00000000000000c" + std::to_string(o)), dir.path);
    ASSERT_TRUE(r) << f << ": " << r.error().chain_text();
    EXPECT_LT(r->width, r->height) << f;
    // The first orientation sets the size that the other seven must match.
    if (!upright) upright = Size{r->width, r->height};
    EXPECT_EQ((Size{r->width, r->height}), *upright) << f;
  }
  auto canon = analyze_photo(photo_at(*photos / "Canon_40D.jpg"), dir.path);
  ASSERT_TRUE(canon);
  // Fatal, since the next line reads through exif.
  ASSERT_TRUE(canon->exif);
  EXPECT_TRUE(canon->exif->camera);
  EXPECT_TRUE(canon->capturedAt);
}

}  // namespace
}  // namespace qx
