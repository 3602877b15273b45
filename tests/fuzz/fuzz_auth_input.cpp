// fuzz-libs: qx_auth curl
// What the web-API command lets through must be what libcurl will fetch: an address taken as
// plain http on loopback must have a loopback host in curl's own parse, and one taken as
// https must be https there. Also: a session file that reads back writes the same session.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/api.hpp"
#include "auth/session.hpp"

namespace {

std::string url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK) return "<none>";
  std::string s(out);
  curl_free(out);
  return s;
}

void check_address(const std::string& url) {
  const auto scheme = qx::auth::address_scheme(url);
  if (scheme == qx::auth::AddressScheme::refused) return;
  CURLU* u = curl_url();
  // A URL curl cannot parse is never fetched (curl fails the request), so nothing to check.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    const std::string s = url_part(u, CURLUPART_SCHEME);
    const std::string host = url_part(u, CURLUPART_HOST);
    if (scheme == qx::auth::AddressScheme::https && s != "https") std::abort();
    if (scheme == qx::auth::AddressScheme::loopback_http &&
        !(host == "localhost" || host == "[::1]" || host.starts_with("127."))) {
      std::abort();
    }
  }
  curl_url_cleanup(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_address(text);
  (void)qx::auth::api_path_is_valid(text);
  (void)qx::auth::upper_method(text);
  if (auto s = qx::auth::parse_session_file(text)) {
    if (qx::auth::parse_session_file(qx::auth::session_file_text(*s)) != s) std::abort();
  }
  return 0;
}
