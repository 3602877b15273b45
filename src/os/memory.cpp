#include "os/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace qx::os {
namespace {

constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

}  // namespace

void prefault(const void* from, const void* to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(from);
  const auto end = reinterpret_cast<std::uintptr_t>(to);
  // Only whole pages inside the buffer's own room: the neighbours belong to the allocator.
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1), last = end & ~(page - 1);
  if (last <= first) return;
  // Both are hints: an older kernel or one without huge pages refuses them, and the pages then
  // come one fault at a time as before.
  hint_huge_pages(from, to);
  // One 2 MiB page a call: each call holds the process's memory map for reading, and a mapping
  // asked meanwhile by another thread (WebKit's message thread among them) waits for all of it,
  // and so does every thread that needs the map after that one; 37 MB in one call held it ~50 ms.
  for (std::uintptr_t at = first; at < last;) {
    const std::uintptr_t next = std::min(last, (at + kHuge) & ~(kHuge - 1));
    (void)::madvise(reinterpret_cast<void*>(at), next - at, MADV_POPULATE_WRITE);
    at = next;
  }
}

void hint_huge_pages(const void* from, const void* to) {
  const auto begin = reinterpret_cast<std::uintptr_t>(from), end = reinterpret_cast<std::uintptr_t>(to);
  const std::uintptr_t hfirst = (begin + kHuge - 1) & ~(kHuge - 1), hlast = end & ~(kHuge - 1);
  if (hlast > hfirst) (void)::madvise(reinterpret_cast<void*>(hfirst), hlast - hfirst, MADV_HUGEPAGE);
}

void reserve_prefaulted(std::string& s, std::size_t n) {
  // A reused buffer's room was mapped when it was reserved. Asking again would take the
  // process's memory map for writing (MADV_HUGEPAGE) each time, which holds up every fault and
  // mapping of every other thread, the window's included.
  if (n <= s.capacity()) return;
  s.reserve(n);
  if (s.capacity() < kLarge) return;
  prefault(s.data() + s.size(), s.data() + s.capacity());
}

}  // namespace qx::os
