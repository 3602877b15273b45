/*
 * Checks where qx::embed_xmp_in_jpeg places an XMP packet among the header segments of a JPEG, and
 * which inputs it must hand back unchanged. Inputs and expected outputs are put together from the
 * same segment builders and compared as whole byte strings, so a lost, moved or doubled segment
 * fails a case. The tests go through embed, which falls back to kPacket, and the segment they
 * expect is app1_xmp of that same packet.
 */
#include <gtest/gtest.h>

#include <string>

#include "export/xmp.hpp"
#include "jpeg_bytes.hpp"

namespace {

using namespace qxtest;

const std::string kPacket = qx::build_xmp_packet({"id", 4, -1, "red"});

Bytes embed(const Bytes& in, const std::string& packet = kPacket) { return qx::embed_xmp_in_jpeg(in, packet); }

TEST(EmbedXmp, SegmentFormAndPlace) {
  const Bytes seg = app1_xmp(kPacket);
  // 33 is 2 marker bytes, 2 length bytes and the 29-byte header. The length field leaves out the
  // marker, hence 31 below.
  ASSERT_EQ(seg.size(), kPacket.size() + 33);
  // The length field counts itself, the 29-byte header and the packet.
  EXPECT_EQ((seg[2] << 8 | seg[3]), static_cast<int>(kPacket.size() + 31));

  // DQT is the first marker that is neither an application segment nor a comment, so the walk ends
  // where body starts.
  const Bytes body = cat({dqt(), kEoi});
  struct Case {
    const char* what;
    Bytes in, out;
  };
  // Together the cases fix one rule: old packets met on the walk go, and the new one lands after
  // JFIF, EXIF, other APP1 segments and comments, but before APP2 and later application segments.
  // The explicit 38 is needed because the string holds a zero byte, at which a plain C string
  // would end.
  const std::vector<Case> cases = {
      {"old packet replaced between EXIF and ICC",
       cat({kSoi, app0_jfif(), app1_exif(), app1_xmp("<old/>"), app2(), body}),
       cat({kSoi, app0_jfif(), app1_exif(), seg, app2(), body})},
      {"SOI then DQT", cat({kSoi, body}), cat({kSoi, seg, body})},
      {"every old packet of the header dropped",
       cat({kSoi, app1_xmp("<a/>"), app0_jfif(), app2(), app1_xmp("<b/>"), body}),
       cat({kSoi, app0_jfif(), seg, app2(), body})},
      {"later application segments follow the packet", cat({kSoi, app0_jfif(), segment(0xED, bytes_of("Photoshop 3.0")), body}),
       cat({kSoi, app0_jfif(), seg, segment(0xED, bytes_of("Photoshop 3.0")), body})},
      {"other APP1 namespaces kept",
       cat({kSoi, segment(0xE1, bytes_of(std::string("http://ns.adobe.com/xmp/extension/\0abc", 38))), body}),
       cat({kSoi, segment(0xE1, bytes_of(std::string("http://ns.adobe.com/xmp/extension/\0abc", 38))), seg, body})},
      {"header without its zero byte is no packet",
       cat({kSoi, segment(0xE1, bytes_of("http://ns.adobe.com/xap/1.0/x<old/>")), body}),
       cat({kSoi, segment(0xE1, bytes_of("http://ns.adobe.com/xap/1.0/x<old/>")), seg, body})},
      {"bare header is an empty packet", cat({kSoi, app1_xmp(""), body}), cat({kSoi, seg, body})},
      {"nothing after the first non-application marker is examined",
       cat({kSoi, dqt(), app1_xmp("<old/>"), kEoi}), cat({kSoi, seg, dqt(), app1_xmp("<old/>"), kEoi})},
      {"a comment before the old packet is walked past, not a second packet left",
       cat({kSoi, segment(0xFE, bytes_of("NIKON")), app1_xmp("<old/>"), app2(), body}),
       cat({kSoi, segment(0xFE, bytes_of("NIKON")), seg, app2(), body})},
      {"a comment after the application segments is kept in its place",
       cat({kSoi, app0_jfif(), app1_exif(), segment(0xFE, bytes_of("note")), body}),
       cat({kSoi, app0_jfif(), app1_exif(), segment(0xFE, bytes_of("note")), seg, body})},
      {"bytes that are no marker stop the walk", cat({kSoi, app0_jfif(), bytes_of("garbage")}),
       cat({kSoi, app0_jfif(), seg, bytes_of("garbage")})},
  };
  for (const Case& c : cases) EXPECT_EQ(embed(c.in), c.out) << c.what;
}

TEST(EmbedXmp, EmbeddingAgainReplacesOurOwnPacket) {
  const Bytes in = cat({kSoi, app0_jfif(), app1_exif(), app2(), dqt(), kEoi});
  const std::string other = qx::build_xmp_packet({"id", 1, 1, std::nullopt});
  // The first packet has other marks and another length, so equality shows that it was removed
  // whole, not overwritten in place or joined by a second one.
  EXPECT_EQ(embed(embed(in, other)), embed(in));
}

TEST(EmbedXmp, InputsLeftUnchanged) {
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  const Bytes jpeg = cat({kSoi, app0_jfif(), dqt(), kEoi});
  EXPECT_EQ(embed({}), Bytes{});
  EXPECT_EQ(embed({0xFF, 0xD8, 0xFF}), (Bytes{0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(embed(png), png);
  // The length field is 16 bits wide and counts 31 bytes besides the packet, so the limit is 65535
  // - 31 = 65504. One byte more cannot be expressed, and the image comes back without a packet.
  EXPECT_EQ(embed(jpeg, std::string(qx::kMaxEmbeddedPacket + 1, ' ')), jpeg);

  // The largest packet still fits: its length field is 0xFFFF.
  const Bytes big = embed(jpeg, std::string(qx::kMaxEmbeddedPacket, ' '));
  ASSERT_EQ(big.size(), jpeg.size() + qx::kMaxEmbeddedPacket + 33);
  // Skips SOI, the JFIF segment and the APP1 marker to reach the high length byte.
  EXPECT_EQ(big[2 + app0_jfif().size() + 2], 0xFF);
  EXPECT_EQ(big[2 + app0_jfif().size() + 3], 0xFF);
}

TEST(EmbedXmp, MalformedHeadersNeverReadPastTheInput) {
  const Bytes seg = app1_xmp(kPacket);
  // A segment whose length would not move the walk forward: the packet goes in before it.
  for (std::uint8_t len : {0, 1}) {
    // A length counts its own two bytes, so 0 and 1 are impossible values.
    const Bytes bad = {0xFF, 0xE0, 0x00, len, 'J', 'F'};
    EXPECT_EQ(embed(cat({kSoi, bad, dqt()})), cat({kSoi, seg, bad, dqt()})) << int(len);
    EXPECT_EQ(embed(cat({kSoi, app0_jfif(), bad})), cat({kSoi, app0_jfif(), seg, bad})) << int(len);
  }
  // A length past the end: the segment is cut there and the packet follows it.
  const Bytes cut = {0xFF, 0xE0, 0x10, 0x00, 'J', 'F', 'I', 'F'};
  // The field claims 0x1000 = 4096 bytes, but only 6 follow the marker.
  EXPECT_EQ(embed(cat({kSoi, cut})), cat({kSoi, cut, seg}));
  // An XMP segment cut inside its header is no packet; cut after it, it still is one.
  const Bytes xmp = app1_xmp("<old/>");
  // Marker and length take 4 bytes, then 20 of the 29 header bytes remain.
  const Bytes head_cut(xmp.begin(), xmp.begin() + 4 + 20);
  EXPECT_EQ(embed(cat({kSoi, head_cut})), cat({kSoi, head_cut, seg}));
  // Here the header is complete and two packet bytes follow, so the segment counts as an old
  // packet and is dropped.
  const Bytes body_cut(xmp.begin(), xmp.begin() + 4 + 29 + 2);
  EXPECT_EQ(embed(cat({kSoi, body_cut})), cat({kSoi, seg}));
  // Fewer than four bytes left after SOI.
  EXPECT_EQ(embed({0xFF, 0xD8, 0xFF, 0xE0, 0x00}), cat({kSoi, seg, {0xFF, 0xE0, 0x00}}));
}

}  // namespace
