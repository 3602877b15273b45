// fuzz-libs: qx_xmp
// Any bytes through the APP1 embedding: no read outside the input, unchanged output for what
// cannot take a packet, and otherwise the new segment after the start-of-image marker.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "export/jpeg_xmp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sizes the packet (0xFF: one byte too long to embed); the rest is the file.
  const std::size_t packet_len = data[0] == 0xFF ? qx::kMaxEmbeddedPacket + 1 : data[0] * 3u;
  std::string packet = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta/>";
  packet.resize(packet_len, ' ');
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  const auto out = qx::embed_xmp_in_jpeg(in, packet);

  const bool takes_packet = in.size() > 3 && in[0] == 0xFF && in[1] == 0xD8 && packet.size() <= qx::kMaxEmbeddedPacket;
  if (!takes_packet) {
    if (!std::equal(out.begin(), out.end(), in.begin(), in.end())) std::abort();
    return 0;
  }
  const std::size_t seg = packet.size() + 33;
  if (out.size() > in.size() + seg || out.size() < 2 + seg) std::abort();
  if (out[0] != 0xFF || out[1] != 0xD8) std::abort();
  const std::string head = std::string("http://ns.adobe.com/xap/1.0/", 29) + packet;
  if (std::search(out.begin(), out.end(), head.begin(), head.end()) == out.end()) std::abort();
  return 0;
}
