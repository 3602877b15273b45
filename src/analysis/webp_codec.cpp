// WebP through libwebp: still images by WebPDecodeRGB(A)Into, animations by their first frame
// through WebPAnimDecoder (the plain decoder refuses animated files).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>

#include "analysis/codecs.hpp"
#include "analysis/exif.hpp"

namespace qx::img {
namespace {

// Reads from the current position of f to its end. The size test runs after each chunk is added,
// so at most one 8192-byte chunk beyond the limit is ever held.
Result<std::vector<std::uint8_t>> read_rest(std::FILE* f) {
  std::vector<std::uint8_t> data;
  std::uint8_t buf[8192];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    data.insert(data.end(), buf, buf + n);
    if (data.size() > kDecodeLimitBytes) return fail("WebP: file exceeds the 512 MiB decode limit");
    // A short count means the end or an error, and only ferror below tells them apart, so bytes
    // read before a failure are not returned as a complete file.
    if (n < sizeof buf) break;
  }
  if (std::ferror(f)) return fail(os::sys_error(errno));
  return data;
}

// Lets unique_ptr free the decoder on every early return.
struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

}  // namespace

Result<Decoded> decode_webp_file(std::FILE* f) {
  try {
    auto bytes = read_rest(f);
    if (!bytes) return fail(std::move(bytes.error()));
    const std::vector<std::uint8_t>& data = *bytes;
    WebPBitstreamFeatures feat{};
    const VP8StatusCode st = WebPGetFeatures(data.data(), data.size(), &feat);
    if (st != VP8_STATUS_OK) return fail("WebP: invalid or unsupported data (status " + std::to_string(int(st)) + ")");
    if (feat.width <= 0 || feat.height <= 0) return fail("WebP: invalid dimensions");
    Decoded out;
    const auto w = std::uint32_t(feat.width), h = std::uint32_t(feat.height);
    out.full = {w, h};
    // Checked from the header, before any pixel buffer is allocated. Four bytes a pixel is the
    // RGBA cost, applied to RGB images too, and the 64-bit product cannot wrap: 16383x16383 asks
    // for 1073676292 bytes and is refused.
    if (std::uint64_t(w) * h * 4 > kDecodeLimitBytes)
      return fail("WebP: image of " + std::to_string(w) + "x" + std::to_string(h) + " exceeds the 512 MiB decode limit");
    // Set ahead of the animation branch so that both paths carry it; without EXIF data the default
    // orientation stays.
    if (auto exif = read_exif_bytes(data)) out.orientation = exif_orientation(*exif);
    if (feat.has_animation) {
      WebPAnimDecoderOptions opt;
      if (!WebPAnimDecoderOptionsInit(&opt)) return fail("WebP: decoder version mismatch");
      opt.color_mode = MODE_RGBA;
      opt.use_threads = 0;
      const WebPData wd{data.data(), data.size()};
      // The decoder keeps pointing into data instead of copying it, so data has to outlive dec.
      std::unique_ptr<WebPAnimDecoder, AnimDeleter> dec(WebPAnimDecoderNew(&wd, &opt));
      WebPAnimInfo info{};
      if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info)) return fail("WebP: invalid animation");
      // The canvas size comes from the animation decoder, so it gets its own check before the
      // image is made from it.
      if (std::uint64_t(info.canvas_width) * info.canvas_height * 4 > kDecodeLimitBytes)
        return fail("WebP: animation canvas exceeds the 512 MiB decode limit");
      std::uint8_t* frame = nullptr;
      int timestamp = 0;
      if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame) return fail("WebP: cannot decode the first frame");
      out.full = {info.canvas_width, info.canvas_height};
      out.image = make_image(info.canvas_width, info.canvas_height, PixelFormat::Rgba);
      // The frame belongs to the decoder and goes away with it, hence the copy. It has
      // canvas_width * 4 bytes a row with no padding, and the image must be laid out the same way.
      std::memcpy(out.image.pixels.data(), frame, out.image.pixels.size());
      return out;
    }
    out.image = make_image(w, h, feat.has_alpha ? PixelFormat::Rgba : PixelFormat::Rgb);
    const int stride = int(out.image.stride());
    std::uint8_t* ok = feat.has_alpha
                           ? WebPDecodeRGBAInto(data.data(), data.size(), out.image.pixels.data(), out.image.pixels.size(), stride)
                           : WebPDecodeRGBInto(data.data(), data.size(), out.image.pixels.data(), out.image.pixels.size(), stride);
    if (!ok) return fail("WebP: cannot decode the image");
    return out;
  } catch (const std::bad_alloc&) {
    return fail("WebP: out of memory");
  }
}

}  // namespace qx::img
