// open FILE: the size of the upright image; exif FILE: the capture data as JSON.
#include <charconv>
#include <cmath>
#include <set>
#include <string>

#include "analysis/exif.hpp"
#include "analysis/open_photo.hpp"
#include "cli/cli.hpp"
#include "records/text.hpp"

namespace {

bool raw_extension(const std::string& path) {
  static const std::set<std::string> raw = {"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf",
                                            "dng", "orf", "rw2", "pef", "srw", "3fr", "iiq", "x3f"};
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: "/a.cr2/photo" has its dot at 2 and its slash
  // at 6, so it has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return raw.count(qx::lower_ascii(path.substr(dot + 1))) > 0;
}

void json_string(std::string& out, const std::string& s) {
  out += '"';
  // Unsigned, so bytes from 0x80 up do not turn negative and pass for control characters; UTF-8
  // text goes through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

void json_float(std::string& out, float v) {
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes the shortest text that reads back as the same float and adds no terminator, so
  // r.ptr marks the end.
  std::string s(buf, r.ptr);
  // Keeps whole values recognisable as floats: 8 becomes "8.0", while "2.8" and "1e+20" stay as
  // they are.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  out += s;
}

// Appends one member to an object already opened in out. The last character tells whether a comma
// is due: none directly after the brace. write must append to the same string, and an empty value
// gives null, so the key is present either way.
template <class T, class F>
void field(std::string& out, const char* key, const std::optional<T>& v, F&& write) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
  if (v) write(*v);
  else out += "null";
}

// Without a block the result is {"exif":null,"capturedAt":null}, so both keys are there in either
// case.
std::string exif_json(const std::optional<qx::ExifBlock>& block) {
  std::string out = "{\"exif\":";
  if (!block) {
    out += "null";
  } else {
    const qx::ExifInfo e = qx::summarize_exif(*block);
    out += '{';
    const auto str = [&](const std::string& s) { json_string(out, s); };
    const auto flt = [&](float f) { json_float(out, f); };
    field(out, "camera", e.camera, str);
    field(out, "lens", e.lens, str);
    field(out, "iso", e.iso, [&](std::uint32_t v) { out += std::to_string(v); });
    field(out, "aperture", e.aperture, flt);
    field(out, "shutter", e.shutter, str);
    field(out, "focal", e.focal, flt);
    out += '}';
  }
  out += ",\"capturedAt\":";
  const auto t = block ? qx::capture_timestamp(*block) : std::nullopt;
  out += t ? std::to_string(*t) : "null";
  out += '}';
  return out;
}

const qxcli::Register open_cmd("open", "FILE   size of the upright image as WxH", [](const qxcli::Args& a) {
  if (a.size() != 1) return qxcli::fail("usage: open FILE");
  qx::Photo photo;
  photo.path = a[0];
  photo.isRaw = raw_extension(a[0]);
  // Read first because open_photo_image takes the block as input; its absence is not treated as an
  // error here.
  const auto exif = qx::read_exif_file(a[0]);
  auto im = qx::open_photo_image(photo, exif);
  if (!im) return qxcli::fail(im.error().chain_text());
  return qxcli::ok(std::to_string(im->width) + "x" + std::to_string(im->height));
});

const qxcli::Register exif_cmd("exif", "FILE   capture data (exif, capturedAt) as JSON", [](const qxcli::Args& a) {
  if (a.size() != 1) return qxcli::fail("usage: exif FILE");
  // A file that yields no block is not a failure: the nulls are printed and the exit code is 0.
  return qxcli::ok(exif_json(qx::read_exif_file(a[0])));
});

}  // namespace
