// Exports killed between two writes: every final name holds a whole file or nothing, and the
// next export into the folder removes what the killed one left and names nothing beside a part.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "export_support.hpp"
#include "os/file.hpp"

// POSIX leaves this declaration to the program. posix_spawn needs it to give the child the
// parent's environment.
extern char** environ;

namespace qxtest {

namespace fs = std::filesystem;
using namespace qx;
using namespace qx::fixtures;

namespace {

// One export without its destination, which run_scenario fills in.
struct Scenario {
  std::vector<Photo> photos;
  ExportOptions options;
};

// The sources of every scenario, made once in `src`.
void make_sources(const fs::path& src) {
  // A RAW copy spans several copy chunks, so kills land inside it.
  Bytes raw((std::size_t(9) << 20) + 12345);
  // A xorshift generator with a fixed seed gives the same bytes on each run. They do not repeat in
  // a simple pattern, so a chunk copied twice or to the wrong place changes the content.
  std::uint32_t x = 2463534242u;
  for (auto& b : raw) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  const auto put = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream os(src / name, std::ios::binary);
    os.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  put("IMG_0001.NEF", raw);
  for (const char* name : {"IMG_0001.JPG", "a.jpg", "b.jpg", "c.jpg"}) put(name, make_jpeg(96, 64, Pattern::Quadrants));
}

// Builds the export from the name and the source folder alone. The parent and the killed child
// both call it, so their runs differ only in the destination and can be compared file by file.
Scenario scenario(std::string_view name, const fs::path& src) {
  Scenario s;
  ExportOptions& o = s.options;
  o.marks = {mark_of("r", 4, 1, "red"), mark_of("a", 2, 0, nullptr), mark_of("b", 5, -1, "blue")};
  o.writeXmp = true;
  if (name == "copy") {
    Photo r = photo_at("r", src / "IMG_0001.NEF", true);
    r.pairPath = (src / "IMG_0001.JPG").string();
    s.photos = {r};
    o.target = "originals";
    o.copyFiles = o.includePairs = true;
    o.photoIds = {"r", "r"};  // the second copy takes numbered names
  } else {
    for (const char* id : {"a", "b", "c"}) s.photos.push_back(photo_at(id, src / (std::string(id) + ".jpg")));
    o.target = "jpeg";
    o.quality = 85;
    o.renderFormat = name == "tiff" ? "tiff" : "jpeg";
    // With "original" naming the repeated "a" competes for one name and the later copy gets a
    // number. With "sequence" the four positions give four names by themselves.
    o.naming = name == "tiff" ? "original" : "sequence";
    o.photoIds = {"a", "b", "c", "a"};
  }
  return s;
}

struct NullSink : EventSink {
  void send(const std::string&, const std::string&) override {}
};

ExportSummary run_scenario(std::string_view name, const fs::path& src, const fs::path& dest) {
  Scenario s = scenario(name, src);
  s.options.dest = dest.string();
  Album album;
  album.photos = s.photos;
  NullSink sink;
  return export_driver(album, s.options, sink, "00000000000000aa");
}

// Atomic because rendering runs on several threads, which may reach write steps at the same time.
std::atomic<unsigned> steps{0};
// Set only in the child. Counting starts at 1, so 0 matches no step.
unsigned kill_at = 0;

void count_step() { ++steps; }
void kill_at_step() {
  // Each increment yields a different value, so a single thread meets kill_at. SIGKILL cannot be
  // caught, so no destructor or exit handler gets to tidy up.
  if (++steps == kill_at) ::kill(::getpid(), SIGKILL);
}

std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : listing(dir)) {
    std::ifstream is(dir / name, std::ios::binary);
    out[name].assign(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
  }
  return out;
}

// Runs the scenario in a fresh process of this program that kills itself at write step `at`.
int spawn_killed(const std::string& name, const fs::path& src, const fs::path& dest, unsigned at) {
  const std::string at_text = std::to_string(at);
  // Six arguments, the count that killed_export_main insists on. argv points into these strings,
  // so args must stay unchanged until the spawn.
  std::vector<std::string> args{"/proc/self/exe", "--killed-export", name, src.string(), dest.string(), at_text};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // On Linux, -1 reads neither as an exit nor as a death by signal, so a failed spawn fails the
  // caller's assertion in both branches.
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class KilledExport : public ::testing::TestWithParam<const char*> {
 protected:
  TempDir tmp;
};

TEST_P(KilledExport, LeavesWholeFilesOrNoneAndTheNextExportCleansUp) {
  const std::string name = GetParam();
  const fs::path src = tmp.path / "src";
  fs::create_directories(src);
  make_sources(src);

  // The unkilled export: its files and how many write steps it takes.
  steps = 0;
  // This run only counts. The hook is cleared afterwards so the later exports in this process do
  // not add to steps.
  qx::os::set_write_step_hook(count_step);
  const ExportSummary ref_summary = run_scenario(name, src, tmp.path / "ref");
  qx::os::set_write_step_hook(nullptr);
  ASSERT_TRUE(ref_summary.errors.empty()) << ref_summary.errors.front();
  const unsigned total = steps;
  const auto ref = contents(tmp.path / "ref");
  ASSERT_GE(ref.size(), 4u);
  // Contents without names: an export into a folder that already holds finished files takes
  // numbered names that the reference run never used.
  std::set<std::string> whole;
  for (const auto& [file, bytes] : ref) whole.insert(bytes);

  int partial_runs = 0, runs_with_temporaries = 0;
  // The extra round, total + 1, is never killed. It shows that the child finishes normally and
  // that total covers the whole export.
  for (unsigned at = 1; at <= total + 1; ++at) {
    SCOPED_TRACE("killed at write step " + std::to_string(at) + " of " + std::to_string(total));
    const fs::path dest = tmp.path / ("kill-" + std::to_string(at));
    const int status = spawn_killed(name, src, dest, at);
    if (at <= total) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    std::size_t finals = 0;
    bool temporaries = false;
    for (const auto& [file, bytes] : contents(dest)) {
      if (qx::os::temporary_writer(file)) {
        temporaries = true;
        continue;
      }
      ++finals;
      // The folder was new, so the killed run can only have picked names that the reference run
      // picked too.
      ASSERT_TRUE(ref.contains(file)) << file;
      EXPECT_EQ(bytes.size(), ref.at(file).size()) << file;
      // EXPECT_EQ on the contents would print both files, megabytes for the RAW copy.
      EXPECT_TRUE(bytes == ref.at(file)) << file << " is not the whole file";
    }
    partial_runs += finals < ref.size();
    runs_with_temporaries += temporaries;
    if (at > total) EXPECT_EQ(finals, ref.size());

    // The next export: our leftovers go, and every name it takes holds a whole file.
    const ExportSummary next = run_scenario(name, src, dest);
    EXPECT_TRUE(next.errors.empty()) << next.errors.front();
    EXPECT_EQ(next.files.size(), ref_summary.files.size());
    for (const auto& [file, bytes] : contents(dest)) {
      EXPECT_FALSE(qx::os::temporary_writer(file)) << file << " was left behind";
      EXPECT_TRUE(whole.contains(bytes)) << file << " is not a whole file";
    }
  }
  // The kills did land before the end and inside writes.
  EXPECT_GT(partial_runs, 0);
  // Without these two counts the test would also pass if each kill came before the first file or
  // after the last.
  EXPECT_GT(runs_with_temporaries, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledExport, ::testing::Values("copy", "jpeg", "tiff"));

}  // namespace

int killed_export_main(int argc, char** argv) {
  if (argc != 6) return 2;
  kill_at = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
  // main comes here before GoogleTest starts. kill_at must be set before the hook is, as the hook
  // compares against it. Returning 0 tells the parent that the step was never reached.
  qx::os::set_write_step_hook(kill_at_step);
  (void)run_scenario(argv[2], argv[3], argv[4]);
  return 0;
}

}  // namespace qxtest
