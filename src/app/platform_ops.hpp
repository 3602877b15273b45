#pragma once
// The platform operations the page may call besides the app commands: one table of name and
// handler, which is also the grant. A name that is not in it is refused.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/commands/core.hpp"
#include "records/value.hpp"

namespace qx::desktop {

// A point on the screen in the window system's coordinates.
struct ScreenPoint {
  int x, y;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// What the operations need from the window; the GTK window implements it, tests stand in.
class PlatformHost {
 public:
  virtual ~PlatformHost() = default;
  [[nodiscard]] virtual std::string window_title() const = 0;
  // Moves the window with the pointer; `press` is where the button went down (else the pointer now).
  virtual void start_drag(std::optional<ScreenPoint> press) = 0;
  virtual void toggle_maximize() = 0;
  // Answers the chosen folder's path as JSON text, or null when cancelled.
  virtual void pick_folder(const std::string& title, const std::optional<std::string>& start, Reply reply) = 0;
  // Shows the path selected in the file manager; answers null.
  virtual void reveal(const std::string& path, Reply reply) = 0;
};

struct PlatformOp {
  std::string_view name;
  void (*run)(PlatformHost& host, const Value& args, Reply reply);
};

// Granted to the window "main" on our own pages only.
[[nodiscard]] std::span<const PlatformOp> platform_ops();

// The operation of that name; none when it is not granted.
[[nodiscard]] const PlatformOp* find_platform_op(std::string_view name);

}  // namespace qx::desktop
