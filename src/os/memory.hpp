#pragma once
// Large buffers that are filled right after they are made (album documents, decoded images).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::os {

// Reserves room for at least n bytes in s and, for a large reserve, has the kernel map all its
// pages in one call (huge pages where it offers them). Fresh pages taken one 4 KiB fault at a
// time cost ~12 µs each on a virtual machine: ~100 ms for a 32 MB document, more than reading
// it. Pages already in use are left as they are; the content of s is kept. Room that s already
// has is taken as mapped (it was reserved here before) and is not asked for again.
void reserve_prefaulted(std::string& s, std::size_t n);
// Has the kernel map the whole pages of [from, to) in one call, huge pages where it can: the
// free room of a large buffer just reserved.
void prefault(const void* from, const void* to);
// Asks for huge pages over the whole 2 MiB pages of [from, to) without mapping anything.
void hint_huge_pages(const void* from, const void* to);
// Room for n elements for a large buffer whose final size is only guessed (an encoded image):
// nothing is mapped ahead, but its pages come 2 MiB per fault as it fills.
template <class T>
void reserve_huge(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  if (v.capacity() * sizeof(T) >= (std::size_t{1} << 20)) hint_huge_pages(v.data() + v.size(), v.data() + v.capacity());
}
// The same as for text, for a vector (an image's pixels, an album's photos).
template <class T>
void reserve_prefaulted(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  if (v.capacity() * sizeof(T) >= (std::size_t{1} << 20)) prefault(v.data() + v.size(), v.data() + v.capacity());
}

}  // namespace qx::os
