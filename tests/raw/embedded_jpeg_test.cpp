/*
 * Builds byte buffers in memory and checks which byte range largest_embedded_jpeg picks out of
 * them. The streams come from the fixture generators and are joined with filler bytes, so an
 * expected offset is the sum of the lengths placed before the stream. Damaged or unsupported
 * variants are made by patching, padding or cutting a good stream, mostly at an offset given by
 * find_marker. Together the cases pin down the size threshold, the choice among several streams
 * and which streams are passed over.
 */
#include "raw/embedded_jpeg.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fixtures.hpp"

namespace qx::raw {
namespace {

using fixtures::Bytes;
using fixtures::Pattern;

std::optional<ByteRange> scan(const Bytes& b) { return largest_embedded_jpeg(b); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The default filler is not 0xFF, so no marker can begin inside it.
Bytes junk(std::size_t n, std::uint8_t v = 0x42) { return Bytes(n, v); }

// A baseline stream of exactly n bytes.
Bytes stream_of(std::size_t n, Pattern p = Pattern::Quadrants) {
  // The exact size matters: expected ranges and the tests at the size threshold are computed from
  // n.
  fixtures::JpegOptions o;
  o.pad_to_bytes = n;
  return fixtures::make_jpeg(64, 48, p, 90, o);
}

// Gives the offset of the first FF/code pair, or b.size() when there is none, which is why callers
// compare the result with the size. It matches raw bytes without walking segments.
std::size_t find_marker(const Bytes& b, std::uint8_t code) {
  for (std::size_t i = 0; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == code) return i;
  return b.size();
}

TEST(EmbeddedJpeg, NothingInShortOrPlainBuffers) {
  EXPECT_FALSE(scan({}));
  EXPECT_FALSE(scan({0xFF, 0xD8, 0xFF}));
  EXPECT_FALSE(scan(junk(100000)));
  // Longer than the 32768 bytes that are enough for a real stream, so it is the lack of a start
  // marker that rules this buffer out, not its length.
  Bytes ff(70000, 0xFF);
  EXPECT_FALSE(scan(ff));
}

TEST(EmbeddedJpeg, FindsTheStreamAmongSensorBytes) {
  const Bytes preview = stream_of(40000);
  const Bytes file = concat({junk(1234), preview, junk(5000)});
  EXPECT_EQ(scan(file), (ByteRange{1234, 40000}));
  // The whole buffer as one stream (a JPEG renamed as a RAW).
  EXPECT_EQ(scan(preview), (ByteRange{0, 40000}));
}

TEST(EmbeddedJpeg, BelowTheMinimumNothingCounts) {
  // The two streams add up to 50000 bytes, but each is measured alone and both are too short.
  const Bytes file = concat({junk(10), stream_of(20000), junk(10), stream_of(30000), junk(10)});
  EXPECT_FALSE(scan(file));
  EXPECT_EQ(scan(concat({junk(3), stream_of(32768)})), (ByteRange{3, 32768}));
  EXPECT_FALSE(scan(concat({junk(3), stream_of(32767)})));
}

TEST(EmbeddedJpeg, LongestWinsAndTheEarlierOfEqualOnes) {
  const Bytes red = stream_of(50000, Pattern::Red), blue = stream_of(50000, Pattern::Blue);
  const Bytes file = concat({junk(7), red, junk(9), blue});
  EXPECT_EQ(scan(file), (ByteRange{7, 50000}));
  const Bytes longer = stream_of(50001, Pattern::Blue);
  EXPECT_EQ(scan(concat({junk(7), red, junk(9), longer})), (ByteRange{7 + 50000 + 9, 50001}));
}

// An outer stream whose APP15 segment holds a complete inner stream.
Bytes outer_with_inner(const Bytes& inner) {
  Bytes outer = stream_of(40000, Pattern::Noise);
  // The segment length counts its own two bytes but not the marker. An inner stream of 33000 bytes
  // gives 33002, written high byte first as 80 EA; the field's 16 bits limit the inner stream to
  // 65533 bytes.
  Bytes app = {0xFF, 0xEF, std::uint8_t((inner.size() + 2) >> 8), std::uint8_t((inner.size() + 2) & 0xFF)};
  app.insert(app.end(), inner.begin(), inner.end());
  // Goes in right after the two-byte start marker, so the inner stream begins at 2 + 4 = 6 within
  // the outer one.
  outer.insert(outer.begin() + 2, app.begin(), app.end());
  return outer;
}

TEST(EmbeddedJpeg, CutStreamIsAbandonedAndANestedOneFound) {
  const Bytes inner = stream_of(33000, Pattern::Blue);
  Bytes outer = outer_with_inner(inner);
  // Complete: the outer stream is the preview, the nested one is never seen.
  EXPECT_EQ(scan(concat({junk(5), outer})), (ByteRange{5, outer.size()}));
  outer.resize(outer.size() - 2);  // cut before the end marker
  EXPECT_EQ(scan(concat({junk(5), outer})), (ByteRange{5 + 6, inner.size()}));
}

TEST(EmbeddedJpeg, WalksRestartMarkersStuffingAndFillBytes) {
  fixtures::JpegOptions o;
  o.restart_interval = 1;
  Bytes s = fixtures::make_jpeg(256, 256, Pattern::Noise, 95, o);
  ASSERT_LT(find_marker(s, 0xD0), s.size()) << "fixture has no restart marker";
  ASSERT_LT(find_marker(s, 0x00), s.size()) << "fixture has no stuffed byte";
  // FF FF fill before the first DQT and before the end marker.
  s.insert(s.begin() + long(find_marker(s, 0xDB)), {0xFF, 0xFF});
  s.insert(s.end() - 2, {0xFF, 0xFF, 0xFF});
  // A stream under the minimum would be refused whatever its markers, and the test would then say
  // nothing about the walk.
  ASSERT_GE(s.size(), kMinPreviewBytes);
  EXPECT_EQ(scan(concat({junk(11), s, junk(11)})), (ByteRange{11, s.size()}));
}

TEST(EmbeddedJpeg, OnlyEightBitHuffmanFramesAreCandidates) {
  const Bytes base = stream_of(40000);
  // From the marker's offset, +1 is the frame code, +2 and +3 are the segment length and +4 is the
  // sample precision. Only those two bytes are patched, so the frame header alone decides each
  // case.
  const std::size_t sof = find_marker(base, 0xC0);
  ASSERT_LT(sof, base.size());
  struct Case {
    std::uint8_t code, precision;
    bool chosen;
  };
  const Case cases[] = {{0xC0, 8, true},   {0xC1, 8, true},  {0xC2, 8, true},  {0xC3, 8, false},
                        {0xC9, 8, false},  {0xCB, 8, false}, {0xC1, 12, false}, {0xC0, 16, false}};
  for (const auto& c : cases) {
    Bytes s = base;
    s[sof + 1] = c.code;
    s[sof + 4] = c.precision;
    const auto r = scan(concat({junk(2), s}));
    EXPECT_EQ(r.has_value(), c.chosen) << std::hex << int(c.code) << " precision " << std::dec << int(c.precision);
  }
}

TEST(EmbeddedJpeg, LosslessSensorDataLargerThanThePreviewIsSkipped) {
  const Bytes preview = stream_of(40000);
  const Bytes lossless = fixtures::make_lossless_stream(200000);
  const Bytes file = concat({junk(16), preview, junk(100), lossless, junk(16)});
  EXPECT_EQ(scan(file), (ByteRange{16, 40000}));
  EXPECT_FALSE(scan(lossless));
  // A preview inside the skipped lossless stream's span is not seen (it resumes after its end).
  EXPECT_EQ(scan(concat({lossless, preview})), (ByteRange{lossless.size(), 40000}));
}

TEST(EmbeddedJpeg, MalformedSegmentsAbandonTheWalk) {
  Bytes s = stream_of(40000);
  Bytes bad_len = s;
  const std::size_t dqt = find_marker(bad_len, 0xDB);
  // The length field includes its own two bytes, so 2 is the smallest value that lets the walk
  // move forward.
  bad_len[dqt + 2] = 0, bad_len[dqt + 3] = 1;  // length below 2
  EXPECT_FALSE(scan(bad_len));
  Bytes no_marker = s;
  no_marker[dqt] = 0x00;  // the walk expects FF at a segment boundary
  EXPECT_FALSE(scan(no_marker));
  // Keeps 100 bytes from the scan marker on, which leaves the stream without its end marker.
  Bytes tail_cut(s.begin(), s.begin() + long(find_marker(s, 0xDA) + 100));
  EXPECT_FALSE(scan(tail_cut));
}

}  // namespace
}  // namespace qx::raw
