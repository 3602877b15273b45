#pragma once
// Errors as values: an outermost message over its causes, innermost last.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace qx {

struct Error {
  std::vector<std::string> chain;  // outermost first

  // The message alone, as the page sees it for most commands.
  [[nodiscard]] const std::string& message() const { return chain.front(); }
  // "message: cause: cause ..." for commands and stored errors that show the whole chain.
  [[nodiscard]] std::string chain_text() const {
    std::string out;
    for (const auto& m : chain) {
      if (!out.empty()) out += ": ";
      out += m;
    }
    return out;
  }
  // Puts a context message over this error.
  [[nodiscard]] Error context(std::string msg) && {
    chain.insert(chain.begin(), std::move(msg));
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string msg) const& { return Error(*this).context(std::move(msg)); }
};

[[nodiscard]] inline Error make_error(std::string msg) { return Error{{std::move(msg)}}; }
[[nodiscard]] inline std::unexpected<Error> fail(std::string msg) {
  return std::unexpected<Error>(make_error(std::move(msg)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A result that cannot be dropped silently.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};

}  // namespace qx
