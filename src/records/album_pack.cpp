#include "album_pack.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "json.hpp"

namespace qx {

namespace {

constexpr double kScale = 1e4;
constexpr double kMaxScaled = 32767;
constexpr std::size_t kMaxSlot = 0xffff;

// Appends the list as scaled integers and returns true, or leaves `out` as it was.
// Every number must come back as the float itself: value / 10^4 read as a float is the float,
// so its shortest digits, which the JSON text writes, are those of value / 10^4.
bool pack_list(const std::vector<float>& list, std::vector<std::int16_t>& out) {
  if (list.empty() || list.size() > kMaxSlot) return false;
  const std::size_t start = out.size();
  for (const float v : list) {
    const double k = std::nearbyint(static_cast<double>(v) * kScale);
    const bool exact = std::isfinite(v) && !(v == 0 && std::signbit(v)) && std::fabs(k) <= kMaxScaled &&
                       static_cast<float>(k / kScale) == v;
    if (!exact) {
      out.resize(start);
      return false;
    }
    out.push_back(static_cast<std::int16_t>(k));
  }
  return true;
}

void put_u32(std::string& out, std::size_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

Result<std::string> write_album_packed(Album album) {
  std::vector<std::uint16_t> counts;
  std::vector<std::int16_t> values;
  for (auto& photo : album.photos) {
    if (!photo.faces) continue;
    for (auto& face : *photo.faces) {
      for (auto* list : {&face.descriptor, &face.landmarks}) {
        const std::size_t before = values.size();
        const bool packed = pack_list(*list, values);
        counts.push_back(packed ? static_cast<std::uint16_t>(values.size() - before) : 0);
        if (packed) list->clear();
      }
    }
  }
  std::string text;
  write_album_json(album, text);

  std::string count_bytes;
  count_bytes.reserve(2 * counts.size());
  for (const auto c : counts) {
    count_bytes += static_cast<char>(c & 0xff);
    count_bytes += static_cast<char>(c >> 8);
  }
  std::string low(values.size(), '\0');
  std::string high(values.size(), '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto u = static_cast<std::uint16_t>(values[i]);
    low[i] = static_cast<char>(u & 0xff);
    high[i] = static_cast<char>(u >> 8);
  }

  std::string out;
  out.reserve(16 + text.size() + count_bytes.size() + 2 * values.size());
  out += kPackedAlbumMagic;
  put_u32(out, text.size());
  put_u32(out, counts.size());
  put_u32(out, values.size());
  out += text;
  out += count_bytes;
  out += low;
  out += high;
  return out;
}

}  // namespace qx
