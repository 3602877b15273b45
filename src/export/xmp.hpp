#pragma once
// XMP text for exported photos: camera-raw develop attributes and the packet.
// Pure functions of their inputs; safe on any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/jpeg_xmp.hpp"
#include "records/records.hpp"

namespace qx {

using XmpPair = std::pair<std::string, std::string>;

// The ordered camera-raw pairs of one edit: 14 fixed, 1 or 3 white balance, 0 or 7 crop.
// `raw` selects absolute white balance; `crop` allows the crop block; width and height are
// the photo's upright pixel size (0 while unmeasured: no crop block).
[[nodiscard]] std::vector<XmpPair> xmp_crs_pair_list(const Edit& edit, bool raw, bool crop,
                                                     std::uint32_t width, std::uint32_t height);
// format_xmp_attrs(xmp_crs_pair_list(...)): never empty.
[[nodiscard]] std::string xmp_crs_pairs(const Edit& edit, bool raw, bool crop, std::uint32_t width,
                                        std::uint32_t height);
// Each pair as "\n   name=\"value\"", concatenated. Values are XML-escaped; ours never need it.
[[nodiscard]] std::string format_xmp_attrs(std::span<const XmpPair> pairs);

// The whole packet: LF line ends, a final LF, no BOM, no padding. `settings` is attribute text
// from xmp_crs_pairs, or empty for none.
[[nodiscard]] std::string build_xmp_packet(const ExportMark& mark, std::string_view settings = {});

}  // namespace qx
