#include "export/jpeg_xmp.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "export/xmp_merge.hpp"

namespace qx {

namespace {

void put_u16be(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> embed_xmp_in_jpeg(std::span<const std::uint8_t> in, std::string_view ours) {
  if (in.size() <= 3 || in[0] != 0xFF || in[1] != 0xD8 || ours.size() > kMaxEmbeddedPacket)
    return {in.begin(), in.end()};

  const std::size_t header = kXmpNamespace.size() + 1;
  auto is_xmp_payload = [&](std::size_t from, std::size_t end) {
    return end - from >= header && std::memcmp(in.data() + from, kXmpNamespace.data(), kXmpNamespace.size()) == 0 &&
           in[from + kXmpNamespace.size()] == 0;
  };
  // The application and comment segments at the head of the stream, each as (marker, start,
  // end); the offset where they stop. Cameras write a comment before the XMP packet (Nikon's
  // "ASCII" COM), and stopping there would leave the old packet beside ours, two ratings in one
  // file.
  auto header_segment = [&](std::size_t pos) {
    return in[pos] == 0xFF && ((in[pos + 1] >= 0xE0 && in[pos + 1] <= 0xEF) || in[pos + 1] == 0xFE);
  };
  auto for_each_segment = [&](auto&& fn) {
    std::size_t pos = 2;
    while (in.size() - pos >= 4 && header_segment(pos)) {
      const std::size_t length = (std::size_t{in[pos + 2]} << 8) | in[pos + 3];
      // A length below 2 would not move the walk forward: stop and keep the rest as it is.
      if (length < 2) break;
      const std::size_t end = std::min(in.size(), pos + 2 + length);
      fn(in[pos + 1], pos, end);
      pos = end;
    }
    return pos;
  };

  // The file's own packet keeps what other programs wrote in it; one we cannot read gives way.
  std::optional<std::string> merged;
  for_each_segment([&](std::uint8_t marker, std::size_t pos, std::size_t end) {
    if (merged || marker != 0xE1 || !is_xmp_payload(pos + 4, end)) return;
    const auto* payload = reinterpret_cast<const char*>(in.data() + pos + 4 + header);
    merged = merge_xmp_packet(ours, std::string_view(payload, end - pos - 4 - header));
    if (!merged) merged = std::string(ours);
  });
  const std::string_view packet = merged && merged->size() <= kMaxEmbeddedPacket ? std::string_view(*merged) : ours;

  std::vector<std::uint8_t> out;
  out.reserve(in.size() + packet.size() + 4 + header);
  out.insert(out.end(), in.begin(), in.begin() + 2);
  bool inserted = false;
  auto insert_packet = [&] {
    out.push_back(0xFF);
    out.push_back(0xE1);
    put_u16be(out, packet.size() + 2 + header);
    out.insert(out.end(), kXmpNamespace.begin(), kXmpNamespace.end());
    out.push_back(0);
    out.insert(out.end(), packet.begin(), packet.end());
    inserted = true;
  };
  const std::size_t pos = for_each_segment([&](std::uint8_t marker, std::size_t from, std::size_t end) {
    if (marker == 0xE1 && is_xmp_payload(from + 4, end)) return;
    if (marker >= 0xE2 && marker <= 0xEF && !inserted) insert_packet();
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from), in.begin() + static_cast<std::ptrdiff_t>(end));
  });
  if (!inserted) insert_packet();
  out.insert(out.end(), in.begin() + pos, in.end());
  return out;
}

}  // namespace qx
