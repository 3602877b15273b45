#pragma once
// The measures of one photo, all taken on the 8-bit grey working copy. The page's culling
// thresholds are calibrated on exactly these definitions, sums and orders included.
#include <array>
#include <cstdint>
#include <string>

#include "analysis/image.hpp"
#include "records/records.hpp"

namespace qx {

inline constexpr std::size_t kSharpnessCells = 36;  // a 6 x 6 grid in row order

// Per cell: 0 when the count is 0, otherwise max(0, squares/count - (sums/count)^2); NaN gives 0.
[[nodiscard]] std::array<double, kSharpnessCells> cell_variance(const std::array<double, kSharpnessCells>& sums,
                                                                const std::array<double, kSharpnessCells>& squares,
                                                                const std::array<std::uint32_t, kSharpnessCells>& counts);

// Mean of the three largest cell variances (descending stable order; NaN compares as equal).
[[nodiscard]] float top3_mean(const std::array<double, kSharpnessCells>& variances);

// 64-bit difference hash of a grey image (resized to 9 x 8 by the triangle filter), written as
// 16 lower-case hex digits; the first comparison of the top row is the most significant bit.
[[nodiscard]] std::string difference_hash(const img::Image& grey);

// Every measure of `grey` (an 8-bit grey image with at least one pixel).
[[nodiscard]] Metrics measure_grey(const img::Image& grey);

}  // namespace qx
