// fuzz-libs: qx_analysis
// Property: the EXIF reader and the value rules take any bytes without a crash or a bad read.
#include <cstdint>

#include "analysis/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const auto& block : {qx::read_exif_bytes(bytes), qx::parse_exif_tiff(bytes)}) {
    if (!block) continue;
    (void)qx::summarize_exif(*block);
    (void)qx::capture_timestamp(*block);
    (void)qx::exif_orientation(*block);
    for (const auto& f : block->fields) (void)qx::exif_value_string(*block, f.tag);
  }
  return 0;
}
