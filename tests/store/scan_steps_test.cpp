// Filtering, RAW/JPEG pairing, photo order and carry-over, on made-up walks and records.
#include <gtest/gtest.h>

#include <set>

#include "records/text.hpp"
#include "store/scan.hpp"

namespace qx::scan {
namespace {

// A walk of files under /r from their relative paths, in the given order.
std::vector<WalkEntry> walk_of(const std::vector<const char*>& rels) {
  std::vector<WalkEntry> w;
  for (const char* rel : rels) {
    std::string path = std::string("/r/") + rel;
    // The relative path starts at 3, just after /r/, and the name after the last slash: in
    // /r/x/DSC_1.NEF that slash is at 4, so the name starts at 5.
    w.push_back(WalkEntry{path, 3, path.rfind('/') + 1});
  }
  return w;
}

TEST(ScanSteps, Extensions) {
  struct Case { const char* rel; const char* ext; };  // "" = not a photo
  auto w = walk_of({"IMG_0001.JPG", "photo.", "README", "scan.tar.NEF", "a.jpeg", "b.TiFf", "c.webp", "d.png",
                    "e.3FR", "f.txt", "g.jpg.bak", "dir.jpg/h", "i.x3f", "j.heic"});
  // Only the text after the last dot of the file name counts: photo. has none, g.jpg.bak ends in
  // bak, and the dot in dir.jpg/h belongs to the folder. Survivors keep walk order, which lets the
  // loop below compare by index.
  std::vector<Case> want{{"IMG_0001.JPG", "jpg"}, {"scan.tar.NEF", "nef"}, {"a.jpeg", "jpeg"},
                         {"b.TiFf", "tiff"}, {"c.webp", "webp"}, {"d.png", "png"}, {"e.3FR", "3fr"},
                         {"i.x3f", "x3f"}};
  auto c = select_candidates(w);
  ASSERT_EQ(c.size(), want.size());
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(w[c[i].entry].rel(), want[i].rel);
    EXPECT_EQ(c[i].ext, want[i].ext);
  }
  // select_candidates hands out extensions in lower case, and is_raw_extension knows them only in
  // that form.
  EXPECT_TRUE(is_raw_extension("nef"));
  EXPECT_FALSE(is_raw_extension("NEF"));
  EXPECT_FALSE(is_raw_extension("jpg"));
}

// "raw->twin" for every RAW with a twin, plus the consumed JPEGs, as one comparable text.
std::string pairs_of(const std::vector<const char*>& rels) {
  auto w = walk_of(rels);
  auto c = select_candidates(w);
  // twin and consumed run parallel to c, and a twin is an index into c, not into w; entry then
  // leads from c to the walk. For DSC_1.NEF followed by dsc_1.jpg, twin[0] is 1 and consumed[1] is
  // set.
  auto p = pair_raw_by_stem(w, c);
  std::string out;
  for (size_t i = 0; i < c.size(); ++i) {
    if (p.twin[i]) out += std::string(w[c[i].entry].rel()) + "->" + std::string(w[c[*p.twin[i]].entry].rel()) + " ";
    if (p.consumed[i]) out += "-" + std::string(w[c[i].entry].rel()) + " ";
  }
  return out;
}

TEST(ScanSteps, Pairing) {
  // Files pair when the folder is the same, case included, and the stems match in any case. With
  // several of one stem, the RAW file and the JPEG that come last in the walk are joined: a.dng,
  // not a.cr2, gets a.jpg. The other JPEGs of that stem are consumed too; PNG and TIFF files do
  // not pair.
  struct Case { std::vector<const char*> walk; const char* pairs; };
  for (const auto& c : std::vector<Case>{
           {{"DSC_1.NEF", "dsc_1.jpg"}, "DSC_1.NEF->dsc_1.jpg -dsc_1.jpg "},
           {{"dsc_1.jpg", "DSC_1.NEF"}, "-dsc_1.jpg DSC_1.NEF->dsc_1.jpg "},  // order among them is free
           {{"x/DSC_1.NEF", "y/dsc_1.jpg"}, ""},
           {{"sub/a.cr2", "sub/a.jpg", "sub/a.jpeg"}, "sub/a.cr2->sub/a.jpeg -sub/a.jpg -sub/a.jpeg "},
           {{"p/a.cr2", "p/a.dng", "p/a.jpg"}, "p/a.dng->p/a.jpg -p/a.jpg "},
           {{"q/a.cr2", "q/a.png", "q/a.tif"}, ""},
           {{"Dia/x.nef", "dia/x.jpg"}, ""},  // folders differing in case are different folders
           {{"ÉTÉ.NEF", "été.jpg", "ΣΑΣ.cr2", "σας.jpg"}, "ÉTÉ.NEF->été.jpg -été.jpg ΣΑΣ.cr2->σας.jpg -σας.jpg "},
           {{"a.jpg", "A.JPG", "a.nef"}, "-a.jpg -A.JPG a.nef->A.JPG "},
           {{"a.b.nef", "a.jpg", "a.b.jpg"}, "a.b.nef->a.b.jpg -a.b.jpg "},
       }) {
    EXPECT_EQ(pairs_of(c.walk), c.pairs) << c.walk.front();
  }
}

Photo photo_at(const std::string& rel) {
  Photo p;
  p.relPath = rel;
  return p;
}

TEST(ScanSteps, OrderIsLowerCasedBytesAndStable) {
  std::vector<Photo> photos;
  for (const char* rel : {"B.jpg", "a0.jpg", "IMG_9.jpg", "a/x.jpg", "Éb.jpg", "X.jpg", "a.jpg", "éa.jpg",
                          "x.jpg", "IMG_10.jpg", "a-1.jpg", "ΣΑΣ/b.jpg", "σας/a.jpg"})
    photos.push_back(photo_at(rel));
  photos[5].id = "first";  // X.jpg and x.jpg are equal once lower-cased: walk order stays
  photos[8].id = "second";
  sort_photos(photos);
  std::vector<std::string> got;
  for (auto& p : photos) got.push_back(p.relPath);
  // In bytes, the characters - . / and 0 follow one another, which puts a-1.jpg before a.jpg,
  // a/x.jpg and a0.jpg. Digits are compared as characters too, so IMG_10 comes before IMG_9.
  std::vector<std::string> want{"a-1.jpg", "a.jpg", "a/x.jpg", "a0.jpg", "B.jpg", "IMG_10.jpg", "IMG_9.jpg",
                                "X.jpg", "x.jpg", "éa.jpg", "Éb.jpg", "σας/a.jpg", "ΣΑΣ/b.jpg"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(photos[7].id, "first");
  EXPECT_EQ(photos[8].id, "second");
  // Many names equal once lower-cased keep walk order, however the sort splits them.
  std::vector<Photo> dups;
  // Each pass adds two photos with the pass number as id, so ids rise in walk order within each
  // group of equal names: 64 of dup.jpg and 32 each of a.jpg and b.jpg.
  for (int i = 0; i < 64; ++i) {
    dups.push_back(photo_at(i % 3 == 0 ? "Dup.jpg" : i % 3 == 1 ? "DUP.JPG" : "dup.jpg"));
    dups.back().id = std::to_string(i);
    dups.push_back(photo_at(i % 2 ? "b.jpg" : "A.jpg"));
    dups.back().id = std::to_string(i);
  }
  sort_photos(dups);
  for (size_t i = 1; i < dups.size(); ++i) {
    ASSERT_LE(lower_unicode(dups[i - 1].relPath), lower_unicode(dups[i].relPath));
    if (lower_unicode(dups[i - 1].relPath) == lower_unicode(dups[i].relPath))
      EXPECT_LT(std::stoi(dups[i - 1].id), std::stoi(dups[i].id)) << i;
  }
  EXPECT_TRUE(compare_lowercase("a.jpg", "B.jpg"));
  EXPECT_FALSE(compare_lowercase("B.jpg", "a.jpg"));
  // Equal keys must compare false both ways, or the sort's ordering rule is broken.
  EXPECT_FALSE(compare_lowercase("X", "x"));
  EXPECT_TRUE(compare_lowercase("a", "A.jpg"));  // a prefix sorts first
}

// A previous photo with every carried field set.
Photo analysed(const std::string& id) {
  // Size 10 and mtime 20 are the defaults of fresh too, so a pair made with one id counts as an
  // unchanged file. The cache paths are built from the id so that a test can choose which of them
  // exist.
  Photo p;
  p.id = id;
  p.size = 10;
  p.mtime = 20;
  p.width = 6000;
  p.height = 4000;
  p.capturedAt = 123;
  p.exif = ExifInfo{"Cam", std::nullopt, 100, 2.8f, "1/200", 50.f};
  p.thumb = "/c/" + id + "_t.jpg";
  p.preview = "/c/" + id + "_p.jpg";
  p.metrics = Metrics{1, 1, 0.5f, 0.2f, 0, 0, "0000000000000000"};
  p.faces = std::vector<Face>{};
  p.user = UserMark{5, 1, "red"};
  p.edit = Edit{};
  p.edit->exposure = 1.5f;
  p.editedThumb = "/c/" + id + "_e.jpg";
  p.mask = "/c/" + id + "_m.png";
  p.error = "old failure";
  return p;
}

Photo fresh(const std::string& id, std::uint64_t size = 10, std::int64_t mtime = 20) {
  Photo p;
  p.id = id;
  p.size = size;
  p.mtime = mtime;
  return p;
}

TEST(ScanSteps, CarryOver) {
  std::vector<Photo> prev{analysed("same"), analysed("resized"), analysed("touched"), analysed("paired"),
                          analysed("nothumb"), analysed("gone")};
  prev.push_back(fresh("same"));  // of two with one id the later wins...
  prev.back() = analysed("same");
  prev.back().user.rating = 2;
  auto previous = index_photos_by_id(std::move(prev));
  ASSERT_EQ(previous.size(), 6u);

  // One thing differs in each changed photo: resized has size 11 instead of 10, touched mtime 21
  // instead of 20, and paired gains a pairPath below. Any one of these is enough to drop the old
  // analysis.
  std::vector<Photo> photos{fresh("same"), fresh("resized", 11), fresh("touched", 10, 21), fresh("paired"),
                            fresh("nothumb"), fresh("new")};
  photos[3].pairPath = "/r/x.jpg";
  std::set<std::string> existing;
  for (const char* id : {"same", "resized", "touched", "paired"})
    for (const char* s : {"_t.jpg", "_p.jpg", "_e.jpg", "_m.png"}) existing.insert(std::string("/c/") + id + s);
  existing.insert("/c/nothumb_p.jpg");
  // carry_over changes both arguments: photos are filled in, and each matched record is taken out
  // of previous. The callback decides for each cached path whether its file is still there.
  carry_over(photos, previous, [&](const std::string& p) { return existing.count(p) > 0; });

  // An unchanged photo takes over the whole record, even the old error text, and the rating 2
  // shows that the later duplicate was used.
  Photo want_same = analysed("same");
  want_same.user.rating = 2;
  EXPECT_EQ(photos[0], want_same);
  for (size_t i : {1, 2, 3}) {  // changed: marks and edit only
    Photo want = photos[i];
    want.user = UserMark{5, 1, "red"};
    want.edit = analysed("x").edit;
    EXPECT_EQ(photos[i].user, want.user) << photos[i].id;
    EXPECT_EQ(photos[i].edit, want.edit) << photos[i].id;
    EXPECT_EQ(photos[i].width, 0u);
    EXPECT_FALSE(photos[i].metrics || photos[i].faces || photos[i].thumb || photos[i].error || photos[i].exif ||
                 photos[i].capturedAt || photos[i].preview || photos[i].editedThumb || photos[i].mask);
  }
  EXPECT_FALSE(photos[4].thumb);  // the cached file was deleted...
  EXPECT_EQ(photos[4].preview, "/c/nothumb_p.jpg");
  EXPECT_FALSE(photos[4].editedThumb || photos[4].mask);
  EXPECT_TRUE(photos[4].metrics && photos[4].faces);  // ...the measures stay
  EXPECT_EQ(photos[5], fresh("new"));
  EXPECT_EQ(previous.size(), 1u);  // only the vanished photo is left
  EXPECT_TRUE(previous.count("gone"));
}

}  // namespace
}  // namespace qx::scan
