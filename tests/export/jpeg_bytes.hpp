#pragma once
// Small JPEG headers made segment by segment for the embedding tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qxtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// FF marker, big-endian length (payload + 2), payload.
inline Bytes segment(std::uint8_t marker, const Bytes& payload) {
  const std::size_t len = payload.size() + 2;
  Bytes out = {0xFF, marker, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline const Bytes kSoi = {0xFF, 0xD8};
inline const Bytes kEoi = {0xFF, 0xD9};

inline Bytes app0_jfif() {
  return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
}

// APP1 "Exif" with a little-endian TIFF block holding IFD0 Make and Model.
inline Bytes app1_exif(std::string_view make = "Quillcam", std::string_view model = "QX-1") {
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::uint32_t data_at = 8 + 2 + 2 * 12 + 4;
  auto u16 = [&](std::uint32_t v) {
    tiff.push_back(v & 0xFF);
    tiff.push_back((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const std::string make_z = std::string(make) + '\0';
  const std::string model_z = std::string(model) + '\0';
  u16(2);
  u16(0x010F), u16(2), u32(static_cast<std::uint32_t>(make_z.size())), u32(data_at);
  u16(0x0110), u16(2), u32(static_cast<std::uint32_t>(model_z.size())),
      u32(data_at + static_cast<std::uint32_t>(make_z.size()));
  u32(0);
  tiff.insert(tiff.end(), make_z.begin(), make_z.end());
  tiff.insert(tiff.end(), model_z.begin(), model_z.end());
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return segment(0xE1, payload);
}

// APP1 carrying an XMP packet under the standard header.
inline Bytes app1_xmp(std::string_view packet) {
  std::string payload("http://ns.adobe.com/xap/1.0/", 29);  // with its zero byte
  payload += packet;
  return segment(0xE1, bytes_of(payload));
}

// An APP2 segment; its payload is not an ICC profile, which peers would try to read.
inline Bytes app2() { return segment(0xE2, bytes_of("QX APP2 test payload")); }

inline Bytes dqt() {
  Bytes payload(65, 1);
  payload[0] = 0;  // 8-bit table 0
  return segment(0xDB, payload);
}

}  // namespace qxtest
