#pragma once
// Float lists are most of an album document. Reading one notes, list by list, whether its text
// is exactly what the compact writer would make of it, so that writing the same album again can
// copy those texts instead of formatting every float anew.
#include <cstddef>
#include <string_view>
#include <vector>

namespace qx {

struct ListText {
  const float* data = nullptr;  // the list as read: its storage, which identifies it
  std::size_t size = 0;
  std::string_view text;        // its text in the document; empty when it must be written anew
};
// Every non-empty float list of one reading, in the order read.
using ListTexts = std::vector<ListText>;

}  // namespace qx
