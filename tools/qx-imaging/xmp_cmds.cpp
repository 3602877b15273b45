// xmp: prints the packet for a mark and optional develop settings.
// embed-xmp: writes a JPEG copy with that packet embedded.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "export/xmp.hpp"

namespace {

// Both commands print this list as their usage, embed-xmp after its two file names, so a flag
// added to parse_request has to be added here as well.
constexpr const char* kFlags =
    "[--rating N] [--pick N] [--color NAME] [--develop] [--raw] [--crop] [--width N] [--height N] "
    "[--exposure X] [--contrast X] [--highlights X] [--shadows X] [--whites X] [--blacks X] [--temp X] "
    "[--tint X] [--vibrance X] [--saturation X] [--clarity X] [--vignette X] [--angle X] [--aspect X] "
    "[--grayscale]";

struct PacketRequest {
  qx::ExportMark mark;
  bool develop = false;  // any develop flag given
  // These two and the sizes below reach the packet only through xmp_crs_pairs, which packet_for
  // calls only when develop is set; given alone they change nothing in the output.
  bool raw = false, crop = false;
  std::uint32_t width = 0, height = 0;
  qx::Edit edit;
};

// Parses into a long long first and then checks Int's own limits, so one template serves fields of
// different widths and signs. For a 32-bit width, 4294967295 passes, while 4294967296 and -1 are
// refused and out keeps its old value.
template <class Int>
bool parse_int(const std::string& s, Int& out) {
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer has to reach the end of the text, so 3x is refused; an empty string fails through
  // ec.
  if (ec != std::errc{} || p != s.data() + s.size()) return false;
  if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) return false;
  out = static_cast<Int>(v);
  return true;
}

// from_chars writes straight into out, so for 1.5x this returns false although out already holds
// 1.5. The caller has to drop the request on false, as parse_request does by returning an error.
bool parse_float(const std::string& s, float& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size();
}

// Reads the flags from `a` starting at `from`; the error text names the bad flag.
std::optional<std::string> parse_request(const qxcli::Args& a, std::size_t from, PacketRequest& r) {
  // The pointers aim into the caller's r, so a parsed number lands in the request directly.
  // --aspect is not in the table because it goes through a local float in its own branch below.
  const std::pair<const char*, float*> floats[] = {
      {"--exposure", &r.edit.exposure}, {"--contrast", &r.edit.contrast}, {"--highlights", &r.edit.highlights},
      {"--shadows", &r.edit.shadows},   {"--whites", &r.edit.whites},     {"--blacks", &r.edit.blacks},
      {"--temp", &r.edit.temp},         {"--tint", &r.edit.tint},         {"--vibrance", &r.edit.vibrance},
      {"--saturation", &r.edit.saturation}, {"--clarity", &r.edit.clarity}, {"--vignette", &r.edit.vignette},
      {"--angle", &r.edit.angle}};
  for (std::size_t i = from; i < a.size(); ++i) {
    const std::string& flag = a[i];
    if (flag == "--develop") { r.develop = true; continue; }
    if (flag == "--raw") { r.raw = true; continue; }
    if (flag == "--crop") { r.crop = true; continue; }
    if (flag == "--grayscale") { r.edit.grayscale = r.develop = true; continue; }
    // The switches without a value are done by now, so an unrecognised flag in last place is
    // reported as missing its value, not as unknown.
    if (i + 1 >= a.size()) return "missing value after " + flag;
    const std::string& v = a[++i];
    bool ok = false;
    if (flag == "--rating") ok = parse_int(v, r.mark.rating);
    else if (flag == "--pick") ok = parse_int(v, r.mark.pick);
    else if (flag == "--color") { r.mark.color = v; ok = true; }
    else if (flag == "--width") ok = parse_int(v, r.width);
    else if (flag == "--height") ok = parse_int(v, r.height);
    else if (flag == "--aspect") { float f = 0; ok = parse_float(v, f); r.edit.aspect = f; r.develop = true; }
    else {
      bool known = false;
      for (auto [name, field] : floats) {
        if (flag != name) continue;
        known = true;
        ok = parse_float(v, *field);
        r.develop = true;
      }
      if (!known) return "unknown flag " + flag;
    }
    if (!ok) return "bad value for " + flag + ": " + v;
  }
  return std::nullopt;
}

std::string packet_for(const PacketRequest& r) {
  // Without develop the settings text stays empty and the packet is built from the mark alone.
  const std::string settings =
      r.develop ? qx::xmp_crs_pairs(r.edit, r.raw, r.crop, r.width, r.height) : std::string();
  return qx::build_xmp_packet(r.mark, settings);
}

qxcli::Register xmp_cmd("xmp", kFlags, [](const qxcli::Args& a) {
  PacketRequest r;
  if (auto err = parse_request(a, 0, r)) return qxcli::fail("xmp: " + *err);
  return qxcli::ok(packet_for(r), false);
});

qxcli::Register embed_cmd("embed-xmp", (std::string("IN.jpg OUT.jpg ") + kFlags).c_str(), [](const qxcli::Args& a) {
  if (a.size() < 2) return qxcli::fail("usage: embed-xmp IN.jpg OUT.jpg [flags]");
  PacketRequest r;
  if (auto err = parse_request(a, 2, r)) return qxcli::fail("embed-xmp: " + *err);
  std::ifstream in(a[0], std::ios::binary);
  if (!in) return qxcli::fail("embed-xmp: cannot read " + a[0]);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return qxcli::fail("embed-xmp: cannot read " + a[0]);
  const auto out = qx::embed_xmp_in_jpeg(bytes, packet_for(r));
  // The output is opened, and so truncated, only after the input is read whole and the packet
  // embedded; IN and OUT may therefore name the same file.
  std::ofstream os(a[1], std::ios::binary | std::ios::trunc);
  os.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // Closing flushes the stream's buffer, so a write error that shows up only then is still seen by
  // the test below.
  os.close();
  if (!os) return qxcli::fail("embed-xmp: cannot write " + a[1]);
  return 0;
});

}  // namespace
