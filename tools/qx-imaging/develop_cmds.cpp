// develop: renders an edit onto an image file and writes a JPEG, or an uncompressed TIFF when the
// output is named .tif or .tiff (lossless, for comparing with the preview); prints the output size.
// auto-edit: prints the automatic settings estimated from a preview file (and faces).
#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "analysis/codecs.hpp"
#include "analysis/open_photo.hpp"
#include "cli/cli.hpp"
#include "develop/auto_edit.hpp"
#include "develop/render.hpp"
#include "develop/stream.hpp"
#include "os/file.hpp"
#include "records/json.hpp"

namespace {

// JSON given on the command line, or the content of the file it names.
qx::Result<std::string> json_argument(const std::string& arg) {
  // The first character decides: { or [ means JSON, and everything else, including text with a
  // leading space, is taken as a file name.
  if (!arg.empty() && (arg.front() == '{' || arg.front() == '[')) return arg;
  auto bytes = qx::read_whole_file(arg);
  if (!bytes) return qx::fail(std::move(bytes.error()));
  // Built from pointer and size, so the bytes need no terminator and a zero byte does not cut the
  // text short.
  return std::string(reinterpret_cast<const char*>(bytes->data.get()), bytes->size);
}

// Each item may be an array or an object, and one list may mix the two forms. The first bad item
// fails the whole list; an empty list gives no faces and is no error.
qx::Result<std::vector<qx::Face>> read_faces(const std::string& arg) {
  auto text = json_argument(arg);
  if (!text) return qx::fail(std::move(text.error()));
  auto v = qx::parse_value(*text);
  if (!v) return qx::fail(std::move(v.error()));
  const qx::ValueArray* list = v->as_array();
  if (!list) return qx::fail("faces: expected a list");
  std::vector<qx::Face> faces;
  for (const qx::Value& item : *list) {
    qx::Result<qx::Face> f = item.is_array() ? qx::face_from_array(*item.as_array())
                             : item.is_object() ? qx::face_from_value(*item.as_object())
                                                : qx::Result<qx::Face>(qx::fail("faces: expected objects"));
    if (!f) return qx::fail(std::move(f.error()));
    faces.push_back(std::move(*f));
  }
  return faces;
}

// Created or truncated, as write_jpeg_file_in_place does.
qx::Result<void> write_in_place(const std::string& path, std::span<const std::uint8_t> bytes) {
  // The old content is gone once this succeeds, so a failed write leaves a partial file behind.
  // The mode is narrowed by the process's umask.
  qx::os::File fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.is_open()) return qx::fail(qx::os::sys_error(errno));
  if (auto w = qx::os::write_all(fd.get(), bytes); !w) return w;
  // Closing can report a write error too, so its result is the function's result.
  return fd.close();
}

// Reads all flags and inputs before any output is written, then tries the streamed path and falls
// back to decoding and rendering the whole image.
int develop_cmd(const qxcli::Args& a) {
  if (a.size() < 3) return qxcli::fail("usage: develop SRC EDIT_JSON OUT.jpg|OUT.tif [--long-edge N] [--mask MASK --faces FACES_JSON]");
  std::optional<std::uint32_t> longEdge;
  std::optional<std::string> maskPath, facesArg;
  for (std::size_t i = 3; i < a.size(); ++i) {
    const bool more = i + 1 < a.size();
    if (a[i] == "--long-edge" && more) {
      std::uint32_t n = 0;
      const std::string& s = a[++i];
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      // The number must fill the whole argument: "2048" is taken, "2048px" is refused.
      if (ec != std::errc{} || p != s.data() + s.size()) return qxcli::fail("--long-edge: not a number: " + s);
      longEdge = n;
    } else if (a[i] == "--mask" && more) {
      maskPath = a[++i];
    } else if (a[i] == "--faces" && more) {
      facesArg = a[++i];
    } else {
      return qxcli::fail("unknown or incomplete flag: " + a[i]);
    }
  }
  auto editText = json_argument(a[1]);
  if (!editText) return qxcli::fail(editText.error().chain_text());
  auto edit = qx::read_edit_json(*editText);
  if (!edit) return qxcli::fail("edit: " + edit.error().chain_text());
  std::optional<qx::RetouchMask> mask;
  // load_mask takes a photo record, so a bare one carries just the mask path and the faces. The
  // faces argument is read only here, so without --mask it has no effect.
  if (maskPath) {
    qx::Photo photo;
    photo.mask = *maskPath;
    if (facesArg) {
      auto faces = read_faces(*facesArg);
      if (!faces) return qxcli::fail(faces.error().chain_text());
      photo.faces = std::move(*faces);
    }
    mask = qx::load_mask(photo);
  }
  const std::string& dest = a[2];
  // The match is case-sensitive: "out.tif" is written as TIFF, "out.TIF" as JPEG.
  const bool tiff = dest.ends_with(".tif") || dest.ends_with(".tiff");
  // Follows the mask that was loaded, not the flag, so the printed line tells whether the render
  // was given one.
  const std::string done = mask ? " retouched" : "";
  // A JPEG into a JPEG goes band by band where the settings allow: the same bytes.
  if (!tiff) {
    // The result has two layers. An empty optional means this path does not apply and the code
    // below takes over; an error inside it ends the command without a second try. The 90 must
    // match the one passed to write_jpeg_file_in_place below, or the output would depend on the
    // path taken.
    if (auto streamed = qx::develop_jpeg_file_streamed(a[0], *edit, longEdge, mask, 90)) {
      if (!*streamed) return qxcli::fail(streamed->error().chain_text());
      if (auto w = write_in_place(dest, (*streamed)->bytes); !w) return qxcli::fail(w.error().chain_text());
      return qxcli::ok(std::to_string((*streamed)->size.width) + "x" + std::to_string((*streamed)->size.height) + done);
    }
  }
  // Reached for TIFF output and for the JPEG cases the streamed path declined. The source is
  // decoded whole here.
  auto src = qx::decode_image_file(a[0]);
  if (!src) return qxcli::fail(src.error().chain_text());
  // The printed size is taken from this rendered image, so it already reflects --long-edge.
  const qx::img::Image out = qx::render_develop(*src, *edit, longEdge, mask);
  if (auto w = tiff ? qx::img::save_tiff(out, dest) : qx::img::write_jpeg_file_in_place(out, dest, 90); !w)
    return qxcli::fail(w.error().chain_text());
  return qxcli::ok(std::to_string(out.width) + "x" + std::to_string(out.height) + done);
}

// Faces are optional; without them the estimate gets an empty list. They are read before the
// preview, so a bad list fails before an image is decoded.
int auto_edit_cmd(const qxcli::Args& a) {
  if (a.empty() || a.size() > 2) return qxcli::fail("usage: auto-edit PREVIEW.jpg [FACES_JSON]");
  std::vector<qx::Face> faces;
  if (a.size() == 2) {
    auto f = read_faces(a[1]);
    if (!f) return qxcli::fail(f.error().chain_text());
    faces = std::move(*f);
  }
  auto preview = qx::decode_image_file_by_extension(a[0]);
  if (!preview) return qxcli::fail(preview.error().chain_text());
  std::string out;
  qx::write_edit_json(qx::estimate_auto_settings(*preview, faces), out);
  return qxcli::ok(out);
}

// The registry keeps its own copy of the function and the usage text, and the registering object
// is not needed afterwards.
const qxcli::Register develop_reg("develop", "SRC EDIT_JSON OUT.jpg|OUT.tif [--long-edge N] [--mask MASK --faces FACES_JSON]",
                                  develop_cmd);
const qxcli::Register auto_edit_reg("auto-edit", "PREVIEW.jpg [FACES_JSON]", auto_edit_cmd);

}  // namespace
