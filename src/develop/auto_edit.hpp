#pragma once
// Automatic develop settings estimated from a small working copy of a photo's preview.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <optional>
#include <string>
#include <utility>

#include "analysis/image.hpp"
#include "develop/pixel.hpp"
#include "records/records.hpp"

namespace qx {

// The working copy's pixels as byte/255, row-major.
struct WorkingImage {
  std::uint32_t width = 0, height = 0;
  std::vector<Rgbf> px;
};

// Luminance of every pixel after the render's first stage with these gains and common gain m.
[[nodiscard]] std::vector<float> luminance_from_linear(std::span<const Rgbf> px, float gR, float gG, float gB,
                                                       float m);

struct WhiteBalance {
  float temp = 0, tint = 0;
};
// From the near-neutral mid-tone pixels; 0 and 0 when too few of them.
[[nodiscard]] WhiteBalance estimate_white_balance(const WorkingImage& img);
// Exposure in stops, from the faces' boxes when they cover enough pixels, else from the
// centre-weighted median; rounded to hundredths, 0 below 0.12.
[[nodiscard]] float estimate_exposure(const WorkingImage& img, const WhiteBalanceGains& g,
                                      const std::vector<Face>& faces);
// highlights, shadows, whites, contrast and blacks from the graded luminance.
void estimate_tone(const WorkingImage& img, const WhiteBalanceGains& g, float exposure, Edit& out);
// Retouch amounts when a large enough, confident face is present.
void retouch_defaults(const std::vector<Face>& faces, Edit& out);

// All stages on a working copy.
[[nodiscard]] Edit estimate_auto_settings(const WorkingImage& img, const std::vector<Face>& faces);

// The working copy from RGB bytes already reduced to fit 256 x 256.
[[nodiscard]] WorkingImage working_image_from_rgb(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                                  const std::uint8_t* rgb);

// The decoded preview triangle-resized to fit 256 x 256, as RGB.
[[nodiscard]] WorkingImage working_image(const img::Image& preview);
[[nodiscard]] Edit estimate_auto_settings(const img::Image& preview, const std::vector<Face>& faces);

// (photo id, settings) from the photo's cached preview; none when it has none or it does not decode.
[[nodiscard]] std::optional<std::pair<std::string, Edit>> auto_edit_photo(const Photo& photo);

}  // namespace qx
