#pragma once
// Camera-like test images made by our own code, on top of the shared fixture builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "analysis/image.hpp"
#include "support/fixtures.hpp"

namespace qxtest {

// A fresh folder, removed with its content.
using ScratchDir = qx::fixtures::TempDir;

enum class Scene { Black, GradientRight, GradientLeft, Noisy };

// Noisy: a soft diagonal gradient with bright and dark rectangles (edges) and per-pixel noise,
// roughly what a camera file holds; the same seed gives the same image.
inline qx::img::Image make_scene(std::uint32_t w, std::uint32_t h, Scene scene, std::uint32_t seed = 1,
                                 qx::img::PixelFormat format = qx::img::PixelFormat::Rgb) {
  using qx::img::Image;
  Image im = qx::img::make_image(w, h, format);
  const unsigned ch = im.channels();
  std::uint32_t state = seed * 2654435761u + 1;
  const auto noise = [&state] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return int(state % 41) - 20;
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = im.row(y);
    for (std::uint32_t x = 0; x < w; ++x) {
      int v = 0;
      switch (scene) {
        case Scene::Black: v = 0; break;
        case Scene::GradientRight: v = int(std::uint64_t(x) * 255 / (w > 1 ? w - 1 : 1)); break;
        case Scene::GradientLeft: v = 255 - int(std::uint64_t(x) * 255 / (w > 1 ? w - 1 : 1)); break;
        case Scene::Noisy: {
          v = 40 + int((std::uint64_t(x) * 120) / w + (std::uint64_t(y) * 60) / h);
          const bool bright = (x / (w / 7 + 1) + y / (h / 5 + 1)) % 3 == 0;
          const bool dark = (x / (w / 11 + 1)) % 4 == 1 && (y / (h / 9 + 1)) % 2 == 0;
          v += bright ? 60 : 0;
          v -= dark ? 35 : 0;
          v += noise();
          break;
        }
      }
      for (unsigned c = 0; c < ch; ++c) {
        const int tint = scene == Scene::Noisy ? int(c) * 9 - 9 : 0;
        row[std::size_t(x) * ch + c] = std::uint8_t(std::clamp(v + tint, 0, 255));
      }
    }
  }
  return im;
}

#define QX_REQUIRE_SHARED_PHOTOS(var)                                                    \
  const auto var##_root = ::qx::fixtures::shared_fixtures();                             \
  if (!var##_root) GTEST_SKIP() << "the shared camera fixtures (../shared beside the repository) are absent"; \
  const std::optional<std::filesystem::path> var = *var##_root / "photos"

}  // namespace qxtest
