#pragma once
// An XMP packet as the APP1 segment of JPEG bytes. Needs no records, so the fuzz build
// (clang 14, which cannot build the records' std::variant and std::expected) takes it alone.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qx {

// Namespace name of the XMP basic schema; followed by one zero byte it heads an APP1 packet.
inline constexpr std::string_view kXmpNamespace = "http://ns.adobe.com/xap/1.0/";
// Largest packet that fits one APP1 segment (length field + 29-byte header + packet <= 65535).
inline constexpr std::size_t kMaxEmbeddedPacket = 65504;

// The JPEG bytes with the packet as an APP1 segment after APP0/APP1 and before APP2..APP15,
// earlier XMP segments of the header dropped. What the first of them held beyond our own
// properties is carried into the new packet (merge_xmp_packet); one that cannot be read, or a
// merge too long for one segment, gives way to the packet alone. Anything that is no JPEG
// stream, or a packet too long for one segment, comes back unchanged. Never reads outside `jpeg`.
[[nodiscard]] std::vector<std::uint8_t> embed_xmp_in_jpeg(std::span<const std::uint8_t> jpeg,
                                                          std::string_view packet);

}  // namespace qx
