/*
 * Turns one photo's edit and marks into XMP text. xmp_crs_pair_list lays the develop settings out
 * as ordered name and value pairs, with the white balance and crop blocks appended by helpers.
 * format_xmp_attrs makes attribute text of the pairs and does the escaping, so build_xmp_packet
 * inserts its settings argument as it stands, among the attributes of a single rdf:Description.
 * Pair order is therefore the order in the packet.
 */
#include "export/xmp.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qx {

namespace {

// Non-finite values keep a readable word rather than the C library's lower-case spelling.
std::string non_finite(float v, bool plus) {
  // Tested first because NaN also fails v < 0 and would otherwise come out as an infinity.
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : (plus ? "+inf" : "inf");
}

// An apostrophe passes unchanged, which is valid because format_xmp_attrs puts values between
// double quotes.
void append_escaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
}

std::string decimal(std::int32_t v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Number forms of the attribute values: std::to_chars only, so no locale can change them.

// Fixed decimals, sign only when negative.
std::string fixed_decimals(float v, int decimals) {
  if (!std::isfinite(v)) return non_finite(v, false);
  char buf[64];  // FLT_MAX in fixed form has 39 integer digits
  // At the largest count used here, 6 decimals, the longest text is a sign, 39 digits, a point and
  // 6 more digits: 47 characters. The conversion therefore cannot run out of room, and r.ec is not
  // examined.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

// Always signed, two decimals, correctly rounded with ties to even: 0.125 -> "+0.12", -0.004 -> "-0.00".
std::string signed_fixed2(float v) {
  if (!std::isfinite(v)) return non_finite(v, true);
  std::string digits = fixed_decimals(v, 2);
  // to_chars writes '-' for every negative value, -0 and those rounding to zero included.
  if (digits.front() != '-') digits.insert(digits.begin(), '+');
  return digits;
}

// Half away from zero, saturating; NaN gives 0.
std::int32_t round_to_i32(float v) {
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  // The largest int32 has no exact float, so the bound is 2^31, the first float out of range. The
  // lower bound is strict because -2^31 itself fits. Casting a value outside the range would be
  // undefined.
  if (r >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (r < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// "+12", "+0", "-3".
std::string signed_int(std::int32_t v) { return v >= 0 ? "+" + decimal(v) : decimal(v); }

std::string rounded(float v) { return signed_int(round_to_i32(v)); }

void add_white_balance(std::vector<XmpPair>& out, const Edit& e, bool raw) {
  // Negative zero compares equal to 0 and also counts as untouched; one nonzero slider is enough
  // for the Custom block with both values.
  if (e.temp == 0 && e.tint == 0) {
    out.emplace_back("crs:WhiteBalance", "As Shot");
    return;
  }
  out.emplace_back("crs:WhiteBalance", "Custom");
  if (raw) {
    // One step of temp is 25 kelvin around 5500: temp 10 gives 5750. Tint is halved, so 5 becomes
    // 2.5 and is written as "+3".
    float kelvin = e.temp * 25.0f;
    kelvin = kelvin + 5500.0f;
    out.emplace_back("crs:Temperature", decimal(round_to_i32(kelvin)));
    out.emplace_back("crs:Tint", rounded(e.tint * 0.5f));
  } else {
    out.emplace_back("crs:IncrementalTemperature", rounded(e.temp));
    out.emplace_back("crs:IncrementalTint", rounded(e.tint));
  }
}

// The largest centred rectangle of the crop aspect inside the image rotated by the angle,
// as the develop render crops it; all in f32 so the editor sees the same frame.
void add_crop(std::vector<XmpPair>& out, const Edit& e, std::uint32_t width, std::uint32_t height) {
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  float a = W / H;
  // A missing, tiny, negative or NaN aspect falls back to the image's own, so a crop set by angle
  // alone keeps the photo's proportions.
  if (e.aspect && *e.aspect > 0.05f) a = *e.aspect;
  const float theta = e.angle * 0.017453292f;
  const float c = std::fabs(std::cos(theta));
  const float s = std::fabs(std::sin(theta));
  // A frame of height h and width a * h, turned by theta, spans h * (a * c + s) across and h * (a
  // * s + c) down. Each quotient is the tallest h that fits one side, and the smaller one fits
  // both.
  const float by_width = W / (a * c + s);
  const float by_height = H / (a * s + c);
  const float h = std::fmin(by_width, by_height);  // fmin takes the other term when one is NaN
  const float w = a * h;
  out.emplace_back("crs:HasCrop", "True");
  // Edges are fractions of the image size. A 6000 by 4000 photo with aspect 1 and angle 0 gives w
  // = h = 4000, hence left 0.166667, top 0.000000, right 0.833333 and bottom 1.000000.
  out.emplace_back("crs:CropLeft", fixed_decimals((W * 0.5f - w * 0.5f) / W, 6));
  out.emplace_back("crs:CropTop", fixed_decimals((H * 0.5f - h * 0.5f) / H, 6));
  out.emplace_back("crs:CropRight", fixed_decimals((W * 0.5f + w * 0.5f) / W, 6));
  out.emplace_back("crs:CropBottom", fixed_decimals((H * 0.5f + h * 0.5f) / H, 6));
  out.emplace_back("crs:CropAngle", fixed_decimals(e.angle, 2));
  out.emplace_back("crs:CropConstrainToWarp", "0");
}

}  // namespace

std::vector<XmpPair> xmp_crs_pair_list(const Edit& e, bool raw, bool crop, std::uint32_t width,
                                       std::uint32_t height) {
  std::vector<XmpPair> out;
  // Room for the longest list: 14 fixed pairs, 3 of white balance and 7 of crop.
  out.reserve(24);
  out.emplace_back("crs:Version", "15.0");
  out.emplace_back("crs:ProcessVersion", "11.0");
  out.emplace_back("crs:HasSettings", "True");
  out.emplace_back("crs:Exposure2012", signed_fixed2(e.exposure));
  out.emplace_back("crs:Contrast2012", rounded(e.contrast));
  out.emplace_back("crs:Highlights2012", rounded(e.highlights));
  out.emplace_back("crs:Shadows2012", rounded(e.shadows));
  out.emplace_back("crs:Whites2012", rounded(e.whites));
  out.emplace_back("crs:Blacks2012", rounded(e.blacks));
  out.emplace_back("crs:Clarity2012", rounded(e.clarity));
  out.emplace_back("crs:Vibrance", rounded(e.vibrance));
  out.emplace_back("crs:Saturation", rounded(e.saturation));
  out.emplace_back("crs:PostCropVignetteAmount", rounded(e.vignette));
  out.emplace_back("crs:ConvertToGrayscale", e.grayscale ? "True" : "False");
  add_white_balance(out, e, raw);
  const bool framed = e.aspect.has_value() || !(e.angle == 0);  // a NaN angle counts as set
  // The size test also keeps add_crop from dividing by zero.
  if (crop && framed && width > 0 && height > 0) add_crop(out, e, width, height);
  return out;
}

std::string xmp_crs_pairs(const Edit& edit, bool raw, bool crop, std::uint32_t width,
                          std::uint32_t height) {
  return format_xmp_attrs(xmp_crs_pair_list(edit, raw, crop, width, height));
}

std::string format_xmp_attrs(std::span<const XmpPair> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    out += "\n   ";
    out += name;
    out += "=\"";
    append_escaped(out, value);
    out += '"';
  }
  return out;
}

std::string build_xmp_packet(const ExportMark& mark, std::string_view settings) {
  // A rejected photo is written with rating -1 whatever its stars; otherwise ratings above 5 are
  // cut to 5.
  const int rating = mark.pick < 0 ? -1 : std::min<int>(mark.rating, 5);
  // Stays empty for no colour or one not in the table, and then no xmp:Label is written.
  std::string_view label;
  if (mark.color) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"red", "Red"}, {"yellow", "Yellow"}, {"green", "Green"}, {"blue", "Blue"}, {"purple", "Purple"}};
    for (auto [key, name] : kLabels)
      if (*mark.color == key) label = name;
  }
  std::string out;
  out.reserve(600 + settings.size());
  // is_own_sidecar_text recognises our files by the "Quillarix " at the start of x:xmptk or by the
  // exact xmp:CreatorTool below. If both changed, sidecars already written would be taken for
  // foreign ones and no longer replaced.
  out += "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Quillarix 0.2\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\"\n"
         "    xmlns:xmp=\"";
  out += kXmpNamespace;
  out += "\"\n"
         "    xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"\n"
         "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
         "   xmp:Rating=\"";
  out += decimal(rating);
  out += '"';
  if (!label.empty()) {
    out += "\n   xmp:Label=\"";
    out += label;
    out += '"';
  }
  // A pick of 0 writes no attribute; merge_xmp_packet still drops the old packet's pick in that
  // case.
  if (mark.pick == 1) out += "\n   xmpDM:pick=\"1\"";
  if (mark.pick == -1) out += "\n   xmpDM:pick=\"-1\"";
  // Follows a closing quote directly, so non-empty settings must begin with white space, as
  // format_xmp_attrs output does.
  out += settings;
  out += "\n   xmp:CreatorTool=\"Quillarix\"/>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>\n";
  return out;
}

}  // namespace qx
