// The page's packed album form: read back as the page reads it, it gives the numbers of the
// document's JSON text, list for list, whether a list was packed or left in the text.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "records/album_pack.hpp"
#include "records/json.hpp"
#include "records/numfmt.hpp"

namespace qx {
namespace {

// Little-endian, built from the highest byte down: 01 02 00 00 gives 513. The cast to unsigned
// char keeps bytes from 0x80 up from being sign-extended over the rest.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
std::uint16_t u16_at(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The counts hold one entry per slot, two for each face: descriptor, then landmarks. A zero means
// that nothing was packed and the list in the text stands.
struct Unpacked {
  Value album;
  std::vector<std::uint16_t> counts;
};

// The page's reader (ui/src/native/album-form.ts): the text, then each counted slot's list
// rebuilt as value / 10^4, in photo, face and slot order.
Unpacked unpack(const std::string& packed) {
  EXPECT_EQ(packed.substr(0, 4), kPackedAlbumMagic);
  // The header is 16 bytes: the magic, then three 32-bit numbers at 4, 8 and 12. Later offsets are
  // relative to the body after it.
  const std::uint32_t text_len = u32_at(packed, 4);
  const std::uint32_t slots = u32_at(packed, 8);
  const std::uint32_t values = u32_at(packed, 12);
  const std::string body = packed.substr(16);
  // After the text come two bytes per slot, then two per value. The values are split into two
  // runs, all low bytes first and then all high bytes, so value i is found at low + i and high +
  // i.
  EXPECT_EQ(body.size(), text_len + 2 * slots + 2 * values);
  auto parsed = parse_value(std::string_view(body).substr(0, text_len));
  EXPECT_TRUE(parsed) << parsed.error().message();
  Unpacked u{parsed ? *parsed : Value{}, {}};
  for (std::uint32_t i = 0; i < slots; ++i) u.counts.push_back(u16_at(body, text_len + 2 * i));
  const std::size_t low = text_len + 2 * slots;
  const std::size_t high = low + values;
  std::size_t next = 0;
  std::size_t slot = 0;
  auto* photos = std::get_if<ValueArray>(&std::get<ValueObject>(u.album.v)["photos"].v);
  for (auto& photo : *photos) {
    auto* faces = std::get_if<ValueArray>(&std::get<ValueObject>(photo.v)["faces"].v);
    // A photo whose faces are not an array uses up no slots, so the slot counter must not move
    // here.
    if (!faces) continue;
    for (auto& face : *faces) {
      for (const char* key : {"descriptor", "landmarks"}) {
        // The checked access throws if the document has more lists than the header has slots.
        const std::uint16_t n = u.counts.at(slot++);
        if (n == 0) continue;
        ValueArray list;
        for (std::uint16_t k = 0; k < n; ++k, ++next) {
          // The cast to 16 bits restores the sign: low 8C and high FE join to 65164, which becomes
          // -372 and then -0.0372.
          const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(body[low + next]) |
                                                   (static_cast<unsigned char>(body[high + next]) << 8));
          // Both operands are exact as doubles and the division is correctly rounded, so the
          // result is the very double that the decimal text parses to. Multiplying by 1e-4 could
          // miss it by a last bit.
          list.emplace_back(v / 1e4);
        }
        std::get<ValueObject>(face.v)[key] = Value(std::move(list));
      }
    }
  }
  // Both counters must end exactly at the header's totals; otherwise a list was skipped or the
  // lists were read out of step.
  EXPECT_EQ(slot, slots);
  EXPECT_EQ(next, values) << "values left over";
  return u;
}

// Equal as the page sees them: every number a 64-bit float.
double as_double(const Value& v) {
  // A number from the text may be held as an integer while a rebuilt one is a double, so they are
  // compared by value and not by kind.
  if (auto* u = std::get_if<std::uint64_t>(&v.v)) return static_cast<double>(*u);
  if (auto* i = std::get_if<std::int64_t>(&v.v)) return static_cast<double>(*i);
  return std::get<double>(v.v);
}
// The path in where grows with each level, so a failure names the exact member, such as
// album.photos[1].faces[0].
void expect_same(const Value& a, const Value& b, const std::string& where) {
  if (a.is_number() && b.is_number()) {
    EXPECT_EQ(as_double(a), as_double(b)) << where;
  } else if (a.is_array() && b.is_array()) {
    ASSERT_EQ(a.as_array()->size(), b.as_array()->size()) << where;
    for (std::size_t i = 0; i < a.as_array()->size(); ++i)
      expect_same((*a.as_array())[i], (*b.as_array())[i], where + "[" + std::to_string(i) + "]");
  } else if (a.is_object() && b.is_object()) {
    // Equal sizes together with each key of a being found in b mean that the key sets are the
    // same.
    ASSERT_EQ(a.as_object()->size(), b.as_object()->size()) << where;
    for (const auto& [k, v] : *a.as_object()) {
      const Value* w = b.find(k);
      ASSERT_NE(w, nullptr) << where << "." << k;
      expect_same(v, *w, where + "." + k);
    }
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

Face face_with(std::vector<float> descriptor, std::vector<float> landmarks = {}) {
  Face f;
  f.x = 0.1f, f.y = 0.2f, f.w = 0.3f, f.h = 0.4f, f.score = 0.9f, f.leftEar = 0.25f, f.rightEar = 0.27f, f.sharpness = 80.5f;
  f.descriptor = std::move(descriptor);
  f.landmarks = std::move(landmarks);
  return f;
}

// Each value is the float nearest to k / 10^4, between -3.2767 and 3.2767, so a list made here can
// be packed whole. Different seeds keep the lists apart.
std::vector<float> four_decimals(int n, int seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> k(-32767, 32767);
  std::vector<float> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<float>(k(rng) / 1e4));
  return out;
}

TEST(album_pack, ReadsBackAsTheDocumentTextListForList) {
  Album album;
  album.summary.id = "a1";
  album.summary.name = "Álbum";
  Photo plain;
  plain.id = "p0";  // no faces at all: no slots
  Photo mixed;
  mixed.id = "p1";
  auto off = four_decimals(128, 1);
  off[5] = 0.12345f;  // five decimals: the list stays in the text
  auto big = four_decimals(128, 2);
  // 3.5 would have to be stored as 35000, above the limit of 32767.
  big[0] = 3.5f;      // beyond the 16-bit range
  auto neg_zero = four_decimals(128, 3);
  // Minus zero has no 16-bit integer form. It compares equal to 0.0 in expect_same, so the zero
  // count checked below is what shows that this list stayed in the text.
  neg_zero[9] = -0.0f;
  auto not_finite = four_decimals(128, 4);
  not_finite[1] = std::numeric_limits<float>::quiet_NaN();  // written as null in the text
  mixed.faces = std::vector<Face>{face_with(four_decimals(128, 5), four_decimals(136, 6)), face_with(off),
                                   face_with(big), face_with(neg_zero), face_with(not_finite), face_with({}, {})};
  Photo empty_faces;
  empty_faces.id = "p2";
  empty_faces.faces = std::vector<Face>{};
  album.photos = {plain, mixed, empty_faces};

  const std::string text = write_album_json(album);
  auto packed = write_album_packed(album);
  ASSERT_TRUE(packed);
  const Unpacked u = unpack(*packed);
  // Six faces give twelve slots, and the photos without faces add none. Only the first face has
  // its lists packed; for the others the descriptor stays in the text and the landmarks are empty,
  // and both cases count as 0.
  EXPECT_EQ(u.counts, (std::vector<std::uint16_t>{128, 136, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto doc = parse_value(text);
  ASSERT_TRUE(doc) << doc.error().message();
  expect_same(u.album, *doc, "album");
  // The packed form is the smaller one: the two packed lists no longer travel as digits.
  EXPECT_LT(packed->size() + 1000, text.size());
}

TEST(album_pack, PackedNumbersAreTheShortestDigitsOfTheirFloats) {
  // Every 16-bit value: the float it stands for is packed, and value / 10^4 is the number its
  // JSON digits parse to.
  std::vector<float> list;
  // 65535 values, with -32768 left out.
  for (int k = -32767; k <= 32767; ++k) list.push_back(static_cast<float>(k / 1e4));
  Album album;
  Photo p;
  p.faces = std::vector<Face>{};
  // Chunks of 128 make 512 faces; the last one takes the remaining 127 values, hence the std::min.
  for (std::size_t at = 0; at < list.size(); at += 128) {
    std::vector<float> chunk(list.begin() + at, list.begin() + std::min(list.size(), at + 128));
    p.faces->push_back(face_with(std::move(chunk)));
  }
  album.photos = {p};
  auto packed = write_album_packed(album);
  ASSERT_TRUE(packed);
  const Unpacked u = unpack(*packed);
  // Steps by two to visit the descriptor slots only, as the landmarks of these faces are empty and
  // count 0.
  for (std::size_t s = 0; s < u.counts.size(); s += 2) EXPECT_GT(u.counts[s], 0) << "face " << s / 2;
  const auto& faces = *u.album.find("photos")->as_array()->at(0).find("faces")->as_array();
  std::size_t i = 0;
  for (const auto& f : faces) {
    for (const auto& v : *f.find("descriptor")->as_array()) {
      // The index runs on across faces, which works because the chunks were cut from the list in
      // order.
      const std::string digits = f32_text(list[i++]);
      double parsed = 0;
      // Parsed as a double, as the page does with JSON numbers, and not as the float it came from.
      std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
      ASSERT_EQ(as_double(v), parsed) << digits;
    }
  }
  EXPECT_EQ(i, list.size());
}

TEST(album_pack, FloatsWithMoreDigitsStayInTheText) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> any(-1.f, 1.f);
  Album album;
  Photo p;
  p.faces = std::vector<Face>{};
  for (int n = 0; n < 50; ++n) {
    std::vector<float> d(128);
    // A single value that needs more than four decimals keeps its whole list out of the packed
    // part, and among 128 random floats there is practically always one. The fixed seed makes the
    // run repeatable.
    for (auto& v : d) v = any(rng);
    p.faces->push_back(face_with(std::move(d)));
  }
  album.photos = {p};
  auto packed = write_album_packed(album);
  ASSERT_TRUE(packed);
  const Unpacked u = unpack(*packed);
  for (const auto c : u.counts) EXPECT_EQ(c, 0);
  expect_same(u.album, *parse_value(write_album_json(album)), "album");
}

}  // namespace
}  // namespace qx
