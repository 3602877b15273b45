// fuzz-libs: qx_xmp
// Any bytes as a file's own XMP packet under ours: no read outside the input; a merge keeps our
// packet whole around what it adds, and merging again changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "export/xmp.hpp"
#include "export/xmp_merge.hpp"

namespace {

const std::string kOurs = qx::build_xmp_packet({"id", 4, 1, std::nullopt}, "\n   crs:Exposure2012=\"+0.50\"");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string theirs(reinterpret_cast<const char*>(data), size);
  const auto merged = qx::merge_xmp_packet(kOurs, theirs);
  if (!merged) return 0;
  const std::size_t end = kOurs.find(" </rdf:RDF>");
  if (merged->compare(0, end, kOurs, 0, end) != 0) std::abort();
  if (!std::string_view(*merged).ends_with(std::string_view(kOurs).substr(end))) std::abort();
  const auto again = qx::merge_xmp_packet(kOurs, *merged);
  if (!again || *again != *merged) std::abort();
  return 0;
}
