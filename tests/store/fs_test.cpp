// Whole-file reads into a reused buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <cstdint>
#include <iterator>

#include "store/fs.hpp"
#include "temp_tree.hpp"

namespace qx {
namespace {

using testing::TempTree;

// Every position its own byte, so a piece in the wrong place shows.
std::string bytes(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  for (auto& c : s) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  return s;
}

TEST(ReadFile, OneBufferServesFilesOfEverySize) {
  TempTree t;
  // Large first, so that later reads land in room left over from it; sizes around the
  // 64 KiB of one read call and above the size where the pages are mapped ahead.
  const std::size_t sizes[] = {3 * 1024 * 1024 + 7, 0, 1, 65536, 65537, 5 * 1024 * 1024};
  std::string buf;
  unsigned seed = 1;
  for (std::size_t n : sizes) {
    const std::string want = bytes(n, seed++);
    const auto file = t.file("f" + std::to_string(n), want);
    ASSERT_EQ(fsx::read_file_into(file, buf), 0) << n;
    EXPECT_EQ(buf.size(), n);
    EXPECT_TRUE(buf == want) << n;
    auto whole = fsx::read_file(file);
    ASSERT_TRUE(whole) << n;
    EXPECT_TRUE(*whole == want) << n;
  }
}

TEST(ReadFile, SizeUnknownBeforehandAndErrors) {
  TempTree t;
  // A file of the kernel's reports size 0: the buffer grows as the bytes come.
  std::string want;
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    want.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(want.empty());
  std::string buf = "left over";
  EXPECT_EQ(fsx::read_file_into("/proc/self/cmdline", buf), 0);
  EXPECT_TRUE(buf == want);

  EXPECT_EQ(fsx::read_file_into(t.dir / "missing", buf), ENOENT);
  EXPECT_EQ(fsx::read_file_into(t.dir, buf), EISDIR);
  EXPECT_EQ(fsx::read_file(t.dir / "missing").error(), ENOENT);
  // A FIFO is refused at once, with no writer to wait for; so is a device.
  const auto pipe = t.dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(fsx::read_file_into(pipe, buf), EINVAL);
  EXPECT_EQ(fsx::read_file("/dev/zero").error(), EINVAL);
}

}  // namespace
}  // namespace qx
