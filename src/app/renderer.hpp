#pragma once
// Which of WebKit's renderers the window uses, decided before WebKit starts. WebKit's default
// (DMA-BUF) renderer rasterises with GL: on a machine without a GPU that GL is Mesa's software
// rasteriser, slower than WebKit's own CPU path, so there the DMA-BUF renderer is turned off.
// A machine with a GPU keeps WebKit's default; a renderer variable the user set is never touched.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qx::desktop {

// The variables with which a user chooses WebKit's renderer (any value counts as a choice).
inline constexpr std::string_view kRendererVariables[] = {
    "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DMABUF_RENDERER_FORCE_SHM", "WEBKIT_DISABLE_COMPOSITING_MODE"};

struct RendererSetting {
  std::string variable;
  std::string value;
};

using EnvRead = std::function<std::optional<std::string>(const char* name)>;

// What to set, or nothing: `gpu` is whether a GPU render node can be opened.
[[nodiscard]] std::optional<RendererSetting> renderer_setting(const EnvRead& env, bool gpu);

// Whether /dev/dri (or `dri`) holds a render node of a GPU that this process can open.
[[nodiscard]] bool gpu_render_node(const std::string& dri = "/dev/dri");

// Decides from the process's environment and devices and sets the variable; called before
// WebKit starts and before any other thread.
void choose_renderer();

// For a view driven by WebDriver. On WebKit's CPU path a screenshot of the whole view is taken
// once the page has drawn new damage; a page at rest draws nothing, and the screenshot never
// returns. A transparent pixel redrawn four times a second keeps a frame coming.
inline constexpr const char* kKeepDrawingScript = R"JS(document.addEventListener('DOMContentLoaded', () => {
  const dot = document.createElement('div');
  dot.setAttribute('aria-hidden', 'true');
  dot.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.appendChild(dot);
  let on = false;
  setInterval(() => { on = !on; dot.style.backgroundColor = on ? 'rgba(255,255,255,0)' : 'rgba(0,0,0,0)'; }, 250);
});)JS";

}  // namespace qx::desktop
