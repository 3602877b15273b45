/*
 * Checks the Exif reader from raw bytes up to the values shown to users. Most tests build a small
 * TIFF block from field entries, parse it into an ExifBlock and then ask for single fields, a
 * summary or a capture time. Later tests wrap one sample block in different containers and read it
 * from memory and from disk, and the last one compares real camera files with known readings when
 * the shared fixtures are there. Bad input is expected to give an empty result or lose the bad
 * field, while the remaining fields stay usable.
 */
#include "analysis/exif.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "support/fixtures.hpp"

namespace qx {
namespace {

using namespace fixtures;
namespace tag = exif_tag;

// Parses a block built from IFD0 and Exif IFD entries. A failed parse is recorded but yields an
// empty block, because a fatal assertion can't be used in a function that returns a value; the
// calling test then goes on.
ExifBlock block_of(const std::vector<Entry>& ifd0, const std::vector<Entry>& exif = {}, Order order = Order::Little) {
  auto b = parse_exif_tiff(make_exif_tiff(order, ifd0, exif));
  EXPECT_TRUE(b.has_value());
  return b.value_or(ExifBlock{});
}

TEST(ExifReader, ReadsTypesInBothByteOrders) {
  for (Order order : {Order::Little, Order::Big}) {
    // The values are picked to expose wrong reading: 70000 doesn't fit in 16 bits, -1/3 needs
    // signed parts, and the raw text with explicit length 8 holds two NUL-terminated strings in
    // one field.
    const ExifBlock b = block_of({ascii(tag::Make, "Canon"), shorts(tag::Orientation, {6}), undefined(0x9000, "0231")},
                                 {rational(tag::FNumber, 28, 10), srational(0x9204, -1, 3), longs(tag::Iso, {70000}),
                                  ascii_raw(0x9010, std::string("one\0two\0", 8))},
                                 order);
    ASSERT_NE(b.find(tag::Make), nullptr);
    EXPECT_EQ(b.find(tag::Make)->texts, (std::vector<std::string>{"Canon"}));
    // Integer fields of different widths all arrive as 64-bit values. Lookups don't name a
    // directory: fields of IFD0 and of the Exif IFD are found through the same call.
    EXPECT_EQ(b.find(tag::Orientation)->ints, (std::vector<std::int64_t>{6}));
    EXPECT_EQ(b.find(0x9000)->bytes, "0231");
    EXPECT_EQ(b.find(tag::FNumber)->rationals.front(), (std::pair<std::int64_t, std::int64_t>{28, 10}));
    EXPECT_EQ(b.find(0x9204)->rationals.front(), (std::pair<std::int64_t, std::int64_t>{-1, 3}));
    EXPECT_EQ(b.find(tag::Iso)->ints, (std::vector<std::int64_t>{70000}));
    EXPECT_EQ(b.find(0x9010)->texts, (std::vector<std::string>{"one", "two"}));
  }
}

TEST(ExifReader, PrimaryImageOnlyNeverIfd1) {
  // The fourth argument fills IFD1, the directory of the thumbnail. If its orientation 8 leaked
  // into the block, the main image would be turned by mistake.
  const Bytes t = make_exif_tiff(Order::Little, {ascii(tag::Model, "Z5")}, {}, {ascii(tag::Make, "THUMB"), shorts(tag::Orientation, {8})});
  const auto b = parse_exif_tiff(t);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->find(tag::Make), nullptr);
  // 0 stands for no usable orientation.
  EXPECT_EQ(exif_orientation(*b), 0u);
}

TEST(ExifReader, RefusesBadHeadersAndSurvivesBadOffsets) {
  // Three headers of eight bytes: a wrong magic number, an unknown byte order, and a directory
  // offset of 200 that lies beyond the data.
  EXPECT_FALSE(parse_exif_tiff(Bytes{'I', 'I', 43, 0, 8, 0, 0, 0}));
  EXPECT_FALSE(parse_exif_tiff(Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}));
  EXPECT_FALSE(parse_exif_tiff(Bytes{'I', 'I', 42, 0, 200, 0, 0, 0}));  // IFD0 outside
  // A value whose offset points past the end is dropped; the other fields stay.
  Bytes t = make_exif_tiff(Order::Little, {ascii(tag::Make, "LongEnoughMake"), shorts(tag::Orientation, {3})});
  // Eight header bytes, two count bytes, then eight bytes into the first entry. Make comes first
  // as the lower tag, and its 15 bytes don't fit in the entry, so this field is an offset; the
  // patch makes its low byte 240, past the end.
  t[8 + 2 + 8] = 0xF0;  // Make's value offset
  const auto b = parse_exif_tiff(t);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->find(tag::Make), nullptr);
  EXPECT_EQ(exif_orientation(*b), 3u);
  // Oversized values are not read (a crafted file cannot keep the reader busy).
  const auto big = parse_exif_tiff(make_exif_tiff(Order::Little, {undefined(0x927C, std::string(1100000, 'x')), shorts(tag::Orientation, {4})}));
  ASSERT_TRUE(big);
  // The value lies wholly inside the block, so its size alone gets it dropped, and the field after
  // it is still read.
  EXPECT_EQ(big->find(0x927C), nullptr);
  EXPECT_EQ(exif_orientation(*big), 4u);
  // An Exif IFD pointing back at IFD0 is not read twice.
  Bytes loop = make_exif_tiff(Order::Little, {longs(tag::ExifIfd, {8}), shorts(tag::Orientation, {2})});
  const auto lb = parse_exif_tiff(loop);
  ASSERT_TRUE(lb);
  // The pointer and the orientation, once each; a second pass over the directory would add them
  // again.
  EXPECT_EQ(lb->fields.size(), 2u);
  // Prefixed payloads (WebP writers differ) read the same.
  Bytes prefixed = loop;
  // Offsets inside the block count from the TIFF header, not from this six-byte prefix, so the
  // parser has to skip it before resolving them.
  prefixed.insert(prefixed.begin(), {'E', 'x', 'i', 'f', 0, 0});
  EXPECT_EQ(parse_exif_tiff(prefixed), lb);
}

TEST(ExifReader, OrientationTypesAndRange) {
  struct Case {
    Entry e;
    unsigned want;
  };
  // Byte, short and long fields count if the value is 1 to 8. A rational 6/1 or the text "6" gives
  // 0 in spite of its value, and of several values the first one is used, so {5, 1} gives 5.
  const Case cases[] = {{shorts(tag::Orientation, {6}), 6}, {longs(tag::Orientation, {8}), 8},
                        {bytes_of(tag::Orientation, {3}), 3}, {shorts(tag::Orientation, {9}), 0},
                        {shorts(tag::Orientation, {0}), 0},  {rational(tag::Orientation, 6, 1), 0},
                        {ascii(tag::Orientation, "6"), 0},   {shorts(tag::Orientation, {5, 1}), 5}};
  for (const auto& c : cases) EXPECT_EQ(exif_orientation(block_of({c.e})), c.want) << c.e.type;
  // A field with no values at all must not be read at its first element.
  EXPECT_EQ(exif_orientation(block_of({shorts(tag::Orientation, {})})), 0u);
}

TEST(ExifValues, TextTrimmingAndJoining) {
  struct Case {
    Entry e;
    std::optional<std::string> want;
  };
  // Blanks are stripped outside the quotes and again inside them: the tab, the doubled quotes and
  // the inner spaces around x all go, leaving "x". A text with nothing left becomes no value
  // instead of an empty string. Several strings or numbers are joined with one space, and a
  // rational keeps its fraction unreduced.
  const Case cases[] = {
      {ascii(tag::Make, "  \"Canon\"  "), "Canon"},
      {ascii(tag::Make, "\t\"\" x \"\"\n"), "x"},
      {ascii(tag::Make, "\xC2\xA0" "Nikon\xE3\x80\x80"), "Nikon"},  // no-break and ideographic spaces
      {ascii_raw(tag::Make, std::string("a\0b\0", 4)), "a b"},
      {ascii(tag::Make, "   "), std::nullopt},
      {ascii(tag::Make, "\"\""), std::nullopt},
      {ascii(tag::Make, "caf\xE9"), "caf\xEF\xBF\xBD"},  // lossy UTF-8
      {shorts(tag::Make, {100, 200}), "100 200"},
      {rational(tag::Make, 28, 10), "28/10"},
  };
  for (const auto& c : cases) EXPECT_EQ(exif_value_string(block_of({c.e}), tag::Make), c.want);
  // An absent field and a blank one give the same result, so callers need one check.
  EXPECT_EQ(exif_value_string(block_of({}), tag::Make), std::nullopt);
}

TEST(ExifValues, CameraJoin) {
  using S = std::optional<std::string>;
  struct Case {
    S make, model, want;
  };
  // The make is left out when the model already starts with it, ignoring case, and the model keeps
  // its own spelling. "ABC CORP" is not a prefix of "ABC Z5", so both are kept although ABC then
  // appears twice.
  const Case cases[] = {{"ABC", "abc Z5", "abc Z5"},  {"ABC CORP", "ABC Z5", "ABC CORP ABC Z5"},
                        {"ABC", std::nullopt, "ABC"}, {std::nullopt, "Z5", "Z5"},
                        {std::nullopt, std::nullopt, std::nullopt},
                        {"ÉCLAIR", "éclair X", "éclair X"}};  // full Unicode lower-casing
  for (const auto& c : cases) EXPECT_EQ(camera_name(c.make, c.model), c.want) << c.make.value_or("-");
  ExifBlock b = block_of({ascii(tag::Make, " \"ABC\" ")});
  // Quotes and blanks are removed before the make and model are joined.
  EXPECT_EQ(summarize_exif(b).camera, "ABC");
}

TEST(ExifValues, ShutterText) {
  struct Case {
    double t;
    const char* want;
  };
  // From one second up, the text has one decimal, and 1.25 gives 1.2 because the tie goes to the
  // even digit. Below that it is a fraction: 1 / 0.3 = 3.33 gives 1/3. Zero divides to infinity,
  // which is held at the largest 32-bit value; negative and NaN times end at 0.
  const Case cases[] = {{1.0, "1.0s"},       {1.5, "1.5s"},          {2.5, "2.5s"},   {30.0, "30.0s"},
                        {1.25, "1.2s"},      {1.0 / 8000, "1/8000s"}, {1.0 / 250, "1/250s"}, {0.3, "1/3s"},
                        {0.0, "1/4294967295s"}, {-0.5, "1/0s"},      {std::nan(""), "1/0s"}};
  for (const auto& c : cases) EXPECT_EQ(shutter_text(c.t), c.want) << c.t;
  EXPECT_EQ(summarize_exif(block_of({}, {rational(tag::ExposureTime, 15, 10)})).shutter, "1.5s");
  EXPECT_EQ(summarize_exif(block_of({}, {rational(tag::ExposureTime, 0, 1)})).shutter, "1/4294967295s");
  EXPECT_EQ(summarize_exif(block_of({}, {srational(tag::ExposureTime, -1, 60)})).shutter, "1/0s");
  // A whole-number field is not accepted as an exposure time, even where the value would make
  // sense.
  EXPECT_EQ(summarize_exif(block_of({}, {shorts(tag::ExposureTime, {1})})).shutter, std::nullopt);
}

TEST(ExifValues, NumbersByType) {
  for (const Entry& iso : {shorts(tag::Iso, {100}), longs(tag::Iso, {100}), bytes_of(tag::Iso, {100})})
    EXPECT_EQ(summarize_exif(block_of({}, {iso})).iso, 100u) << iso.type;
  // The type decides, not the value: 100/1 equals 100 but is no ISO.
  EXPECT_EQ(summarize_exif(block_of({}, {rational(tag::Iso, 100, 1)})).iso, std::nullopt);
  const ExifInfo i = summarize_exif(block_of({}, {rational(tag::FNumber, 28, 10), rational(tag::FocalLength, 50, 0)}));
  EXPECT_EQ(i.aperture, 2.8f);
  ASSERT_TRUE(i.focal);
  // A zero denominator gives a present but non-finite number, so code that shows the focal length
  // has to handle that apart from a missing one.
  EXPECT_FALSE(std::isfinite(*i.focal));
  // The sign is kept; the summary doesn't filter out impossible apertures.
  EXPECT_EQ(summarize_exif(block_of({}, {srational(tag::FNumber, -28, 10)})).aperture, -2.8f);
  EXPECT_EQ(summarize_exif(block_of({}, {shorts(tag::FNumber, {4})})).aperture, std::nullopt);
  const ExifInfo none = summarize_exif(block_of({}));
  EXPECT_EQ(none, ExifInfo{});
  EXPECT_EQ(summarize_exif(block_of({ascii(tag::LensModel, "RF 50mm")})).lens, "RF 50mm");
}

TEST(CaptureTime, DateRulesAndFallback) {
  const auto at = [](std::vector<Entry> ifd0, std::vector<Entry> exif) { return capture_timestamp(block_of(ifd0, exif)); };
  // The sub-second text is read as the digits after a decimal point: "5" is 500 ms, not 5, and
  // "1234" is cut to 123 ms. Text that is no number adds nothing. The date itself is taken as UTC.
  EXPECT_EQ(at({}, {ascii(tag::DateTimeOriginal, "2024:05:10 12:34:56"), ascii(tag::SubSecTimeOriginal, "5")}),
            1715344496500);
  EXPECT_EQ(at({}, {ascii(tag::DateTimeOriginal, "2024:05:10 12:34:56"), ascii(tag::SubSecTimeOriginal, "1234")}),
            1715344496123);
  EXPECT_EQ(at({}, {ascii(tag::DateTimeOriginal, "2024:05:10 12:34:56"), ascii(tag::SubSecTimeOriginal, "abc")}),
            1715344496000);
  // DateTime only when the original is absent; sub-seconds added either way.
  EXPECT_EQ(at({ascii(tag::DateTime, "2024:05:10 12:34:56")}, {ascii(tag::SubSecTimeOriginal, "25")}), 1715344496250);
  // An original date of the wrong type still counts as present, so DateTime is not used and there
  // is no result. The blank date in the next check behaves the same way.
  EXPECT_EQ(at({ascii(tag::DateTime, "2024:05:10 12:34:56")}, {undefined(tag::DateTimeOriginal, "2024:05:10 12:34:56")}),
            std::nullopt);
  EXPECT_EQ(at({ascii(tag::DateTime, "2024:05:10 12:34:56")}, {ascii(tag::DateTimeOriginal, "    :  :     :  :  ")}),
            std::nullopt);
  EXPECT_EQ(at({}, {ascii_raw(tag::DateTimeOriginal, "")}), std::nullopt);
  EXPECT_EQ(at({}, {}), std::nullopt);
  // 30 February lands on 1 March; the fields are not range-checked.
  EXPECT_EQ(at({}, {ascii(tag::DateTimeOriginal, "2024:02:30 00:00:00")}), 1709251200000);
  // Day 0 of March is 29 February, one day before the base value, and hour 25 is added to it,
  // which lands on 1 March at 01:00.
  EXPECT_EQ(at({}, {ascii(tag::DateTimeOriginal, "2024:03:00 25:00:00")}), 1709251200000 - 86400000 + 25 * 3600000LL);
  // One second before the epoch, so times before 1970 come out negative instead of being refused.
  EXPECT_EQ(at({}, {ascii(tag::DateTimeOriginal, "1969:12:31 23:59:59")}), -1000);
  EXPECT_EQ(at({}, {ascii(tag::DateTimeOriginal, "0000:01:01 00:00:00")}), -62167219200000);
  // Text after the first 19 characters is ignored, so the zone offset doesn't shift the time.
  EXPECT_EQ(at({}, {ascii(tag::DateTimeOriginal, "2024:05:10 12:34:56+02:00 extra")}), 1715344496000);
}

TEST(CaptureTime, RefusedTexts) {
  // Digits and separators must stand at their fixed places. The signed year and the space-padded
  // second matter most here, since a lenient number parser would take both.
  for (const char* text : {"2024:05:10 12:34:5", "2024-05-10 12:34:56", "2024:05:10T12:34:56", "2024:05:1a 12:34:56",
                           "                   ", "+024:05:10 12:34:56", "2024:05:10 12:34: 6"})
    EXPECT_EQ(capture_timestamp(block_of({}, {ascii(tag::DateTimeOriginal, text)})), std::nullopt) << text;
}

TEST(CaptureTime, SubSecondsSaturate) {
  EXPECT_EQ(subsec_millis(std::nullopt), 0);
  // 0.9999 s is 999.9 ms, cut to 999 rather than rounded up to a full second.
  EXPECT_EQ(subsec_millis("9999"), 999);
  EXPECT_EQ(subsec_millis("999999999999999999999999"), 1000);  // 0.999... is 1.0 as a double
  // An exponent is understood as part of the number: this one is infinite as a double and is held
  // at the largest value, while the tiny one after it becomes 0.
  EXPECT_EQ(subsec_millis("5e400"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(subsec_millis("5e-400"), 0);
  EXPECT_EQ(subsec_millis("12 34"), 0);
  // A huge sub-second value must saturate the sum, not overflow it.
  const auto t = capture_timestamp(
      block_of({}, {ascii(tag::DateTimeOriginal, "2024:05:10 12:34:56"), ascii(tag::SubSecTimeOriginal, "5e30")}));
  // 0.5e30 seconds is far more milliseconds than 64 bits hold. The sub-second part is already at
  // the limit, and adding the date to it would overflow a signed integer.
  EXPECT_EQ(t, std::numeric_limits<std::int64_t>::max());
}

// ---- containers ---------------------------------------------------------------------------

Bytes sample_tiff() {
  // Make and orientation go in IFD0 and the ISO in the Exif IFD, so a reader that misses one of
  // the two directories can't pass.
  return make_exif_tiff(Order::Big, {ascii(tag::Make, "Canon"), shorts(tag::Orientation, {6})},
                        {shorts(tag::Iso, {400})});
}
void expect_sample(const std::optional<ExifBlock>& b, const char* what) {
  // A fatal assertion leaves this helper alone, so the caller goes on with its next container.
  ASSERT_TRUE(b) << what;
  EXPECT_EQ(exif_orientation(*b), 6u) << what;
  EXPECT_EQ(summarize_exif(*b).iso, 400u) << what;
  EXPECT_EQ(summarize_exif(*b).camera, "Canon") << what;
}

TEST(ExifContainers, EveryFormatFindsItsBlock) {
  JpegOptions jo;
  jo.exif = sample_tiff();
  const img::Image small = make_pattern(8, 8, Pattern::Grey128);
  const Bytes tiff = sample_tiff();
  Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), tiff.begin(), tiff.end());
  const Bytes jpeg = make_jpeg(16, 16, Pattern::Grey128, 90, jo);
  Bytes orf = sample_tiff();
  // Only the magic number changes; the directories behind it stay an ordinary big-endian TIFF.
  orf[2] = 'O', orf[3] = 'R';  // "MMOR"
  // The CR3 sample carries its fields in two separate TIFF blocks, one for the main fields and one
  // for the exposure fields. The second stores its ISO in its own first directory, and the reader
  // has to merge both into one result.
  const Bytes cmt1 = make_exif_tiff(Order::Little, {ascii(tag::Make, "Canon"), shorts(tag::Orientation, {6})});
  const Bytes cmt2 = make_exif_tiff(Order::Little, {shorts(tag::Iso, {400})});
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"jpeg", jpeg},
      {"tiff", sample_tiff()},
      {"orf", orf},
      {"png", make_png(small, sample_tiff())},
      {"webp", make_webp(small, sample_tiff())},
      {"webp prefixed", make_webp(small, prefixed)},
      {"cr2", make_tiff_raw({ascii(tag::Make, "Canon"), shorts(tag::Orientation, {6})}, {shorts(tag::Iso, {400})},
                            {make_jpeg(64, 48, Pattern::Red)}, true)},
      {"cr3", make_bmff_cr3_like(cmt1, cmt2, make_jpeg(32, 24, Pattern::Red), make_jpeg(64, 48, Pattern::Blue))},
      {"raf", make_raf_like(jpeg)},
  };
  for (const auto& c : cases) {
    expect_sample(read_exif_bytes(c.bytes), c.what);
    TempDir dir;
    // The neutral .bin name leaves the content as the sole clue to the format, and the file reader
    // must agree with the one working on bytes.
    expect_sample(read_exif_file(dir.file("f.bin", c.bytes)), c.what);
  }
}

TEST(ExifContainers, NoneForFilesWithoutABlock) {
  TempDir dir;
  EXPECT_FALSE(read_exif_file((dir.path / "missing.jpg").string()));
  EXPECT_FALSE(read_exif_file(dir.path.string()));  // a folder
  const std::string fifo = (dir.path / "pipe.tif").string();
  // A plain open for reading would wait until some process opened the other end of the pipe, which
  // nothing does here, and the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_exif_file(fifo));  // returns at once, never blocks
  EXPECT_FALSE(read_exif_file(dir.file("plain.jpg", make_jpeg(8, 8, Pattern::Black))));
  EXPECT_FALSE(read_exif_file(dir.file("text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'})));
  EXPECT_FALSE(read_exif_file(dir.file("empty.jpg", Bytes{})));
  Bytes cut = make_jpeg(16, 16, Pattern::Black, 90, [] {
    JpegOptions o;
    o.exif = sample_tiff();
    return o;
  }());
  cut.resize(30);  // inside the APP1 segment
  // The segment claims more bytes than are left, so no partial block may come back.
  EXPECT_FALSE(read_exif_file(dir.file("cut.jpg", cut)));
}

// The rows fill ExifInfo by position (camera, lens, ISO, aperture, shutter, focal length), so
// reordering its members would break the table. The capture time stands apart because another
// function computes it.
struct RealCase {
  const char* file;
  ExifInfo want;
  std::optional<std::int64_t> captured;
};

// Expected values: the raw tag values another EXIF tool reads from the same files, restricted
// to IFD0 and the Exif IFD, with our camera, shutter and millisecond rules applied by hand.
TEST(ExifRealFiles, MatchTheReferenceReadings) {
  const auto root = shared_fixtures();
  if (!root) GTEST_SKIP() << "shared camera fixtures absent";
  using std::nullopt;
  // An empty {} row with a time means that a date was found but none of the summary fields. Times
  // not ending in 000, such as the 920 ms of the CR3 file, come from the sub-second field.
  const RealCase cases[] = {
      {"photos/Canon_40D.jpg", {"Canon EOS 40D", nullopt, 100, 7.1f, "1/160s", 135.0f}, 1212162961000LL},
      {"photos/Fujifilm_FinePix_E500.jpg", {"FUJIFILM FinePix E500", nullopt, 100, 2.9f, "1/80s", 4.7f}, 1155806688000LL},
      {"photos/Kodak_CX7530.jpg", {"EASTMAN KODAK COMPANY KODAK CX7530 ZOOM DIGITAL CAMERA", nullopt, nullopt, 4.6f, "1/250s", 16.8f}, 1123926443000LL},
      {"photos/Konica_Minolta_DiMAGE_Z3.jpg", {"KONICA MINOLTA DiMAGE Z3", nullopt, 200, 2.8f, "1/40s", 5.859375f}, 1110467448000LL},
      {"photos/Nikon_D70.jpg", {"NIKON CORPORATION NIKON D70", nullopt, 200, 9.0f, "1/200s", 100.0f}, 1205574721000LL},
      {"photos/Olympus_C8080WZ.jpg", {"OLYMPUS CORPORATION C8080WZ", nullopt, 50, 2.8f, "1/160s", 15.8f}, 1161531869000LL},
      {"photos/Panasonic_DMC-FZ30.jpg", {"Panasonic DMC-FZ30", nullopt, 100, 3.2f, "1/30s", 14.1f}, 1216208000000LL},
      {"photos/Pentax_K10D.jpg", {"PENTAX Corporation PENTAX K10D", nullopt, 200, 11.0f, "1/180s", 90.0f}, 1209919644000LL},
      {"photos/Ricoh_Caplio_RR330.jpg", {"Caplio RR330", nullopt, 100, 2.88f, "1/33s", nullopt}, 1093981978000LL},
      {"photos/Sony_HDR-HC3.jpg", {"SONY HDR-HC3", nullopt, nullopt, 4.0f, "1/60s", 5.1f}, 1181882552000LL},
      {"photos/corrupted.jpg", {"OLYMPUS IMAGING CORP. u1020,S1020", nullopt, 80, 3.5f, "1/250s", 6.6f}, 1441710137000LL},
      {"photos/invalid-image00971.jpg", {}, nullopt},
      {"photos/invalid-image01088.jpg", {}, nullopt},
      {"photos/orientation-landscape_6.jpg", {}, nullopt},
      {"photos/tests-30-type_error.jpg", {}, 1373217659000LL},
      {"photos/tests-33-type_error.jpg", {"Canon PowerShot G9", nullopt, 80, 5.0f, "1/1250s", 7.4f}, 1211743886000LL},
      {"photos/tests-35-empty.jpg", {"CASIO COMPUTER CO.,LTD EX-Z750", nullopt, nullopt, 4.0f, "1/250s", 7.9f}, 1121797529000LL},
      {"photos/tests-36-memory_error.jpg", {"CASIO COMPUTER CO.,LTD. EX-M2", nullopt, nullopt, 3.2f, "1/40s", 7.5f}, 1019349033000LL},
      {"photos/tests-67-0_length_string.jpg", {"samsung SM-G930F", nullopt, nullopt, nullopt, nullopt, nullopt}, 1473674731000LL},
      {"photos/tests-87_OSError.jpg", {"NIKON CORPORATION NIKON D70s", "18.0-70.0 mm f/3.5-4.5", 1000, 29.0f, "1/60s", 60.0f}, 1134571187000LL},
      {"photos/tiff-Arbitro.tiff", {}, nullopt},
      {"photos/tiff-DudleyLeavittUtah.tiff", {}, 1253927512000LL},
      {"photos/xmp-BlueSquare.jpg", {}, 1126105791000LL},
      {"photos/xmp-no_exif.jpg", {}, 1411383395000LL},
      {"raw/Canon-R6-pruned.CR3", {"Canon EOS R6", "RF70-200mm F2.8 L IS USM", 100, 25.0f, "1/4s", 200.0f}, 1620822081920LL},
      {"raw/sample.arw", {"SONY DSLR-A330", nullopt, 100, 4.5f, "1/160s", 100.0f}, 1258119205000LL},
      {"raw/sample.cr2", {"Canon PowerShot S90", nullopt, 80, 5.6f, "1/125s", 8.557f}, 1314196864000LL},
      {"raw/sample.dng", {"Canon PowerShot SD450", nullopt, 100, 2.8f, "1/17s", 5.8f}, 1238441118000LL},
      {"raw/sample.nef", {"NIKON CORPORATION NIKON D1", nullopt, nullopt, 7.6f, "1/250s", 20.0f}, 974638910240LL},
  };
  for (const auto& c : cases) {
    const auto b = read_exif_file((*root / c.file).string());
    // A file without a block is compared as an empty summary, so the {} rows accept both a missing
    // block and one without useful fields.
    const ExifInfo got = b ? summarize_exif(*b) : ExifInfo{};
    EXPECT_EQ(got, c.want) << c.file;
    EXPECT_EQ(b ? capture_timestamp(*b) : std::nullopt, c.captured) << c.file;
  }
}

}  // namespace
}  // namespace qx
