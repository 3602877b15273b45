// The renderer chosen before WebKit starts: off the DMA-BUF renderer without a GPU or with
// software GL forced, WebKit's default with a GPU, and nothing at all when the user chose.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/renderer.hpp"

namespace qx::desktop {
namespace {

EnvRead env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

struct Case {
  const char* what;
  std::map<std::string, std::string> env;
  bool gpu;
  const char* sets;  // the variable set to "1", or nullptr for none
};

TEST(renderer, ChoiceByGpuSoftwareGlAndTheUsersOwnSetting) {
  const Case cases[] = {
      {"no GPU: the DMA-BUF renderer goes", {}, false, "WEBKIT_DISABLE_DMABUF_RENDERER"},
      {"a GPU keeps WebKit's default", {}, true, nullptr},
      {"software GL forced on a GPU machine", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, "WEBKIT_DISABLE_DMABUF_RENDERER"},
      {"software GL switch set to 0", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, nullptr},
      {"user chose the DMA-BUF renderer (0)", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, false, nullptr},
      {"user chose shared memory buffers", {{"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}}, false, nullptr},
      {"user turned compositing off", {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, false, nullptr},
      {"user's choice wins over forced software GL",
       {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}}, true, nullptr},
  };
  for (const auto& c : cases) {
    const auto s = renderer_setting(env_of(c.env), c.gpu);
    if (!c.sets) {
      EXPECT_FALSE(s) << c.what;
    } else {
      ASSERT_TRUE(s) << c.what;
      EXPECT_EQ(s->variable, c.sets) << c.what;
      EXPECT_EQ(s->value, "1") << c.what;
    }
  }
}

TEST(renderer, OnlyARenderNodeThatOpensCountsAsGpu) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx-renderer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "card0");
  EXPECT_FALSE(gpu_render_node(dir.string())) << "a card node alone renders nothing";
  EXPECT_FALSE(gpu_render_node((dir / "missing").string()));
  // A node this process can open read-write (here a plain file standing in for the device).
  { std::ofstream(dir / "renderD128") << ""; }
  EXPECT_TRUE(gpu_render_node(dir.string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::desktop
