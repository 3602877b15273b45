/*
 * Sets one environment variable when no usable GPU is found or software GL is forced, unless the
 * user has already chosen. The device probe runs first; its result and a getenv wrapper go to
 * renderer_setting, which only decides, and choose_renderer alone writes to the environment.
 */
#include "app/renderer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qx::desktop {

namespace {

namespace fs = std::filesystem;

// Mesa's switch to its software rasteriser: set to anything but 0 or empty.
bool software_gl_forced(const EnvRead& env) {
  const auto v = env("LIBGL_ALWAYS_SOFTWARE");
  return v && !v->empty() && *v != "0";
}

// The kernel driver behind a render node; vgem is a buffer sharer with no GPU behind it.
bool gpu_driver(const fs::path& node) {
  std::error_code ec;
  const auto driver = fs::read_symlink(fs::path("/sys/class/drm") / node.filename() / "device" / "driver", ec);
  // An unreadable link counts as a GPU, so WebKit's default is kept; a link target ending in /vgem
  // does not count.
  return ec || driver.filename() != "vgem";
}

}  // namespace

std::optional<RendererSetting> renderer_setting(const EnvRead& env, bool gpu) {
  for (const auto name : kRendererVariables)
    if (env(std::string(name).c_str())) return std::nullopt;
  if (gpu && !software_gl_forced(env)) return std::nullopt;
  return RendererSetting{std::string(kRendererVariables[0]), "1"};
}

bool gpu_render_node(const std::string& dri) {
  std::error_code ec;
  for (fs::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path node = it->path();
    if (!node.filename().string().starts_with("renderD")) continue;
    // Opened for reading and writing to test access: a node this process may not open is passed
    // over, and the next one is tried.
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    if (gpu_driver(node)) return true;
  }
  return false;
}

void choose_renderer() {
  const EnvRead env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  if (const auto s = renderer_setting(env, gpu_render_node())) ::setenv(s->variable.c_str(), s->value.c_str(), 0);
}

}  // namespace qx::desktop
