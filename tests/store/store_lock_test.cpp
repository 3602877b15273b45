// The store lock reaches across processes that share one data folder.
#include "store/store_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "temp_tree.hpp"

namespace qx {
namespace {

using testing::TempTree;

const std::string kId = "e71fa2190541574b";

TEST(StoreLock, TwoHoldersOnOneFolderExcludeEachOther) {
  TempTree t;
  const Store s = *open_store(t.dir / "root", t.dir / "cache");
  // Two locks stand for two processes: each has its own open lock file.
  StoreLock a(s), b(s);
  a.lock();
  EXPECT_TRUE(std::filesystem::exists(s.root / "albums" / ".lock"));
  EXPECT_FALSE(b.try_lock());
  a.unlock();
  ASSERT_TRUE(b.try_lock());
  EXPECT_FALSE(a.try_lock());
  b.unlock();
  EXPECT_TRUE(a.try_lock());
  a.unlock();
  // The lock file is no album document.
  EXPECT_TRUE(read_album_summaries(s).value().empty());
}

// Each process sets one mark per step (load, change, save under the lock), on its own half
// of the photos; at the end every mark is in the document.
TEST(StoreLock, TwoProcessesLoseNoMark) {
  TempTree t;
  const Store s = *open_store(t.dir / "root", t.dir / "cache");
  constexpr int kPerProcess = 60;
  Album album;
  album.summary.id = kId;
  album.summary.name = album.summary.path = "shoot";
  for (int i = 0; i < 2 * kPerProcess; ++i) {
    Photo p;
    p.id = p.name = p.relPath = p.path = "p" + std::to_string(i);
    p.ext = "jpg";
    album.photos.push_back(std::move(p));
  }
  ASSERT_TRUE(save_album(s, album));

  pid_t children[2];
  for (int half = 0; half < 2; ++half) {
    children[half] = ::fork();
    ASSERT_GE(children[half], 0);
    if (children[half] == 0) {
      const Store mine = s;
      StoreLock lock(mine);
      for (int i = half * kPerProcess; i < (half + 1) * kPerProcess; ++i) {
        std::lock_guard g(lock);
        auto a = load_album(mine, kId);
        if (!a) ::_exit(2);
        a->photos[std::size_t(i)].user.rating = 3;
        if (!save_album(mine, *a)) ::_exit(3);
      }
      ::_exit(0);
    }
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto back = load_album(s, kId);
  ASSERT_TRUE(back);
  int lost = 0;
  for (const Photo& p : back->photos) lost += p.user.rating != std::uint8_t(3);
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace qx
