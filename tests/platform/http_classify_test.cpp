// Where a failed transfer lands, from the libcurl code and what the headers showed.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "platform/http_client.hpp"

namespace {
using qx::platform::classify_curl_failure;
using qx::platform::HttpFailure;
using qx::platform::TransferState;

TEST(HttpClassify, FailuresBeforeTheFinalHeaders) {
  const TransferState fresh{};
  // A redirect was followed, but the final headers have not arrived; 302 is the status seen so far
  // and must not come back as an answer.
  const TransferState redirected{true, false, 302};
  // The same code can land differently: a malformed or unsupported URL is the caller's own in a
  // fresh transfer, giving builder, but came from the server after a redirect, giving redirect. A
  // time-out is connect in both.
  struct Case {
    CURLcode rc;
    TransferState state;
    HttpFailure want;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, fresh, HttpFailure::connect},
      {CURLE_COULDNT_CONNECT, fresh, HttpFailure::connect},
      {CURLE_OPERATION_TIMEDOUT, fresh, HttpFailure::connect},
      {CURLE_OPERATION_TIMEDOUT, redirected, HttpFailure::connect},
      {CURLE_SSL_CONNECT_ERROR, fresh, HttpFailure::connect},
      {CURLE_PEER_FAILED_VERIFICATION, fresh, HttpFailure::connect},
      {CURLE_UNSUPPORTED_PROTOCOL, fresh, HttpFailure::builder},
      {CURLE_URL_MALFORMAT, fresh, HttpFailure::builder},
      {CURLE_UNSUPPORTED_PROTOCOL, redirected, HttpFailure::redirect},
      {CURLE_URL_MALFORMAT, redirected, HttpFailure::redirect},
      {CURLE_TOO_MANY_REDIRECTS, redirected, HttpFailure::redirect},
      {CURLE_GOT_NOTHING, fresh, HttpFailure::sending},
      {CURLE_SEND_ERROR, fresh, HttpFailure::sending},
      {CURLE_RECV_ERROR, redirected, HttpFailure::sending},
      {CURLE_WEIRD_SERVER_REPLY, fresh, HttpFailure::sending},
  };
  for (const auto& c : cases) {
    auto r = classify_curl_failure(c.rc, c.state);
    ASSERT_FALSE(r.has_value()) << "rc " << c.rc;
    EXPECT_EQ(r.error(), c.want) << "rc " << c.rc << " redirected " << c.state.followed_redirect;
  }
}

TEST(HttpClassify, AnyFailureAfterTheFinalHeadersKeepsTheStatusAndLosesTheBody) {
  // CURLE_URL_MALFORMAT gave redirect above with the same redirect flag; once the final headers
  // are in, their status wins over the code.
  for (CURLcode rc : {CURLE_OPERATION_TIMEDOUT, CURLE_RECV_ERROR, CURLE_PARTIAL_FILE, CURLE_URL_MALFORMAT}) {
    auto r = classify_curl_failure(rc, TransferState{true, true, 404});
    ASSERT_TRUE(r.has_value()) << "rc " << rc;
    EXPECT_EQ(r->status, 404);
    EXPECT_FALSE(r->body.has_value());
  }
}

TEST(HttpRequests, ThoseThatCannotBeFormedAreRefusedBeforeAnyTraffic) {
  const auto client = qx::platform::curl_http_client(qx::platform::builtin_roots());
  auto base = [] {
    qx::platform::HttpRequest r;
    r.method = "GET";
    // A request that did go out would fail with connect, not builder, so the error tells the two
    // apart.
    r.url = "https://127.0.0.1:1/api/x";  // never reached
    return r;
  };
  std::vector<qx::platform::HttpRequest> cases(4, base());
  cases[0].method = "PUT";
  cases[1].timeout = std::chrono::milliseconds(0);  // curl would read it as no limit
  // The line break would put a second header line on the wire.
  cases[2].headers = {"Authorization: Bearer a\r\nX-Evil: 1"};
  // The length 4 keeps the NUL and the x; without it the string would end at "ua" and be an
  // ordinary agent.
  cases[3].user_agent = std::string("ua\0x", 4);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto r = client(cases[i]);
    ASSERT_FALSE(r.has_value()) << i;
    EXPECT_EQ(r.error(), HttpFailure::builder) << i;
  }
}

}  // namespace
