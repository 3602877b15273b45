#pragma once
// The command layer's reading of one argument from the page's argument object (already
// parsed into a value, so a repeated key kept its last value). Texts as the page sees them:
//   "invalid args `{key}` for command `{command}`: {reader text}"
//   "... : command {command} missing required key {key}" for an absent required argument.
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json.hpp"
#include "value.hpp"

namespace qx {

[[nodiscard]] inline Error arg_error(std::string_view command, std::string_view key, std::string_view text) {
  std::string m = "invalid args `";
  m += key;
  m += "` for command `";
  m += command;
  m += "`: ";
  m += text;
  return make_error(std::move(m));
}

// A required argument: absent fails, null is read by T's rules (and fails unless T takes it).
template <class T>
[[nodiscard]] Result<T> read_arg(const Value& args, std::string_view command, std::string_view key) {
  const Value* v = args.find(key);
  if (!v) {
    std::string m = "command ";
    m += command;
    m += " missing required key ";
    m += key;
    return fail(arg_error(command, key, m));
  }
  auto r = value_to<T>(*v);
  if (!r) return fail(arg_error(command, key, r.error().message()));
  return r;
}

// An optional argument: absent or null gives none.
template <class T>
[[nodiscard]] Result<std::optional<T>> read_optional_arg(const Value& args, std::string_view command,
                                                         std::string_view key) {
  const Value* v = args.find(key);
  if (!v || v->is_null()) return std::optional<T>{};
  auto r = value_to<T>(*v);
  if (!r) return fail(arg_error(command, key, r.error().message()));
  return std::optional<T>(std::move(*r));
}

}  // namespace qx
