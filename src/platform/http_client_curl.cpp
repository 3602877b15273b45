// libcurl back end of the HTTP client.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http_client.hpp"

namespace qx::platform {

HttpResult classify_curl_failure(int curl_code, const TransferState& state) {
  if (state.body_too_large || curl_code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(HttpFailure::too_large);
  // The final headers were in: the status stands, the body is lost.
  if (state.final_headers) return HttpReply{state.status, std::nullopt};
  if (state.refused_redirect) return std::unexpected(HttpFailure::redirect);
  switch (curl_code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return std::unexpected(HttpFailure::connect);
    case CURLE_TOO_MANY_REDIRECTS:
      return std::unexpected(HttpFailure::redirect);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return std::unexpected(state.followed_redirect ? HttpFailure::redirect : HttpFailure::builder);
    default:
      return std::unexpected(HttpFailure::sending);
  }
}

namespace {

struct Exchange {
  TransferState state;
  bool block_has_location = false;
  std::string location;     // of the current header block
  std::string current_url;  // the address the current reply came from
  const std::function<bool(std::string_view)>* redirect_allowed = nullptr;
  std::string body;
  std::size_t max_body = kMaxReplyBody;
};

struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The absolute address a Location value names from `base`, as curl will resolve it; none when
// it cannot be resolved.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlCleanup> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return std::string(s);
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// Follows the header blocks so that a failure can be placed before or after the final reply.
size_t read_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  if (starts_with_nocase(line, "HTTP/")) {
    const auto sp = line.find(' ');
    unsigned code = 0;
    for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
         i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && code < 1000; ++i)
      code = code * 10 + static_cast<unsigned>(line[i] - '0');
    ex->state.status = static_cast<std::uint16_t>(code);
    ex->block_has_location = false;
    ex->location.clear();
  } else if (starts_with_nocase(line, "location:")) {
    ex->block_has_location = true;
    ex->location = trimmed(line.substr(9));
  } else if (line == "\r\n" || line == "\n") {
    const unsigned s = ex->state.status;
    if (s >= 100 && s < 200) {
      // an interim reply; the real one follows
    } else if (s >= 300 && s < 400 && ex->block_has_location) {
      ex->state.followed_redirect = true;
      if (ex->redirect_allowed && *ex->redirect_allowed) {
        // Checked here, before curl follows: returning short ends the transfer.
        auto target = resolve_location(ex->current_url, ex->location);
        if (!target || !(*ex->redirect_allowed)(*target)) {
          ex->state.refused_redirect = true;
          return 0;
        }
        ex->current_url = std::move(*target);
      }
    } else {
      ex->state.final_headers = true;
    }
  }
  return size * n;
}

// Nothing may be thrown through curl: returning short ends the transfer instead.
size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
  try {
    return read_header(data, size, n, user);
  } catch (...) {
    return 0;
  }
}


size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
  auto* ex = static_cast<Exchange*>(user);
  const size_t bytes = size * n;
  if (bytes > ex->max_body - ex->body.size()) {
    ex->state.body_too_large = true;
    return 0;
  }
  try {
    ex->body.append(data, bytes);
  } catch (...) {
    ex->state.body_too_large = true;
    return 0;
  }
  return bytes;
}

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool header_is_clean(std::string_view h) {
  return h.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpResult perform(RootBundle roots, const HttpRequest& req) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const bool get = req.method == "GET";
  // curl reads 0 as "no limit"; every exchange here must end.
  if (req.timeout.count() <= 0) return std::unexpected(HttpFailure::builder);
  if (!get && req.method != "POST") return std::unexpected(HttpFailure::builder);
  // A line break inside a header value would smuggle extra header lines.
  if (!header_is_clean(req.user_agent) || !std::all_of(req.headers.begin(), req.headers.end(), header_is_clean))
    return std::unexpected(HttpFailure::builder);

  std::unique_ptr<CURL, EasyCleanup> h(curl_easy_init());
  if (!h) return std::unexpected(HttpFailure::builder);
  CURL* c = h.get();

  std::unique_ptr<curl_slist, SlistFree> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    headers.release();
    headers.reset(next);
    return true;
  };
  bool ok = true;
  for (const auto& line : req.headers) ok = ok && add_header(line);
  if (req.body || !get) ok = ok && add_header("Expect:");
  // Without a body curl would announce a form; say nothing instead.
  if (!get && !req.body) ok = ok && add_header("Content-Type:");
  if (!ok) return std::unexpected(HttpFailure::builder);

  Exchange ex;
  ex.current_url = req.url;
  ex.redirect_allowed = &req.redirect_allowed;
  ex.max_body = req.max_body;
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  const char* protocols = req.allow_plain_http ? "http,https" : "https";
  // Every setting is checked: a client that silently lost one must not be used.
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &blob);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  set(CURLOPT_USERAGENT, req.user_agent.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &ex);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &ex);
  // An announced length above the limit is refused before any of the body is read.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::size_t>(req.max_body, INT64_MAX)));
  if (headers) set(CURLOPT_HTTPHEADER, headers.get());
  static const char empty[] = "";
  const char* payload = req.body ? req.body->data() : empty;
  const long payload_size = req.body ? static_cast<long>(req.body->size()) : 0L;
  if (get && req.body) {
    set(CURLOPT_CUSTOMREQUEST, "GET");
    set(CURLOPT_POSTFIELDSIZE, payload_size);
    set(CURLOPT_POSTFIELDS, payload);
  } else if (get) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS always set, so curl never falls back to reading standard input.
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE, payload_size);
    set(CURLOPT_POSTFIELDS, payload);
  }
  if (rc != CURLE_OK) return std::unexpected(HttpFailure::builder);

  rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return classify_curl_failure(rc, ex.state);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  return HttpReply{static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L)), std::move(ex.body)};
}

}  // namespace

HttpClient curl_http_client(RootBundle roots) {
  return [roots](const HttpRequest& req) { return perform(roots, req); };
}

}  // namespace qx::platform
