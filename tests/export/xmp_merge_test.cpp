// Our packet over a file's own: what other programs wrote stays, ours replaces theirs.
#include <gtest/gtest.h>

#include <string>

#include "export/xmp.hpp"
#include "export/xmp_merge.hpp"
#include "jpeg_bytes.hpp"

namespace {

using namespace qxtest;

// Rating 4, pick 1 and the green label, without develop settings; a test that needs crs attributes
// of ours builds its own packet.
const std::string kOurs = qx::build_xmp_packet({"id", 4, 1, "green"});

// A refused merge is recorded as a failure that shows the input, and an empty string stands in for
// the result. EXPECT is used because the ASSERT macros work only in functions that return void.
std::string merged(std::string_view theirs, const std::string& ours = kOurs) {
  auto m = qx::merge_xmp_packet(ours, theirs);
  EXPECT_TRUE(m) << theirs;
  return m.value_or("");
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The whole result for one description written as most editors write it.
TEST(MergeXmp, KeptDescriptionFollowsOursWithoutOurProperties) {
  // Kept apart because the same bytes go into the input and the expected text: a kept element must
  // come through with its indentation and line breaks untouched.
  const std::string creator =
      "   <dc:creator>\n"
      "    <rdf:Seq>\n"
      "     <rdf:li>Ana Souza</rdf:li>\n"
      "    </rdf:Seq>\n"
      "   </dc:creator>\n";
  // Rating and CreatorTool are attributes here while Label is a child element, so our properties
  // have to be found in both forms. The packet wrapper and the 200 spaces of padding belong to the
  // old packet and must not reach the result.
  const std::string theirs =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 5.6\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"uuid:1234\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "   xmp:Rating=\"2\"\n"
      "   xmp:CreatorTool=\"Camera 1.0\"\n"
      "   xmp:ModifyDate=\"2024-05-01T10:00:00\">\n" +
      creator +
      "   <xmp:Label>Red</xmp:Label>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      + std::string(200, ' ') + "\n<?xpacket end=\"w\"?>";
  const std::string at = " </rdf:RDF>\n";
  // The kept description goes in just before our closing rdf:RDF line, so our text is cut at that
  // point and continued after it. Its rdf:about turns from uuid:1234 into the empty value that
  // ours has. ModifyDate stays although it shares the xmp namespace with Rating: properties are
  // replaced by name, not by whole namespace.
  const std::string want = kOurs.substr(0, kOurs.find(at)) +
                           "  <rdf:Description rdf:about=\"\"\n"
                           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                           "   xmp:ModifyDate=\"2024-05-01T10:00:00\">\n" +
                           creator + "  </rdf:Description>\n" +
                           kOurs.substr(kOurs.find(at));
  EXPECT_EQ(merged(theirs), want);
  // Now want plays the file's packet. Its first description holds nothing but our properties and
  // has to vanish, and the second has to come out byte for byte, or the packet would grow with
  // each export.
  EXPECT_EQ(merged(want), want);  // a copy exported again keeps the same packet
}

TEST(MergeXmp, WhatIsKeptAndWhatIsReplaced) {
  const std::string head =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
  const std::string tail = "</rdf:RDF></x:xmpmeta>";
  // The strings in kept and gone are looked for only behind our own part of the result. The
  // default for ours lets a case leave it out unless it tests develop settings.
  struct Case {
    const char* what;
    std::string theirs;
    std::vector<std::string> kept, gone;
    std::string ours = kOurs;
  };
  const std::string crs = "xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'";
  const std::string settings = qx::build_xmp_packet({"id", 4, 1, "green"}, "\n   crs:Exposure2012=\"+0.50\"");
  // Names are matched by namespace address, not by prefix: xap:Rating is replaced because xap is
  // bound to the xmp address, while an unprefixed Rating in the dc namespace stays. Declarations
  // found on the elements around must be repeated on the kept description, since they do not hold
  // inside our rdf:RDF. The crs cases differ from the rest: their crs:Exposure2012 goes only if
  // our packet writes that property too, and crs:Sharpness stays either way.
  const Case cases[] = {
      {"one description per namespace, as exiftool writes; one left empty is dropped",
       head + "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
              "<dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>© Ana</rdf:li></rdf:Alt></dc:rights>"
              "</rdf:Description>"
              "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
              "<xmp:Rating>1</xmp:Rating></rdf:Description>"
              "<rdf:Description rdf:about='' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'"
              " photoshop:AuthorsPosition='Fotógrafa'/>" + tail,
       {"<dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>© Ana</rdf:li></rdf:Alt></dc:rights>",
        " photoshop:AuthorsPosition='Fotógrafa'/>"},
       {"<xmp:Rating>1</xmp:Rating>", "xmlns:xmp='"}},
      {"our namespaces under other prefixes, declared on the elements around",
       "<x:xmpmeta xmlns:x='adobe:ns:meta/' xmlns:xap='http://ns.adobe.com/xap/1.0/'"
       " xmlns:dm='http://ns.adobe.com/xmp/1.0/DynamicMedia/'>"
       "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:aux='http://ns.adobe.com/exif/1.0/aux/'>"
       "<rdf:Description rdf:about='' xap:Rating='3' dm:pick='-1' aux:Lens='EF24-70mm f/2.8L' xap:Label='Blue'>"
       "<xap:CreatorTool>Other</xap:CreatorTool></rdf:Description>" + tail,
       {" aux:Lens='EF24-70mm f/2.8L'", "\n    xmlns:xap='http://ns.adobe.com/xap/1.0/'",
        "\n    xmlns:aux='http://ns.adobe.com/exif/1.0/aux/'"},
       {"xap:Rating", "dm:pick", "xap:Label", "Other", "xmlns:x='"}},
      {"develop settings not included: theirs stay whole",
       head + "<rdf:Description " + crs + " crs:Exposure2012='-1.00' crs:Sharpness='40'/>" + tail,
       {" crs:Exposure2012='-1.00'", " crs:Sharpness='40'"}, {}},
      {"develop settings included: the ones we write replace theirs, the others stay",
       head + "<rdf:Description " + crs + " crs:Exposure2012='-1.00' crs:Sharpness='40'/>" + tail,
       {" crs:Sharpness='40'"}, {"crs:Exposure2012"}, settings},
      {"a property that declares its own namespace, comments and processing instructions",
       head + "<!-- made by hand --><rdf:Description rdf:about=''><?pi x?>"
              "<my:note xmlns:my='urn:example:my'>a &amp; b &#233;</my:note><!-- c --></rdf:Description>" + tail,
       {"<my:note xmlns:my='urn:example:my'>a &amp; b &#233;</my:note>", "<?pi x?>", "<!-- c -->"}, {"made by hand"}},
      {"a default namespace for properties",
       "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'"
       " xmlns='http://purl.org/dc/elements/1.1/'><rdf:Description><title>T</title><Rating>9</Rating>"
       "</rdf:Description>" + tail,
       {"<title>T</title>", "<Rating>9</Rating>", "\n    xmlns='http://purl.org/dc/elements/1.1/'"}, {}},
      {"no x:xmpmeta around rdf:RDF",
       "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description"
       " xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/jpeg'/></rdf:RDF>",
       {" dc:format='image/jpeg'/>"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string m = merged(c.theirs, c.ours);
    // Ours comes first and whole, apart from what is added before its end.
    const auto end = c.ours.find(" </rdf:RDF>");
    EXPECT_EQ(m.substr(0, end), c.ours.substr(0, end));
    EXPECT_TRUE(m.ends_with(c.ours.substr(end)));
    // Both searches start at end because our own part may hold the same names. With settings, for
    // instance, crs:Exposure2012 stands in our description, and searching the whole text would
    // report it as kept.
    for (const auto& k : c.kept) EXPECT_TRUE(has(m.substr(end), k)) << "lost: " << k << "\n" << m;
    for (const auto& g : c.gone) EXPECT_FALSE(has(m.substr(end), g)) << "kept: " << g << "\n" << m;
  }
}

TEST(MergeXmp, NothingOfTheirsLeftGivesOursAsItIs) {
  // Their label, pick and exposure all go. The label and pick go even though the new mark has no
  // color and a pick of 0 and so writes neither: an old label must not survive beside a mark that
  // has none.
  EXPECT_EQ(merged(qx::build_xmp_packet({"old", 1, -1, "red"}, "\n   crs:Exposure2012=\"+1.00\""),
                   qx::build_xmp_packet({"id", 2, 0, std::nullopt}, "\n   crs:Exposure2012=\"+0.50\"")),
            qx::build_xmp_packet({"id", 2, 0, std::nullopt}, "\n   crs:Exposure2012=\"+0.50\""));
  // A description without any property counts as nothing left, so no empty element is added to
  // ours.
  EXPECT_EQ(merged("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                   "<rdf:Description rdf:about=''/></rdf:RDF></x:xmpmeta>"),
            kOurs);
}

TEST(MergeXmp, PacketsThatCannotBeRead) {
  // Leaves out the x:xmpmeta wrapper, which the merge does not need, so each case built on it is
  // refused for its own defect and not for the missing wrapper.
  const std::string rdf = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
  const std::string dc = " xmlns:dc='http://purl.org/dc/elements/1.1/'";
  // Some of these are broken XML. Others are well formed and still refused: a document type, a
  // typed node and loose text in a description are not taken over or skipped, they make the whole
  // packet unreadable. The UTF-16 case passes its length of 6 because the text holds zero bytes;
  // without it the string would end after three.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"no rdf:RDF", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"},
      {"cut short", rdf + "<rdf:Description" + dc + "><dc:title>x</dc:ti"},
      {"tags that do not nest", rdf + "<rdf:Description" + dc + "><dc:title>x</rdf:Description></dc:title></rdf:RDF>"},
      {"an unbound prefix", rdf + "<rdf:Description><dc:title>x</dc:title></rdf:Description></rdf:RDF>"},
      {"an unbound prefix deep inside", rdf + "<rdf:Description" + dc + "><dc:t><q:x/></dc:t></rdf:Description></rdf:RDF>"},
      {"a document type with an entity",
       "<!DOCTYPE x [<!ENTITY e 'boom'>]>" + rdf + "<rdf:Description" + dc + " dc:t='&e;'/></rdf:RDF>"},
      {"an unknown reference", rdf + "<rdf:Description" + dc + "><dc:t>&nbsp;</dc:t></rdf:Description></rdf:RDF>"},
      {"an unquoted attribute", rdf + "<rdf:Description" + dc + " dc:t=x/></rdf:RDF>"},
      {"a typed node", rdf + "<dc:Thing" + dc + "/></rdf:RDF>"},
      {"text in a description", rdf + "<rdf:Description" + dc + ">loose</rdf:Description></rdf:RDF>"},
      {"UTF-16", std::string("\xFF\xFE<\0r\0", 6)},
  };
  // Refusal is all or nothing: the result is empty, never a partly merged packet, and the choice
  // of what to write instead is left to the caller.
  for (const auto& [what, theirs] : cases) EXPECT_FALSE(qx::merge_xmp_packet(kOurs, theirs)) << what;
  // Nor is a packet of ours that has no rdf:RDF merged into.
  EXPECT_FALSE(qx::merge_xmp_packet("<x:xmpmeta/>", rdf + "<rdf:Description" + dc + " dc:t='x'/></rdf:RDF>"));
}

// In the JPEG: the file's own packet is folded into the new segment, or gives way to ours.
TEST(MergeXmp, EmbeddedOverTheFilesOwnPacket) {
  const std::string theirs =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/jpeg'/></rdf:RDF></x:xmpmeta>";
  // Everything behind the metadata segments, which has to be copied unchanged.
  const Bytes body = cat({app2(), dqt(), kEoi});
  const Bytes in = cat({kSoi, app0_jfif(), app1_exif(), app1_xmp(theirs), body});
  // The new segment belongs where the old one stood, behind JFIF and Exif. The expected text comes
  // from merged itself, so this test is about segments and placement; the wording of a merge is
  // checked by the tests above.
  EXPECT_EQ(qx::embed_xmp_in_jpeg(in, kOurs), cat({kSoi, app0_jfif(), app1_exif(), app1_xmp(merged(theirs)), body}));
  // Only the first packet counts; later ones go as before.
  const Bytes two = cat({kSoi, app1_xmp(theirs), app1_xmp("<junk/>"), body});
  EXPECT_EQ(qx::embed_xmp_in_jpeg(two, kOurs), cat({kSoi, app1_xmp(merged(theirs)), body}));
  // A packet that cannot be read gives way to ours, as does a merge too long for one segment.
  const Bytes junk = cat({kSoi, app1_xmp("<junk/>"), app1_xmp(theirs), body});
  // The search does not go on to the second packet, although that one could be merged: its
  // dc:format is lost along with the junk.
  EXPECT_EQ(qx::embed_xmp_in_jpeg(junk, kOurs), cat({kSoi, app1_xmp(kOurs), body}));
  // The x's alone take up all the room that our packet leaves under kMaxEmbeddedPacket. The tags
  // and declarations around them then push the merged text over the limit, whatever the length of
  // ours.
  const std::string big = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description"
                          " xmlns:dc='http://purl.org/dc/elements/1.1/' dc:description='" +
                          std::string(qx::kMaxEmbeddedPacket - kOurs.size(), 'x') + "'/></rdf:RDF>";
  // Guards the setup: the input packet must itself fit a JPEG segment, whose length field has 16
  // bits, so that only the merged result is too long.
  ASSERT_LT(big.size(), 65535u - 33);
  EXPECT_EQ(qx::embed_xmp_in_jpeg(cat({kSoi, app1_xmp(big), body}), kOurs), cat({kSoi, app1_xmp(kOurs), body}));
}

}  // namespace
