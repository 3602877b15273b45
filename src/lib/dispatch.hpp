#pragma once
// The one entry of the page's own commands.
#include <string>
#include <string_view>

#include "lib/core.hpp"

namespace qx {

// Runs a synchronous command to its answer, or hands a background one to its job, and returns
// true; returns false, leaving the request unanswered, for a name that is none of the 23.
[[nodiscard]] bool invoke_handler(App& app, Request& request);

// What the shell answers for a name the handler did not take.
[[nodiscard]] std::string command_not_found(std::string_view name);

// The 23 names in table order (for tools and tests).
[[nodiscard]] const std::vector<std::string_view>& command_names();

}  // namespace qx
