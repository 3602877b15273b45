// Pure parts of the command bodies: trimming, sums, folders, start-up arguments, the editor
// search, launch argument lists and the patch rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "lib/commands/commands.hpp"
#include "lib/commands/folders.hpp"
#include "shell_fixture.hpp"

using namespace qx;
namespace fs = std::filesystem;

namespace {

// The lambda keeps its own copy of the map, so the lookup outlives the argument it was built from.
// A name that is not in the map gives nullopt, while one mapped to "" gives an empty string; the
// folder cases below rely on telling the two apart.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed by the end of the statement and the one-byte file is
// there for the next line of the test.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

}  // namespace

TEST(AnalysisTime, SumHoldsAtTheTop) {
  const std::uint64_t max = ~std::uint64_t(0);
  EXPECT_EQ(add_saturating(1500, 2500), 4000u);
  EXPECT_EQ(add_saturating(max - 1, 1), max);
  // The plain sum (max - 1) + 2 would wrap round to 0, and max + max to max - 1; both must stay at
  // max. The line before lands on max exactly, without any overflow.
  EXPECT_EQ(add_saturating(max - 1, 2), max);
  EXPECT_EQ(add_saturating(max, max), max);
}

TEST(Folders, XdgValuesAndTheirFallbacks) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string root, cache;
  };
  // An empty value and a relative one ("rel/c") count as not set and fall back to the folders
  // under HOME. The last case shows that each variable is judged on its own: the data folder is
  // taken from the environment and the cache folder from HOME.
  const std::vector<Case> cases = {
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}}, "/d", "/c"},
      {{{"HOME", "/h"}}, "/h/.local/share", "/h/.cache"},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", "rel/c"}}, "/h/.local/share", "/h/.cache"},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, "/d", "/h/.cache"},
  };
  for (const auto& c : cases) {
    auto f = resolve_app_folders(env_of(c.env));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->root, fs::path(c.root) / "br.com.vorn.quillarix");
    EXPECT_EQ(f->cache, fs::path(c.cache) / "br.com.vorn.quillarix");
  }
}

TEST(SetupApp, CreatesPrivateFoldersOrFails) {
  qxtest::TempDir t;
  App app;
  app.env = env_of({{"HOME", t.path.string()}});
  ASSERT_TRUE(setup_app(app));
  ASSERT_TRUE(app.state);
  const auto root = t.path / ".local/share/br.com.vorn.quillarix";
  EXPECT_TRUE(fs::is_directory(root / "albums"));
  EXPECT_TRUE(fs::is_directory(t.path / ".cache/br.com.vorn.quillarix"));
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: everything for the
  // owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A regular file now takes the name of the albums folder, so the folder cannot be made. Setup
  // must then report failure and leave the state null rather than half built.
  fs::remove_all(root / "albums");
  std::ofstream(root / "albums") << "";
  App again;
  again.env = app.env;
  EXPECT_FALSE(setup_app(again));
  EXPECT_FALSE(again.state);
}

TEST(StartupFolder, FirstFolderAsGivenElseTheVariable) {
  qxtest::TempDir t;
  fs::create_directories(t.path / "shoot");
  touch(t.path / "file.jpg");
  fs::create_directory_symlink(t.path / "shoot", t.path / "link");
  const std::string s = (t.path / "shoot").string();
  const auto none = env_of({});
  const auto open = env_of({{"QUILLARIX_OPEN", "/nope"}});
  struct Case {
    std::vector<std::string> argv;
    EnvLookup env;
    std::optional<std::string> want;
  };
  // The first two cases put unusable arguments ahead of the answer: one with a leading dash, a
  // regular file, an empty string, bytes that are not UTF-8. The link comes back under its own
  // path, not its target's. "/nope" does not have to exist, so the variable is not checked the way
  // the arguments are.
  const std::vector<Case> cases = {
      {{"prog", "-x", (t.path / "file.jpg").string(), s}, none, s},
      {{"prog", "-" + s, "", "\xff", (t.path / "link").string()}, none, (t.path / "link").string()},
      {{"prog"}, open, "/nope"},
      {{"prog", (t.path / "missing").string()}, open, "/nope"},
      {{"prog"}, env_of({{"QUILLARIX_OPEN", "\xed\xa0\x80"}}), std::nullopt},  // a lone surrogate
      {{s}, none, std::nullopt},  // the program's own path is never an answer
  };
  for (const auto& c : cases) EXPECT_EQ(startup_folder(c.argv, c.env), c.want) << c.argv.back();
}

TEST(FindEditors, SearchRules) {
  qxtest::TempDir t;
  const fs::path adobe = t.path / "Adobe", one = t.path / "Capture One";
  // Two Photoshop builds, spelled in different case, must give one row, and it is the 2025 one.
  // The two Lightroom programs differ only in case, so the folder name has to tell them apart.
  touch(adobe / "Adobe Photoshop 2024/Photoshop.exe");
  touch(adobe / "Adobe Photoshop 2025/PHOTOSHOP.EXE");
  touch(adobe / "Adobe Lightroom Classic/Lightroom.exe");
  touch(adobe / "Adobe Lightroom/lightroom.exe");
  touch(adobe / "a/b/c/Adobe Bridge.exe");     // four levels down: not found
  fs::create_directories(one / "CaptureOne.exe");  // a folder with the name is reported
  std::vector<ExternalApp> apps = find_editors({adobe, one, t.path / "missing"});
  const std::vector<ExternalApp> want = {
      {"lightroom-classic", "Lightroom Classic", (adobe / "Adobe Lightroom Classic/Lightroom.exe").string()},
      {"lightroom", "Lightroom", (adobe / "Adobe Lightroom/lightroom.exe").string()},
      {"photoshop", "Photoshop", (adobe / "Adobe Photoshop 2025/PHOTOSHOP.EXE").string()},
      {"capture-one", "Capture One", (one / "CaptureOne.exe").string()},
  };
  // Comparing whole vectors also fixes the order of the rows, which is not the order the files
  // were made in. It shows too that a root that does not exist is passed over without an error.
  EXPECT_EQ(apps, want);

  // Only the classic build: the plain row stays empty.
  fs::remove_all(adobe / "Adobe Lightroom");
  apps = find_editors({adobe});
  // Stops the test before apps[0] is read from an empty vector.
  ASSERT_GE(apps.size(), 1u);
  EXPECT_EQ(apps[0].key, "lightroom-classic");
  for (const auto& a : apps) EXPECT_NE(a.key, "lightroom");

  // A link to a folder holding a program is not followed.
  qxtest::TempDir u;
  touch(u.path / "elsewhere/Adobe Bridge.exe");
  fs::create_directories(u.path / "Adobe");
  fs::create_directory_symlink(u.path / "elsewhere", u.path / "Adobe/linked");
  EXPECT_TRUE(find_editors({u.path / "Adobe"}).empty());
  EXPECT_TRUE(find_editors({}).empty());
}

TEST(FindEditors, UnreadableFolderIsSkipped) {
  // Permission bits do not hold root back, so the locked folder would be read and Photoshop would
  // turn up as a second result.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  qxtest::TempDir t;
  touch(t.path / "Adobe/locked/Photoshop.exe");
  touch(t.path / "Adobe/open/Adobe Bridge.exe");
  fs::permissions(t.path / "Adobe/locked", fs::perms::none);
  const auto apps = find_editors({t.path / "Adobe"});
  // Restored before the assertions, since a failed ASSERT leaves the test at once. TempDir gives
  // rights back only to its top folder, so a nested folder still locked could not be emptied on
  // cleanup.
  fs::permissions(t.path / "Adobe/locked", fs::perms::owner_all);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].key, "bridge");
}

TEST(EditorRoots, InsideTheWinePrefix) {
  EXPECT_EQ(editor_roots(env_of({{"HOME", "/h"}, {"WINEPREFIX", "/w"}})),
            (std::vector<fs::path>{"/w/drive_c/Program Files/Adobe", "/w/drive_c/Program Files/Capture One"}));
  // A relative WINEPREFIX is ignored and the default .wine folder under HOME is used.
  EXPECT_EQ(editor_roots(env_of({{"HOME", "/h"}, {"WINEPREFIX", "w"}}))[0], fs::path("/h/.wine/drive_c/Program Files/Adobe"));
}

TEST(Launch, WineOnlyForExeFiles) {
  const std::vector<std::string> paths = {"/a/b c.jpg", "rel/x", "-y"};
  auto l = launch_for("/p/App.EXE", true, paths);
  EXPECT_TRUE(l.search_path);
  // The .EXE ending is matched whatever its case. Only the absolute path is turned into a Z: path
  // with backslashes; the relative one and "-y" pass through as they are.
  EXPECT_EQ(l.argv, (std::vector<std::string>{"wine", "/p/App.EXE", "Z:\\a\\b c.jpg", "rel/x", "-y"}));
  l = launch_for("/p/dir.exe", false, paths);  // a folder named like a program: started directly
  EXPECT_FALSE(l.search_path);
  EXPECT_EQ(l.argv, (std::vector<std::string>{"/p/dir.exe", "/a/b c.jpg", "rel/x", "-y"}));
  l = launch_for("/usr/bin/gimp", true, {});
  EXPECT_EQ(l.argv, (std::vector<std::string>{"/usr/bin/gimp"}));
}

TEST(PhotoPatches, Rules) {
  // Each photo starts with a rating, a face and an edit, so a patch that touches too much or too
  // little shows in the checks.
  auto photos_of = [] {
    std::vector<Photo> ps(3);
    ps[0].id = "a";
    ps[1].id = "b";
    ps[2].id = "c";
    for (auto& p : ps) {
      p.user.rating = 2;
      p.faces = std::vector<Face>{Face{}};
      p.edit = Edit{};
      p.edit->exposure = 1;
    }
    return ps;
  };
  Edit e2;
  e2.contrast = 5;
  UserMark pick;
  pick.pick = 1;
  std::vector<Photo> ps = photos_of();
  // The patches run in list order, which matters for "b": its second patch sets an edit and its
  // third takes it away again.
  const std::vector<PhotoPatch> patches = {
      {"a", std::nullopt, std::nullopt, e2, true},           // clearEdit wins over edit
      {"b", std::nullopt, std::nullopt, std::nullopt, false},  // nothing: no member
      {"c", pick, std::vector<Face>{}, std::nullopt, false},   // marks and faces only
      {"zz", pick, std::nullopt, e2, false},                   // unknown id skipped
      {"b", std::nullopt, std::nullopt, e2, false},            // an edit records
      {"b", std::nullopt, std::nullopt, std::nullopt, true},   // a later patch of the same photo
  };
  const auto recorded = apply_photo_patches(ps, patches);
  // These are positions in ps, not ids. Photo 1 is named once although two of its patches record,
  // and photo 2 is missing because its patch changes only marks and faces.
  EXPECT_EQ(recorded, (std::vector<std::size_t>{0, 1}));
  EXPECT_FALSE(ps[0].edit);
  EXPECT_FALSE(ps[1].edit);                       // final state: cleared
  EXPECT_EQ(ps[1].user.rating, 2);
  EXPECT_EQ(ps[2].user, pick);                    // the whole mark replaced
  EXPECT_EQ(ps[2].faces, std::vector<Face>{});
  ASSERT_TRUE(ps[2].edit);
  EXPECT_EQ(ps[2].edit->exposure, 1);
  EXPECT_TRUE(apply_photo_patches(ps, {}).empty());
}
