#pragma once
// One HTTPS exchange as the core sees it. Every call builds its own connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::platform {

// Far above any account reply.
inline constexpr std::size_t kMaxReplyBody = std::size_t(16) << 20;

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  // Extra header lines "Name: value"; may hold a bearer token, so never logged.
  std::vector<std::string> headers;
  std::optional<std::string> body;  // sent with either method when present
  std::string user_agent;
  // Plain http is allowed only for a loopback development server; https is always allowed.
  bool allow_plain_http = false;
  // Covers connecting, sending, waiting and reading the body.
  std::chrono::milliseconds timeout{20000};
  // When set, every redirect target (an absolute address) must pass it, or the exchange
  // fails as a refused redirect before the target is contacted.
  std::function<bool(std::string_view url)> redirect_allowed;
  // The most body bytes read: a longer reply (announced or sent) fails as too_large as soon as
  // it passes the limit, so a large or endless body never fills the memory.
  std::size_t max_body = kMaxReplyBody;
};

struct HttpReply {
  std::uint16_t status = 0;  // of the final response, after redirects
  // None when the body could not be read completely (the time-out included).
  std::optional<std::string> body;
};

enum class HttpFailure {
  builder,    // the address or the request could not be formed
  connect,    // time-out, name lookup, TCP or TLS
  sending,    // the exchange broke after connecting, before the final headers
  redirect,   // too many redirects, or one to a refused address
  too_large,  // the body passed the request's max_body, or memory ran out holding it
};

using HttpResult = std::expected<HttpReply, HttpFailure>;
using HttpClient = std::function<HttpResult(const HttpRequest&)>;

// PEM text of the root certificates a client trusts.
using RootBundle = std::span<const char>;

// The public roots built into the program.
[[nodiscard]] RootBundle builtin_roots();

// A libcurl client that trusts exactly these roots (never the system store), speaks HTTP/1.1
// over TLS 1.2 or later, follows at most 10 redirects and never forwards Authorization to
// another host.
[[nodiscard]] HttpClient curl_http_client(RootBundle roots);

// How a failed libcurl transfer is told to the core, from what the header callback saw.
struct TransferState {
  bool followed_redirect = false;  // a 3xx with a Location ended a header block
  bool final_headers = false;      // a header block ended with a status that is neither 1xx nor followed
  std::uint16_t status = 0;        // status of the last header block
  bool refused_redirect = false;   // a redirect target failed the request's rule
  bool body_too_large = false;     // the body passed max_body (or could not be held)
};
// The reply with an unread body once the final headers arrived, otherwise the failure kind.
[[nodiscard]] HttpResult classify_curl_failure(int curl_code, const TransferState& state);

}  // namespace qx::platform
