/*
 * Runs the edited-thumbnail functions on real files: how an edit becomes a file name, what a
 * render writes, when it declines, and which files removal may delete. Most tests write a small
 * JPEG with write_thumb, wrap it with photo and pass it to render_edit_to_cache. Each test has its
 * own temporary folder, so the file counts can be exact.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "analysis/codecs.hpp"
#include "analysis/open_photo.hpp"
#include "develop/edited_thumbs.hpp"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Owns one folder for the life of a test and deletes it with its contents. A copy would delete the
// same folder too, so instances are not passed around.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qx-thumbs-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// The noise is seeded from the size (120 by 80 gives seed 3800), so equal sizes give equal pixels.
// The file name is fixed: a second call in the same folder replaces the first thumbnail.
std::string write_thumb(const fs::path& dir, std::uint32_t w, std::uint32_t h) {
  img::Image im = img::make_image(w, h, img::PixelFormat::Rgb);
  std::mt19937 rng(w * 31 + h);
  // Values stay within 64 to 191, away from black and white.
  for (auto& b : im.pixels) b = std::uint8_t(64 + rng() % 128);
  const std::string path = (dir / "0123456789abcdef_t.jpg").string();
  EXPECT_TRUE(img::write_jpeg_file_in_place(im, path, 90));
  return path;
}

// Carries the same id, exposure and contrast as the name test, so its render is expected under the
// same 4666fada name.
Photo photo(const std::string& thumb) {
  Photo p;
  p.id = "0123456789abcdef";
  p.thumb = thumb;
  Edit e;
  e.exposure = 0.35f;
  e.contrast = 15;
  p.edit = e;
  return p;
}

// Fifteen letters and one digit make a valid 16-digit id; i must stay within 0 to 9.
std::string hex_like(int i) { return std::string(15, 'a') + char('0' + i); }

// Counts direct entries of any kind, without descending into subfolders.
std::size_t files_in(const fs::path& dir) {
  return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(EditedThumbs, NameFollowsTheEditText) {
  Edit e;
  e.exposure = 0.35f;
  e.contrast = 15;
  // hex_id of this edit's compact text is 4666fada6b94be08: the high 32 bits name the file
  EXPECT_EQ(edited_thumb_name("0123456789abcdef", e), "0123456789abcdef_e4666fada.jpg");
  // The preset alone must change the name, even though the sliders are equal.
  Edit preset = e;
  preset.preset = "vibrante";
  EXPECT_NE(edited_thumb_name("0123456789abcdef", preset), edited_thumb_name("0123456789abcdef", e));
}

TEST(EditedThumbs, RenderWritesOneFileNamedAfterTheEdit) {
  TempDir dir;
  const Photo p = photo(write_thumb(dir.path, 120, 80));
  const auto first = render_edit_to_cache(p, dir.path);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (dir.path / "0123456789abcdef_e4666fada.jpg").string());
  // Rendering the same edit again must give the same path and add no file.
  const auto again = render_edit_to_cache(p, dir.path);
  EXPECT_EQ(again, first);
  EXPECT_EQ(files_in(dir.path), 2u);  // the thumbnail and one edited thumbnail, no temporary left
  auto decoded = decode_image_file_by_extension(*first);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 120u);
  EXPECT_EQ(decoded->height, 80u);

  Photo preset = p;
  preset.edit->preset = "vibrante";
  const auto other = render_edit_to_cache(preset, dir.path);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
}

TEST(EditedThumbs, SquareCropOfAThumbnail) {
  TempDir dir;
  Photo p = photo(write_thumb(dir.path, 560, 373));
  // A square cut from 560 by 373 is limited by the short side, hence 373 by 373.
  p.edit->aspect = 1.0f;
  const auto path = render_edit_to_cache(p, dir.path);
  ASSERT_TRUE(path);
  auto decoded = decode_image_file_by_extension(*path);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 373u);
  EXPECT_EQ(decoded->height, 373u);
}

// Each case starts from a photo that would render and spoils one thing, so a failure points to its
// cause.
TEST(EditedThumbs, NothingToRender) {
  TempDir dir;
  const std::string thumb = write_thumb(dir.path, 40, 30);
  struct Case {
    const char* what;
    Photo p;
  };
  std::vector<Case> cases;
  {
    // Auto and the preset name are set while every slider stays at its default: they do not count
    // as something to render.
    Photo p = photo(thumb);
    p.edit = Edit{};
    p.edit->auto_ = true;
    p.edit->preset = "vibrante";
    cases.push_back({"neutral with auto and a preset", p});
  }
  {
    Photo p = photo(thumb);
    p.edit.reset();
    cases.push_back({"no edit", p});
  }
  {
    Photo p = photo(thumb);
    p.thumb.reset();
    cases.push_back({"not analysed", p});
  }
  {
    Photo p = photo((dir.path / "missing.jpg").string());
    cases.push_back({"thumbnail missing", p});
  }
  // The id becomes part of a file name, so its form is strict: path characters, upper case, 15
  // digits and an empty id are all refused.
  for (const char* id : {"../../etc/passwd", "0123456789ABCDEF", "0123456789abcde", ""}) {
    Photo p = photo(thumb);
    p.id = id;
    cases.push_back({"photo id not 16 lower-case hex digits", p});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(render_edit_to_cache(c.p, dir.path));
  }
  // Only the source thumbnail remains, so a declined render leaves no partial file behind.
  EXPECT_EQ(files_in(dir.path), 1u);
  // an unwritable folder gives none too
  EXPECT_FALSE(render_edit_to_cache(photo(thumb), dir.path / "no" / "such"));
}

TEST(EditedThumbs, MaskWithoutLandmarkedFacesRendersWithoutRetouch) {
  TempDir dir;
  Photo p = photo(write_thumb(dir.path, 60, 40));
  p.edit->skin = 100;
  // The name depends on the id and the edit alone, so the masked render below gets this same path.
  // The plain bytes must therefore be read before it runs.
  const std::string plainPath = *render_edit_to_cache(p, dir.path);
  std::ifstream plainFile(plainPath, std::ios::binary);
  const std::string plain((std::istreambuf_iterator<char>(plainFile)), {});
  // The mask is white everywhere, so an empty mask cannot explain the absence of retouching.
  img::Image mask = img::make_image(120, 40, img::PixelFormat::Rgb);
  for (auto& b : mask.pixels) b = 255;
  p.mask = (dir.path / "0123456789abcdef_m.jpg").string();
  ASSERT_TRUE(img::write_jpeg_file_in_place(mask, *p.mask, 90));
  // The face has a width but no landmarks, which is the condition under test.
  Face f;
  f.w = 0.5f;
  p.faces = std::vector<Face>{f};
  const std::string maskedPath = *render_edit_to_cache(p, dir.path);
  std::ifstream maskedFile(maskedPath, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(maskedFile)), {}), plain);
}

TEST(EditedThumbs, JobsKeepTheOrderOfTheIndices) {
  TempDir dir;
  const std::string thumb = write_thumb(dir.path, 50, 50);
  std::vector<Photo> photos;
  for (int i = 0; i < 6; ++i) {
    Photo p = photo(thumb);
    p.id = hex_like(i);
    p.edit->exposure = 0.1f * float(i);
    if (i == 0) p.edit = Edit{};  // neutral
    photos.push_back(p);
  }
  // The indices are out of order and leave gaps, so results sorted by index or by completion would
  // fail. Photo 0, the neutral one, sits at position 1 and must still hold its place with an empty
  // result.
  const std::vector<std::size_t> indices{4, 0, 2, 5};
  const auto results = render_edit_jobs(photos, indices, dir.path);
  ASSERT_EQ(results.size(), indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) {
    EXPECT_EQ(results[i].first, indices[i]);
    EXPECT_EQ(results[i].second, render_edit_to_cache(photos[indices[i]], dir.path));
  }
  EXPECT_FALSE(results[1].second);
}

// Removal requires the photo's own id, "_e", eight lower-case hex digits and ".jpg", on a regular
// file directly in the given folder. Each decoy breaks one of these conditions and must survive.
TEST(EditedThumbs, RemoveOldOnlyTouchesOwnFiles) {
  TempDir dir;
  TempDir elsewhere;
  const std::string id = "0123456789abcdef";
  // The temporary stream closes at the end of its statement, so the file is on disk before the
  // path is returned.
  auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; return p; };
  const fs::path own = touch(dir.path / (id + "_e0badf00d.jpg"));
  const fs::path outside = touch(elsewhere.path / (id + "_e0badf00d.jpg"));
  const fs::path otherPhoto = touch(dir.path / "fedcba9876543210_e0badf00d.jpg");
  const fs::path thumb = touch(dir.path / (id + "_t.jpg"));
  // Differs from the first file only in letter case, so this test needs a case-sensitive file
  // system.
  const fs::path upper = touch(dir.path / (id + "_e0BADF00D.jpg"));
  const fs::path longer = touch(dir.path / (id + "_e0badf00d0.jpg"));
  fs::create_directory(dir.path / (id + "_e00000000.jpg"));
  // The link has a valid name but leads out of the folder; both the link and its target must
  // remain.
  fs::create_symlink(outside, dir.path / (id + "_e11111111.jpg"));

  for (const fs::path& p : {outside, otherPhoto, thumb, upper, longer, dir.path / (id + "_e00000000.jpg"),
                            dir.path / (id + "_e11111111.jpg")})
    remove_old_edited_thumb(dir.path, id, p.string());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(otherPhoto));
  EXPECT_TRUE(fs::exists(thumb));
  EXPECT_TRUE(fs::exists(upper));
  EXPECT_TRUE(fs::exists(longer));
  EXPECT_TRUE(fs::is_directory(dir.path / (id + "_e00000000.jpg")));
  EXPECT_TRUE(fs::is_symlink(dir.path / (id + "_e11111111.jpg")));

  remove_old_edited_thumb(dir.path, id, own.string());
  EXPECT_FALSE(fs::exists(own));
  remove_old_edited_thumb(dir.path, id, own.string());  // already gone: ignored
}

}  // namespace
}  // namespace qx
