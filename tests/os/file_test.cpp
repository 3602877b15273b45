// Whole-file replacement, the owned descriptor, whole writes and the system's error texts.
#include "os/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "temp_tree.hpp"

namespace qx {
namespace {

namespace fs = std::filesystem;
using os::Durability;
using testing::mode_of;
using testing::slurp;
using testing::TempTree;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Folder order is unspecified, so the names are sorted to compare with a fixed list. Names
  // starting with a dot are listed too, so a leftover temporary makes that comparison fail.
  std::sort(out.begin(), out.end());
  return out;
}

class Replace : public ::testing::TestWithParam<Durability> {};
INSTANTIATE_TEST_SUITE_P(Both, Replace, ::testing::Values(Durability::durable, Durability::cache));

TEST_P(Replace, SwapsTheWholeFileNeverInPlaceAndLeavesNoTemporary) {
  TempTree t;
  const fs::path target = t.file("doc.json", "old");
  // A second name for the old file: writing in place would change what it shows.
  fs::create_hard_link(target, t.dir / "old_link");
  ASSERT_TRUE(os::atomic_replace(target, "new content", GetParam()));
  EXPECT_EQ(slurp(target), "new content");
  EXPECT_EQ(slurp(t.dir / "old_link"), "old");
  EXPECT_EQ(mode_of(target) & 077, 0u);  // private unless asked otherwise
  EXPECT_EQ(names_in(t.dir), (std::vector<std::string>{"doc.json", "old_link"}));
  // A new file too.
  ASSERT_TRUE(os::atomic_replace(t.dir / "fresh", "x", GetParam()));
  EXPECT_EQ(slurp(t.dir / "fresh"), "x");
}

TEST_P(Replace, FailuresKeepTheOldFileRemoveTheTemporaryAndGiveTheSystemsText) {
  TempTree t;
  const fs::path target = t.file("doc.json", "old");
  // The writer's own error passes through unchanged.
  auto refused = os::atomic_replace_with(target, GetParam(), [](int fd) -> Result<void> {
    if (auto w = os::write_all(fd, std::string_view("half")); !w) return w;
    return fail("encoder broke");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain_text(), "encoder broke");

  // A write the system refuses: files may grow to 4 bytes only.
  struct sigaction ignore {}, old_action {};
  // Growing a file past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets write() fail with EFBIG, the error whose text is expected below.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered: an unprivileged process can raise it again up to the untouched
  // hard limit, but could not raise a lowered hard limit.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto too_big = os::atomic_replace(target, "more than four bytes", GetParam());
  // Limit and signal action belong to the whole process, so both are put back before the result is
  // checked: a failed ASSERT returns at once and would leave them to the tests that follow.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &old_action, nullptr), 0);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().chain_text(), "File too large");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names_in(t.dir), std::vector<std::string>{"doc.json"});

  // A rename over a folder fails whoever runs the test; a missing folder fails at the start.
  fs::create_directory(t.dir / "blocked");
  auto blocked = os::atomic_replace(t.dir / "blocked", "x", GetParam());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().chain_text(), "Is a directory");
  auto missing = os::atomic_replace(t.dir / "no" / "doc.json", "x", GetParam());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain_text(), "No such file or directory");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names_in(t.dir), (std::vector<std::string>{"blocked", "doc.json"}));
}

TEST(Replace, ReadersSeeTheOldOrTheNewBytesNeverAMixture) {
  TempTree t;
  const fs::path target = t.dir / "album.json";
  // Each content is 1 MiB of a single letter, so an empty, short or partly replaced read equals
  // neither string.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  ASSERT_TRUE(os::atomic_replace(target, a, Durability::durable));
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string now = slurp(target);
      if (now != a && now != b) ++mixed;
      ++reads;
    }
  });
  int failed = 0;
  // Even i writes b and odd i writes a, so the last round, i = 39, leaves a. i % 4 < 2 pairs each
  // content with both durabilities: b and a durable at 0 and 1, then cache at 2 and 3. Failures
  // are counted, not asserted, because returning while the reader is still joinable would end the
  // program.
  for (int i = 0; i < 40; ++i) failed += !os::atomic_replace(target, i % 2 ? a : b, i % 4 < 2 ? Durability::durable : Durability::cache);
  while (reads < 5) std::this_thread::yield();
  // At least five reads are complete here, so a count of zero mixtures cannot come from a reader
  // that never ran.
  stop = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(slurp(target), a);
  EXPECT_EQ(names_in(t.dir), std::vector<std::string>{"album.json"});
}

TEST(PendingFile, CreateTargetLeavesAnExistingEntryAndKeepsItsTemporaryForAnotherTry) {
  TempTree t;
  const fs::path target = t.file("photo.xmp", "theirs");
  {
    auto pending = os::PendingFile::create(target, Durability::durable, 0644);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(os::write_all(pending->fd(), std::string_view("ours")));
    auto first = pending->create_target();
    // Two answers in one: the outer result tells whether the call worked, the inner bool whether
    // the target was made. A name already taken is thus false, not an error.
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    EXPECT_EQ(slurp(target), "theirs");
    EXPECT_TRUE(fs::exists(pending->temp_path()));
    fs::remove(target);
    auto second = pending->create_target();
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);
  }
  EXPECT_EQ(slurp(target), "ours");
  // The mask can only be read by setting it, so the lambda sets 0 and puts the old one back. The
  // requested mode is subject to that mask: 0644 stays 0644 under 022 and becomes 0600 under 077.
  EXPECT_EQ(mode_of(target), 0644u & ~[] { const mode_t m = ::umask(0); ::umask(m); return m; }());
  // Given up: nothing is left behind.
  { ASSERT_TRUE(os::PendingFile::create(t.dir / "never", Durability::cache)); }
  EXPECT_EQ(names_in(t.dir), std::vector<std::string>{"photo.xmp"});
}

// A pid that named a process a moment ago and names none now.
pid_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The pid is free only after the wait: an unreaped child stays as a zombie and still counts as
  // existing.
  return pid;
}

TEST(StaleTemporaries, OnlyOurNamesOfGoneWritersAreRemoved) {
  TempTree t;
  const std::string dead = std::to_string(gone_pid());
  const std::string own = std::to_string(::getpid()), parent = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool ours;     // our pattern, with a writer's pid
    bool removed;  // and that writer has gone
  } cases[] = {
      {".p1_p.jpg." + dead + ".0.tmp", true, true},
      {".IMG 0001 (2).NEF." + dead + ".17.tmp", true, true},
      {".a.b." + dead + ".3.tmp", true, true},
      // Writers that may still be at work: this process (another job) and any other live one.
      {".p1_p.jpg." + own + ".0.tmp", true, false},
      {".p1_p.jpg." + parent + ".0.tmp", true, false},
      // Not our pattern.
      {"p1_p.jpg." + dead + ".0.tmp", false, false},
      {".p1_p.jpg." + dead + ".0.tmp~", false, false},
      {".p1_p.jpg." + dead + ".x.tmp", false, false},
      {".p1_p.jpg.-" + dead + ".0.tmp", false, false},
      {"." + dead + ".0.tmp", false, false},
      {".p1_p.jpg.0.0.tmp", false, false},
      {".tmp", false, false},
      {"notes.tmp", false, false},
      {"p1_p.jpg", false, false},
  };
  for (const auto& c : cases) t.file(c.name, "x");
  // Our pattern, but no regular file: a folder and a link are never touched.
  fs::create_directory(t.dir / (".d." + dead + ".1.tmp"));
  // The link leads to p1_p.jpg, a regular file from the table, so a check that follows links would
  // mistake it for one.
  fs::create_symlink(t.dir / "p1_p.jpg", t.dir / (".l." + dead + ".2.tmp"));

  std::size_t want_removed = 0;
  for (const auto& c : cases) {
    // The name alone decides here: own and parent pids give a value although their files must
    // stay, and pid 0 gives none.
    EXPECT_EQ(os::temporary_writer(c.name).has_value(), c.ours) << c.name;
    want_removed += c.removed;
  }
  EXPECT_EQ(os::remove_stale_temporaries(t.dir), want_removed);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(t.dir / c.name)), c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(t.dir / (".d." + dead + ".1.tmp")));
  EXPECT_TRUE(fs::is_symlink(t.dir / (".l." + dead + ".2.tmp")));
  EXPECT_EQ(os::remove_stale_temporaries(t.dir / "absent"), 0u);
}

TEST(PendingFile, CreateTargetAtAnotherNameNeverReplaces) {
  TempTree t;
  const fs::path taken = t.file("a (2).jpg", "theirs");
  auto pending = os::PendingFile::create(t.dir / "a.jpg", Durability::cache, 0644);
  ASSERT_TRUE(pending);
  ASSERT_TRUE(os::write_all(pending->fd(), std::string_view("ours")));
  EXPECT_FALSE(pending->create_target(taken).value());
  EXPECT_TRUE(pending->create_target(t.dir / "a (3).jpg").value());
  EXPECT_EQ(slurp(taken), "theirs");
  EXPECT_EQ(slurp(t.dir / "a (3).jpg"), "ours");
  // a.jpg was only the name given at creation and is never made. `pending` is still alive here, so
  // the temporary's name must go with the successful create_target(), not with the destructor.
  EXPECT_EQ(names_in(t.dir), (std::vector<std::string>{"a (2).jpg", "a (3).jpg"}));
}

TEST(MappedFile, ACutFileFailsTheGuardedReadInsteadOfEndingTheProgram) {
  TempTree t;
  const std::string content(3 * 4096 + 100, 'q');
  const fs::path path = t.file("big.raw", content);
  os::File fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  auto m = os::MappedFile::map(fd.get());
  ASSERT_TRUE(m) << m.error().message();
  const auto count_q = [&](std::size_t& n) {
    return os::read_mapped(*m, [&] {
      for (std::uint8_t c : m->bytes()) n += c == 'q';
    });
  };
  std::size_t n = 0;
  ASSERT_TRUE(count_q(n));
  EXPECT_EQ(n, content.size());
  // Cut short under the mapping: the pages past the end are gone.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  // Touching a page past the end of the file raises SIGBUS, which would by default end the
  // process. The second round shows that one caught fault leaves the guard ready for the next.
  for (int again = 0; again < 2; ++again) {
    auto cut = count_q(n);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "Input/output error");
  }
  // mmap() refuses a length of zero, so an empty file has to be handled apart to succeed with no
  // bytes.
  auto empty = os::MappedFile::map(fd.get());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
}

TEST(File, ClosesOnceAndReportsTheSystemsText) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  os::File r(fds[0]);
  {
    os::File w(fds[1]);
    // The move must empty w, or both holders would close the same descriptor number.
    os::File moved(std::move(w));
    EXPECT_FALSE(w.is_open());
    ASSERT_TRUE(os::write_all(moved.get(), std::string_view("abc")));
    EXPECT_TRUE(moved.close());
    EXPECT_TRUE(moved.close());  // closing a closed holder succeeds
  }
  char buf[8];
  EXPECT_EQ(::read(r.get(), buf, sizeof buf), 3);
  // A write end left open anywhere would make this read block instead of returning 0.
  EXPECT_EQ(::read(r.get(), buf, sizeof buf), 0);  // the write end is closed

  os::File full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (full.is_open()) {
    auto w = os::write_all(full.get(), std::string_view("x"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().chain_text(), "No space left on device");
  }
  EXPECT_EQ(os::sys_error(ENOENT).chain_text(), "No such file or directory");
  EXPECT_EQ(os::sys_error(EACCES).chain_text(), "Permission denied");
}

}  // namespace
}  // namespace qx
