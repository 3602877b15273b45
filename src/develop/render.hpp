#pragma once
// The develop render: straighten, crop, optionally limit the long edge, and run every output
// pixel through the develop chain. Pure and infallible; reads no files itself.
#include <cstdint>
#include <optional>

#include "analysis/image.hpp"
#include "develop/rows.hpp"
#include "records/records.hpp"

namespace qx {

// A photo's retouch mask: an RGB image of two halves (left: skin, under-eye, teeth in red,
// green, blue; right: eyes in red), with the width of the widest face that has landmarks.
struct RetouchMask {
  img::Image image;
  float faceWidth = 0;
};

// The mask named by the photo's `mask`, decoded by its extension; none on any problem,
// or when no face of the photo has landmarks.
[[nodiscard]] std::optional<RetouchMask> load_mask(const Photo& photo);

// An 8-bit RGB image of at least 1 x 1. The rows are split across the calling thread's task
// arena. A neutral edit without crop or smaller limit returns the source's bytes as they are.
[[nodiscard]] img::Image render_develop(const img::Image& source, const Edit& edit,
                                        std::optional<std::uint32_t> longEdge,
                                        const std::optional<RetouchMask>& mask);

// The parts of render_develop's context that depend on the settings and sizes alone:
// geometry, parameters, the byte table and the axis plan for a W x H source.
[[nodiscard]] RenderContext settings_context(std::uint32_t W, std::uint32_t H, const Edit& edit,
                                             std::optional<std::uint32_t> longEdge);
// True when render_develop returns the source's own bytes for these settings.
[[nodiscard]] bool renders_source(const RenderContext& ctx, std::uint32_t W, std::uint32_t H, const Edit& edit);
// True when render_develop samples an area-reduced copy instead of the source.
[[nodiscard]] bool reduces_source(const RenderContext& ctx);
// True when render_develop builds the retouch copies.
[[nodiscard]] bool needs_retouch(const Edit& edit, const std::optional<RetouchMask>& mask);

}  // namespace qx
