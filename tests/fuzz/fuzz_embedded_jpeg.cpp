// fuzz-libs: qx_raw
// Property: never reads outside the buffer, and a result is a complete stream inside it.
#include <cstdint>
#include <cstdlib>

#include "raw/embedded_jpeg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto r = qx::raw::largest_embedded_jpeg(std::span<const std::uint8_t>(data, size));
  if (r) {
    if (r->length < qx::raw::kMinPreviewBytes || r->offset > size || r->length > size - r->offset) std::abort();
    const std::uint8_t* s = data + r->offset;
    if (s[0] != 0xFF || s[1] != 0xD8 || s[r->length - 2] != 0xFF || s[r->length - 1] != 0xD9) std::abort();
  }
  return 0;
}
