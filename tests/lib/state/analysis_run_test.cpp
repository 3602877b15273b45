/*
 * Checks the analysis of an album, first in its separate steps and then as a whole run. The early
 * tests pass hand-made photos and results to the functions that select, apply, merge and stamp.
 * The AnalysisRun tests scan a small folder into a store, call run_album_analysis and compare the
 * events caught by a sink with the album reloaded from disk. A run loads the album, analyses
 * photos with the store lock free, then loads it again to merge the results, so some tests change
 * or delete the stored album from inside the sink. Such changes take state.store_lock; those made
 * between runs do not.
 */
#include "lib/state/analysis_run.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "analysis/codecs.hpp"
#include "analysis_support.hpp"
#include "records/hex_id.hpp"
#include "recording_sink.hpp"
#include "store/scan.hpp"

namespace qx {
namespace {

namespace fs = std::filesystem;
using qxtest::RecordingSink;
using qxtest::Scene;

// Metrics and thumb are switched separately because a photo lacking either one has to be selected.
// The thumb path names no real file.
Photo photo(std::string id, bool metrics, bool thumb) {
  Photo p;
  p.id = std::move(id);
  if (metrics) p.metrics = Metrics{};
  if (thumb) p.thumb = "/c/" + p.id + "_t.jpg";
  return p;
}

// Keeps the order, so one comparison checks both which photos were chosen and in what sequence.
std::vector<std::string> ids(const std::vector<Photo>& photos) {
  std::vector<std::string> out;
  for (const auto& p : photos) out.push_back(p.id);
  return out;
}

TEST(SelectPhotos, ForceTakesAllOtherwiseThoseMissingResults) {
  const std::vector<Photo> album = {photo("a", true, true), photo("b", false, true), photo("c", true, false),
                                    photo("d", false, false), photo("e", true, true)};
  // b lacks metrics, c lacks a thumb and d lacks both. Only a and e have the two results and are
  // skipped.
  EXPECT_EQ(ids(select_photos_to_analyze(album, false)), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(ids(select_photos_to_analyze(album, true)), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(select_photos_to_analyze({}, true).empty());
}

// Leaves capturedAt and exif unset, so applying it shows that old values are cleared. The paths
// contain the id, which reveals a result that landed on the wrong photo.
PhotoAnalysis analysis_for(const std::string& id) {
  PhotoAnalysis a;
  a.thumb = "/c/" + id + "_t.jpg";
  a.preview = "/c/" + id + "_p.jpg";
  a.metrics.sharpness = 12.5f;
  a.metrics.hash = "00000000000000ff";
  a.width = 300;
  a.height = 200;
  return a;
}

// Fills fields that an analysis must replace, clear or leave alone, so comparing whole photos
// exposes a wrong write. Width, height, thumb and preview stay at their defaults for the analysis
// to set.
Photo full_photo(const std::string& id) {
  Photo p;
  p.id = id;
  p.name = "x.jpg";
  p.relPath = "x.jpg";
  p.path = "/p/x.jpg";
  p.ext = "jpg";
  p.size = 10;
  p.mtime = 20;
  p.capturedAt = 99;
  p.exif = ExifInfo{.camera = "Cam"};
  p.metrics = Metrics{.sharpness = 1, .hash = "0000000000000001"};
  p.faces = std::vector<Face>{Face{.x = 0.5f}};
  p.user.rating = 3;
  p.edit = Edit{.exposure = 1};
  p.editedThumb = "/c/e.jpg";
  p.mask = "/c/m.png";
  p.error = "old failure";
  return p;
}

TEST(ApplyAnalysis, WritesItsFieldsAndLeavesTheRest) {
  Photo p = full_photo("00000000000000a1");
  const PhotoAnalysis a = analysis_for(p.id);
  apply_analysis(p, a);
  // Starts from the same photo and changes only what the analysis may touch. Faces, rating, edit
  // and mask must therefore survive; dropping faces belongs to the merge, and only with force.
  Photo want = full_photo("00000000000000a1");
  want.width = 300, want.height = 200;
  want.capturedAt.reset();  // absent in the result: the old value goes
  want.exif.reset();
  want.thumb = a.thumb, want.preview = a.preview, want.metrics = a.metrics;
  want.error.reset();
  EXPECT_EQ(p, want);
}

TEST(MergeAnalysis, ErrorsSuccessesForceAndLeftovers) {
  for (bool force : {false, true}) {
    Album album;
    album.photos = {full_photo("00000000000000a1"), full_photo("00000000000000a2"), full_photo("00000000000000a3")};
    std::vector<AnalysisJobResult> results;
    // The results are listed in a different order from the photos, so they have to be matched by
    // id and not by position. The third photo gets no result at all.
    results.push_back({"00000000000000a2", std::nullopt, "lendo /p/x.jpg: No such file or directory"});
    results.push_back({"00000000000000a1", analysis_for("00000000000000a1"), ""});
    results.push_back({"00000000000000ff", analysis_for("00000000000000ff"), ""});  // removed meanwhile
    merge_analysis(album, std::move(results), force);
    // The result for an unknown id must not add a photo.
    ASSERT_EQ(album.photos.size(), 3u);
    const Photo& ok = album.photos[0];
    EXPECT_EQ(ok.thumb, "/c/00000000000000a1_t.jpg");
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.faces.has_value(), !force) << force;
    // Expected in both rounds: even with force, a photo whose analysis failed keeps its faces.
    Photo failed = full_photo("00000000000000a2");
    failed.error = "lendo /p/x.jpg: No such file or directory";
    EXPECT_EQ(album.photos[1], failed) << "a failure changes only the error, faces and measures stay";
    EXPECT_EQ(album.photos[2], full_photo("00000000000000a3"));
  }
}

TEST(StampAnalysis, AssignedWhenSomethingRanOrNeverStamped) {
  struct Case {
    std::optional<std::int64_t> at;
    std::optional<std::uint64_t> ms;
    std::uint64_t total;
    std::optional<std::int64_t> want_at;
    std::optional<std::uint64_t> want_ms;
  };
  // Every row is stamped with time 1000 and duration 7. In the second row total is 0, but the
  // missing time is enough to replace both values, so 5 becomes 7. In the third, 5 also becomes 7
  // and not 12.
  const Case cases[] = {
      {111, 5, 0, 111, 5},         // nothing ran: kept
      {std::nullopt, 5, 0, 1000, 7},  // never stamped: stamped
      {111, 5, 3, 1000, 7},        // assigned, not added
  };
  for (const auto& c : cases) {
    AlbumSummary s;
    s.analyzedAt = c.at;
    s.analysisMs = c.ms;
    stamp_analysis(s, c.total, 1000, 7);
    EXPECT_EQ(s.analyzedAt, c.want_at);
    EXPECT_EQ(s.analysisMs, c.want_ms);
  }
}

// An album folder of three small photos and a RAW without any preview, scanned into a store.
class AnalysisRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    auto store = open_store(dir.path / "data", dir.path / "cache");
    ASSERT_TRUE(store) << store.error().chain_text();
    state.store = *store;
    folder = dir.path / "Shoot";
    fs::create_directories(folder);
    // Each JPEG is drawn from its own seed, 1 to 3.
    std::uint32_t seed = 1;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      auto jpeg = img::encode_jpeg(qxtest::make_scene(320, 240, Scene::Noisy, seed++), 90);
      ASSERT_TRUE(jpeg);
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the scan reads it.
      std::ofstream(folder / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    }
    // Filler bytes with no preview to extract, which makes this the one photo whose analysis
    // fails.
    std::ofstream(folder / "d.cr2", std::ios::binary) << std::string(4096, '\x11');
    auto album = scan_folder(state.store, folder.string());
    ASSERT_TRUE(album) << album.error().chain_text();
    id = album->summary.id;
    ASSERT_EQ(album->photos.size(), 4u);
    // The tests address photos by index: 0 to 2 are the JPEGs and 3 is the RAW. This stops them
    // early if the scan order differs.
    ASSERT_EQ(album->photos[3].name, "d.cr2");
  }
  Album stored() {
    auto a = load_album(state.store, id);
    EXPECT_TRUE(a);
    return a ? *a : Album{};
  }
  // Loads, changes and saves the stored album as another command would.
  template <class F>
  void edit_stored(F&& change) {
    // Takes no lock itself. A caller that runs while an analysis is in progress must hold
    // state.store_lock around it.
    Album a = stored();
    change(a);
    ASSERT_TRUE(save_album(state.store, a));
  }
  qxtest::ScratchDir dir;
  AppState state;
  fs::path folder;
  std::string id;
};

TEST_F(AnalysisRun, StartRemovesOnlyTheTemporariesOfGoneWriters) {
  const fs::path cache = album_cache_dir(state.store, id).value();
  fs::create_directories(cache);
  // The child ends at once and waitpid reaps it, which leaves a process id whose owner is gone.
  // _exit keeps the child from running the exit handlers and flushing the buffers it copied from
  // the test process.
  const pid_t dead = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
  }();
  const std::string photo_id = stored().photos[0].id;
  // The names differ mainly in the process id before the last number, and that decides whether a
  // temporary is removed. The last name does not follow the pattern, so it stays although it ends
  // in .tmp.
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {"." + photo_id + "_p.jpg." + std::to_string(dead) + ".4.tmp", false},
      {"." + photo_id + "_t.jpg." + std::to_string(dead) + ".0.tmp", false},
      // A writer of this process may be at it right now.
      {"." + photo_id + "_p.jpg." + std::to_string(::getpid()) + ".9.tmp", true},
      {"leia-me.tmp", true},
  };
  for (const auto& c : cases) std::ofstream(cache / c.name) << "part";
  RecordingSink sink;
  ASSERT_TRUE(run_album_analysis(state, sink, id, false));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(cache / c.name), c.kept) << c.name;
}

TEST_F(AnalysisRun, AnalysesEverythingAndSendsEventsInOrder) {
  RecordingSink sink;
  auto album = run_album_analysis(state, sink, id, false);
  ASSERT_TRUE(album) << album.error().chain_text();

  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events[0].name, "analysis-progress");
  EXPECT_EQ(sink.events[0].payload, "{\"albumId\":\"" + id + "\",\"phase\":\"images\",\"done\":0,\"total\":4}");
  std::vector<std::uint64_t> done;
  // A set, so the check does not depend on the order in which the photos finish.
  std::set<std::string> analysed;
  for (std::size_t i = 1; i < sink.events.size(); ++i) {
    const auto& e = sink.events[i];
    if (e.name == "photo-analyzed") {
      // Guards the look at the next event: a photo-analyzed event is never the last, because its
      // progress event follows it.
      ASSERT_LT(i + 1, sink.events.size());
      EXPECT_EQ(sink.events[i + 1].name, "analysis-progress");
      EXPECT_EQ(qxtest::payload_member(e.payload, "albumId"), Value(id));
      const Value photo = qxtest::payload_member(e.payload, "photo");
      ASSERT_TRUE(photo.find("metrics") && photo.find("metrics")->is_object()) << e.payload;
      analysed.insert(*photo.find("id")->as_string());
    } else {
      done.push_back(qxtest::done_of(e.payload));
    }
  }
  // The RAW counts as done although it failed, so the count still reaches the total of 4.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(analysed.size(), 3u) << "the RAW without preview sends no photo-analyzed";

  const Album saved = stored();
  // The returned album is the same as the one on disk, so a caller need not load it again.
  EXPECT_EQ(saved, *album);
  for (int i = 0; i < 3; ++i) {
    const Photo& p = saved.photos[i];
    EXPECT_TRUE(analysed.count(p.id)) << p.name;
    ASSERT_TRUE(p.metrics && p.thumb && p.preview) << p.name;
    EXPECT_EQ(p.width, 320u);
    EXPECT_TRUE(fs::is_regular_file(*p.thumb));
    EXPECT_FALSE(p.error);
  }
  // A photo that fails carries its message in the album; the run as a whole still succeeds.
  EXPECT_EQ(saved.photos[3].error, "RAW sem preview embutido");
  EXPECT_FALSE(saved.photos[3].metrics);
  EXPECT_EQ(saved.summary.cover, saved.photos[0].thumb);
  EXPECT_TRUE(saved.summary.analyzedAt);
  EXPECT_TRUE(saved.summary.analysisMs);
  EXPECT_EQ(saved.summary.photoCount, 4u);
}

TEST_F(AnalysisRun, NothingToDoStillSavesAndKeepsTheStamps) {
  RecordingSink first;
  ASSERT_TRUE(run_album_analysis(state, first, id, false));
  edit_stored([](Album& a) {
    a.photos.pop_back();  // the RAW would be selected again
    // Values a real run would hardly produce, so keeping or replacing them is easy to tell apart.
    a.summary.analyzedAt = 1234;
    a.summary.analysisMs = 56;
    a.summary.cover = "/somewhere/else.jpg";
  });
  RecordingSink sink;
  auto album = run_album_analysis(state, sink, id, false);
  ASSERT_TRUE(album);
  // With nothing selected, only the opening progress event is sent, with done and total both 0.
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(qxtest::done_of(sink.events[0].payload), 0u);
  EXPECT_EQ(qxtest::payload_member(sink.events[0].payload, "total"), Value(std::uint64_t(0)));
  const Album saved = stored();
  EXPECT_EQ(saved.summary.analyzedAt, 1234);
  EXPECT_EQ(saved.summary.analysisMs, 56u);
  EXPECT_EQ(saved.summary.cover, saved.photos[0].thumb) << "the cover is picked again";

  // Still nothing to analyse, but without analyzedAt the run stamps again and replaces the
  // duration of 56 as well.
  edit_stored([](Album& a) { a.summary.analyzedAt.reset(); });
  RecordingSink again;
  ASSERT_TRUE(run_album_analysis(state, again, id, false));
  EXPECT_TRUE(stored().summary.analyzedAt);
  EXPECT_NE(stored().summary.analysisMs, std::optional<std::uint64_t>(56));
}

TEST_F(AnalysisRun, ForceClearsFacesOfSuccessesOnlyAndEventsKeepThem) {
  const std::vector<Face> faces{Face{.x = 0.25f, .y = 0.5f, .w = 0.1f, .h = 0.1f, .score = 0.9f}};
  edit_stored([&](Album& a) {
    for (Photo& p : a.photos) p.faces = faces;
    // With metrics and a thumb the RAW would be skipped in a normal run. Force selects it anyway,
    // and its failure must leave these older values in place.
    a.photos[3].metrics = Metrics{.sharpness = 42, .hash = "0000000000000042"};  // earlier measures
    a.photos[3].thumb = "/old/thumb.jpg";
  });
  RecordingSink sink;
  auto album = run_album_analysis(state, sink, id, true);
  ASSERT_TRUE(album);
  const auto analysed = sink.named("photo-analyzed");
  ASSERT_EQ(analysed.size(), 3u);
  // The events still show the old faces; they are gone only from the album saved at the end.
  for (const auto& e : analysed) {
    const Value photo = qxtest::payload_member(e.payload, "photo");
    ASSERT_TRUE(photo.find("faces") && photo.find("faces")->as_array()) << e.payload;
    EXPECT_EQ(photo.find("faces")->as_array()->size(), 1u);
  }
  const Album saved = stored();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(saved.photos[i].faces) << i;
  const Photo& raw = saved.photos[3];
  EXPECT_EQ(raw.faces, faces);
  EXPECT_EQ(raw.metrics->sharpness, 42.0f);
  EXPECT_EQ(raw.thumb, "/old/thumb.jpg");
  EXPECT_EQ(raw.error, "RAW sem preview embutido");
}

TEST_F(AnalysisRun, ChangesSavedByOthersDuringTheRunSurvive) {
  RecordingSink sink;
  // Limits the change to the first analysed photo. A second pass would erase another photo.
  bool edited = false;
  sink.on_send = [&](const std::string& name, const std::string&) {
    if (name != "photo-analyzed" || edited) return;
    edited = true;
    std::lock_guard lock(state.store_lock);  // free while the photos are analysed
    edit_stored([](Album& a) {
      a.photos[1].user.rating = 5;
      a.summary.name = "Renamed";
      a.photos.erase(a.photos.begin() + 2);  // gone from the album: its result is dropped
    });
  };
  auto album = run_album_analysis(state, sink, id, false);
  ASSERT_TRUE(album) << album.error().chain_text();
  // Without this, a callback that never ran would let the test go on without any change made
  // during the run.
  ASSERT_TRUE(edited);
  const Album saved = stored();
  EXPECT_EQ(saved.summary.name, "Renamed");
  // The third JPEG was erased, so a, b and the RAW remain. Photo b must have both the rating saved
  // meanwhile and the metrics from this run.
  ASSERT_EQ(saved.photos.size(), 3u);
  EXPECT_EQ(saved.photos[1].user.rating, 5);
  EXPECT_TRUE(saved.photos[1].metrics);
  EXPECT_EQ(saved.summary.photoCount, 3u);
}

TEST_F(AnalysisRun, LoadFailuresAndSendFailures) {
  RecordingSink sink;
  auto missing = run_album_analysis(state, sink, "0123456789abcdef", false);
  ASSERT_FALSE(missing);
  // chain_text joins the message and its cause with a colon, while message, used further down,
  // gives the outer text alone.
  EXPECT_EQ(missing.error().chain_text(), "álbum não encontrado: No such file or directory");
  EXPECT_TRUE(sink.events.empty());

  // The album disappears during the run: the reload fails, the cache files stay.
  RecordingSink removing;
  // Called for every event, the opening one included. Removing a file that is already gone is no
  // error for fs::remove, so the repeats do no harm.
  removing.on_send = [&](const std::string&, const std::string&) {
    std::lock_guard lock(state.store_lock);
    fs::remove(album_path(state.store.root, id));
  };
  auto gone = run_album_analysis(state, removing, id, false);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "álbum não encontrado");
  EXPECT_FALSE(fs::is_empty(state.store.cache / id));
  EXPECT_TRUE(state.store_lock.try_lock()) << "the lock is released on the failure path";
  // The successful try_lock above took the lock, so it has to be given back before the fixture
  // goes away.
  state.store_lock.unlock();
}

TEST_F(AnalysisRun, ASinkThatThrowsChangesNoResult) {
  // Every send throws, so neither the opening event nor those for single photos ever get through,
  // yet the results must be saved.
  struct Throwing : EventSink {
    void send(const std::string&, const std::string&) override { throw std::runtime_error("page gone"); }
  } sink;
  // The start event is sent by the body itself; its failure must not end the run either.
  auto album = run_album_analysis(state, sink, id, false);
  ASSERT_TRUE(album) << album.error().chain_text();
  EXPECT_TRUE(stored().photos[0].metrics);
}

TEST(RealPhotosAlbum, EveryPhotoIsAnalysedOrCarriesItsError) {
  QX_REQUIRE_SHARED_PHOTOS(photos);
  qxtest::ScratchDir dir;
  auto store = open_store(dir.path / "data", dir.path / "cache");
  ASSERT_TRUE(store);
  AppState state;
  state.store = *store;
  auto scanned = scan_folder(state.store, photos->string());
  ASSERT_TRUE(scanned) << scanned.error().chain_text();
  RecordingSink sink;
  auto album = run_album_analysis(state, sink, scanned->summary.id, false);
  ASSERT_TRUE(album) << album.error().chain_text();
  // Keeps the loop below from passing on an empty or nearly empty folder.
  ASSERT_GT(album->photos.size(), 30u);
  std::size_t ok = 0;
  for (const Photo& p : album->photos) {
    EXPECT_TRUE((p.metrics && p.thumb) || (p.error && !p.error->empty())) << p.name;
    ok += p.metrics.has_value();
  }
  EXPECT_EQ(sink.named("photo-analyzed").size(), ok);
  // One progress event per photo, failed ones included, plus the opening one with done at 0. This
  // holds because a fresh scan has no results yet, so every photo is selected.
  EXPECT_EQ(sink.named("analysis-progress").size(), album->photos.size() + 1);
}

}  // namespace
}  // namespace qx
