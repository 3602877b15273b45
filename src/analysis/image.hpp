#pragma once
// The decoded image every imaging stage works on, and the pixel helpers they share.
//
// `Image` is an 8-bit, tightly packed, row-major buffer: `pixels` holds height rows of
// width * channels bytes, top row first, channels interleaved (grey; grey, alpha; R, G, B;
// R, G, B, A). Decoders deliver 8-bit samples only (16-bit sources are scaled with rounding),
// so no stage has to deal with other depths. A value type: copy it to keep a version.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qx::img {

// The enumerator value is the number of channels.
enum class PixelFormat : std::uint8_t { Grey = 1, GreyAlpha = 2, Rgb = 3, Rgba = 4 };

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Rgb;
  std::vector<std::uint8_t> pixels;

  [[nodiscard]] unsigned channels() const { return unsigned(format); }
  [[nodiscard]] std::size_t stride() const { return std::size_t(width) * channels(); }
  [[nodiscard]] std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
  [[nodiscard]] const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
  // First channel of pixel (x, y).
  [[nodiscard]] std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return row(y) + std::size_t(x) * channels(); }
  [[nodiscard]] const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return row(y) + std::size_t(x) * channels();
  }
  friend bool operator==(const Image&, const Image&) = default;
};

// A zero-filled image.
[[nodiscard]] Image make_image(std::uint32_t width, std::uint32_t height, PixelFormat format);
// An image whose every byte the caller writes next: the pixels are left as they are.
[[nodiscard]] Image make_image_for_overwrite(std::uint32_t width, std::uint32_t height, PixelFormat format);
// Gives `im` that size and format, keeping its buffer's capacity; the pixels are left as they are.
void reshape(Image& im, std::uint32_t width, std::uint32_t height, PixelFormat format);

// While one lives, the large pixel buffers handed back by reuse_pixels are kept and taken up by
// the next image of about their size (make_image, make_image_for_overwrite, reshape and the
// decoders through them), so a run of photos maps its buffers once instead of photo by photo.
// They are freed when the last one ends. Any thread may hand back and take.
class PixelReuse {
 public:
  PixelReuse();
  ~PixelReuse();
  PixelReuse(const PixelReuse&) = delete;
  PixelReuse& operator=(const PixelReuse&) = delete;
};
// Hands im's buffer back for the next image; without a PixelReuse it is freed. im is left empty.
void reuse_pixels(Image& im);
// How many handed-back buffers are kept now.
[[nodiscard]] std::size_t kept_pixel_buffers();

// Conversions. Alpha is dropped as is (no compositing); grey becomes equal R, G and B; a missing
// alpha is 255. Converting to the format an image already has returns it unchanged.
[[nodiscard]] Image to_format(Image image, PixelFormat format);
[[nodiscard]] inline Image to_rgb(Image image) { return to_format(std::move(image), PixelFormat::Rgb); }
[[nodiscard]] inline Image to_rgba(Image image) { return to_format(std::move(image), PixelFormat::Rgba); }
// Grey = 0.2126 R + 0.7152 G + 0.0722 B, in 32-bit floats, rounded to the nearest value.
[[nodiscard]] inline Image to_grey(Image image) { return to_format(std::move(image), PixelFormat::Grey); }
[[nodiscard]] std::uint8_t grey_of(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// EXIF/TIFF orientation values 1-8; anything else (0, 9 and above) means none.
// 2 mirror left-right, 3 rotate 180, 4 mirror top-bottom, 5 transpose, 6 rotate 90 clockwise,
// 7 transverse, 8 rotate 270 clockwise. 5-8 swap width and height.
[[nodiscard]] Image apply_orientation(Image image, unsigned orientation);
// The same into `out`, whose buffer is reused.
void apply_orientation_into(const Image& image, unsigned orientation, Image& out);
[[nodiscard]] inline bool orientation_swaps(unsigned orientation) { return orientation >= 5 && orientation <= 8; }

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The size of a W x H image scaled to fit a box: ratio = min(bw / W, bh / H) in 64-bit floats,
// each side rounded half away from zero and at least 1. Enlarges images smaller than the box.
[[nodiscard]] Size fit_box_size(std::uint32_t w, std::uint32_t h, std::uint32_t box_w, std::uint32_t box_h);

// Area-averaging reduction: target pixel (tx, ty) is the rounded mean of the source block
// [tx*W/w, (tx+1)*W/w) x [ty*H/h, (ty+1)*H/h), so every source pixel counts in exactly one target
// pixel. Meant for reductions; a side that grows repeats source pixels.
[[nodiscard]] Image reduce_area(const Image& src, std::uint32_t w, std::uint32_t h);

// Separable triangle (linear) filter whose support widens by the scale factor when reducing,
// so a reduction averages every source pixel instead of skipping some. Any size, either way.
[[nodiscard]] Image resize_triangle(const Image& src, std::uint32_t w, std::uint32_t h);

// Triangle resize to fit a box; a plain copy when the image already has the fitted size.
[[nodiscard]] Image fit_triangle(const Image& src, std::uint32_t box_w, std::uint32_t box_h);
// Area reduction to fit a box; a plain copy when the image already has the fitted size.
[[nodiscard]] Image fit_area(const Image& src, std::uint32_t box_w, std::uint32_t box_h);

// Buffers of resize_triangle kept between calls.
struct TriangleScratch {
  std::vector<float> lanes;  // eight source rows, sample by sample
  std::vector<float> ring;   // the horizontally filtered rows the vertical taps still need
  std::vector<float> acc;
};
// resize_triangle and fit_triangle into `out`, with buffers reused: the same bytes.
void resize_triangle_into(const Image& src, std::uint32_t w, std::uint32_t h, Image& out, TriangleScratch& scratch);
void fit_triangle_into(const Image& src, std::uint32_t box_w, std::uint32_t box_h, Image& out,
                       TriangleScratch& scratch);

// Area reduction of a stored image fed one row at a time, top to bottom, that gives the bytes of
// reduce_area(apply_orientation(stored, orientation), w, h) without the stored image in memory:
// the upright blocks are mapped back into the stored frame, each block row is summed row by row
// and then span by span, and the orientation is applied to the reduced image. Only reductions
// (w and h at most the upright size). The buffers are kept for the next image.
struct AreaStream {
  Size stored;
  PixelFormat format = PixelFormat::Rgb;
  unsigned orientation = 0;
  std::vector<std::uint32_t> x0, x1, y0, y1;  // the blocks in the stored frame
  std::vector<std::uint16_t> narrow;          // column sums of the block row being fed
  std::vector<std::uint64_t> wide;            // the same when a block is too tall for 16 bits
  std::vector<std::uint64_t> divisors;        // exact reciprocals of the block sizes
  std::uint32_t widest = 0;                   // widest span
  std::uint32_t fed = 0;  // rows fed so far
  std::uint32_t row = 0;  // block row being summed
  Image reduced;          // stored frame
};
void area_stream_begin(AreaStream& s, Size stored, PixelFormat format, unsigned orientation, Size upright_target);
void area_stream_row(AreaStream& s, const std::uint8_t* row);
// The upright reduced image into `out`; every stored row must have been fed.
void area_stream_end(AreaStream& s, Image& out);

}  // namespace qx::img
