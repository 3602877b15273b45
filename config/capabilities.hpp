#pragma once
// What the page may ask of the platform besides the 23 app commands (which are never checked):
// the operations of the table in app/platform_ops.cpp, which is the grant. Every other platform
// operation is refused with kRefusal.
#include <string_view>

namespace qx::config {

inline constexpr std::string_view kPlatformPrefix = "platform.";
inline constexpr std::string_view kRefusal = "Command {} not allowed by ACL";

}  // namespace qx::config
