// Prefaulted room: every page of a large reserve is mapped before the buffer is filled.
#include "os/memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx {
namespace {

// How many whole pages of [from, to) are not resident.
std::size_t missing_pages(const void* from, const void* to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  if (last <= first) return 0;
  std::vector<unsigned char> in((last - first) / page);
  if (::mincore(reinterpret_cast<void*>(first), last - first, in.data()) != 0) return in.size();
  std::size_t n = 0;
  for (unsigned char c : in) n += (c & 1) ? 0 : 1;
  return n;
}

TEST(Prefault, MapsEveryPageOfALargeRoomAndKeepsTheContent) {
  // Sizes that end inside a 2 MiB page and past several, so the last partial step is checked.
  for (const std::size_t n : {std::size_t{1} << 20, (std::size_t{5} << 20) + 12345, std::size_t{37} << 20}) {
    SCOPED_TRACE(n);
    std::string s = "kept";
    os::reserve_prefaulted(s, n);
    ASSERT_GE(s.capacity(), n);
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(missing_pages(s.data() + s.size(), s.data() + s.capacity()), 0u);
  }
}

}  // namespace
}  // namespace qx
