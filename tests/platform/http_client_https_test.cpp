// The libcurl client against a real loopback TLS server.
#include <gtest/gtest.h>

#include <string>

#include "https/https_server.hpp"
#include "platform/http_client.hpp"
#include "platform/test_roots.hpp"

namespace {
using namespace std::chrono_literals;
using qx::platform::HttpFailure;
using qx::platform::HttpRequest;

class HttpsClient : public qxtest::HttpsSuite {
 protected:
  HttpRequest get(const std::string& path) const {
    HttpRequest r;
    r.method = "GET";
    r.url = server.origin() + path;
    r.user_agent = "qx-test/1";
    r.timeout = 15s;  // ample even under a sanitizer on a busy machine; the stall tests shorten it
    return r;
  }
  qx::platform::HttpResult send(const HttpRequest& r) const { return client(r); }

  const qxtest::HttpsServer& server = *server_;
  qx::platform::HttpClient client = qx::platform::curl_http_client(qx::platform::builtin_roots_with_test_ca());
};

// The echo route answers how it saw the request: {method, version, ua, auth, ctype, expect, body}.
std::string echo_field(const std::string& json, const std::string& key) {
  const std::string k = "\"" + key + "\": ";
  const auto at = json.find(k);
  if (at == std::string::npos) return "<absent>";
  const auto start = at + k.size();
  if (json.compare(start, 4, "null") == 0) return "null";
  std::string out;
  for (size_t i = start + 1; i < json.size() && json[i] != '"'; ++i) out += json[i] == '\\' ? json[++i] : json[i];
  return out;
}

TEST_F(HttpsClient, SendsMethodHeadersAndBodyAsGiven) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
    std::vector<std::string> headers;
    const char* want_ctype;
    const char* want_body;
  } cases[] = {
      {"GET", std::nullopt, {}, "null", "null"},
      {"GET", "{}", {"Content-Type: application/json"}, "application/json", "{}"},
      {"POST", "{\"a\":1}", {"Content-Type: application/json", "Authorization: Bearer t-1"}, "application/json",
       "{\"a\":1}"},
      // A POST without a body names no form content type.
      {"POST", std::nullopt, {}, "null", "null"},
  };
  for (const auto& c : cases) {
    auto req = get("/api/echo?q=1");
    req.method = c.method;
    req.body = c.body;
    req.headers = c.headers;
    auto r = send(req);
    ASSERT_TRUE(r.has_value()) << c.method;
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(r->body.has_value());
    const std::string& j = *r->body;
    EXPECT_EQ(echo_field(j, "method"), c.method);
    EXPECT_EQ(echo_field(j, "path"), "/api/echo?q=1");
    EXPECT_EQ(echo_field(j, "version"), "HTTP/1.1");
    EXPECT_EQ(echo_field(j, "ua"), "qx-test/1");
    EXPECT_EQ(echo_field(j, "expect"), "null");
    EXPECT_EQ(echo_field(j, "ctype"), c.want_ctype) << c.method;
    EXPECT_EQ(echo_field(j, "body"), c.want_body) << c.method;
    EXPECT_EQ(echo_field(j, "auth"), c.headers.size() > 1 ? "Bearer t-1" : "null");
  }
}

TEST_F(HttpsClient, StatusesAndBodiesPassThrough) {
  auto r204 = send(get("/api/204"));
  ASSERT_TRUE(r204.has_value());
  EXPECT_EQ(r204->status, 204);
  EXPECT_EQ(r204->body, "");
  auto r500 = send(get("/api/500"));
  ASSERT_TRUE(r500.has_value());
  EXPECT_EQ(r500->status, 500);
  EXPECT_EQ(r500->body, "<html><body>falhou</body></html>");
  // A POST redirected by 302 arrives as a GET without its body.
  auto req = get("/api/to-echo");
  req.method = "POST";
  req.body = "{}";
  auto moved = send(req);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(echo_field(*moved->body, "method"), "GET");
  EXPECT_EQ(echo_field(*moved->body, "body"), "null");
}

TEST_F(HttpsClient, TimeOutsAreCutByTheTotalLimit) {
  // Headers in time, body stalled: the status stands, the body is lost. The limit leaves room
  // for a handshake on a loaded machine under the sanitizers.
  auto stalled_body = get("/api/stall-body");
  stalled_body.timeout = 8s;
  auto body = send(stalled_body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->status, 200);
  EXPECT_FALSE(body->body.has_value());
  auto stalled_headers = get("/api/stall-headers");
  stalled_headers.timeout = 3s;
  auto headers = send(stalled_headers);
  ASSERT_FALSE(headers.has_value());
  EXPECT_EQ(headers.error(), HttpFailure::connect);
}

TEST_F(HttpsClient, FailuresAreClassified) {
  struct Case {
    std::string url;
    bool allow_http;
    HttpFailure want;
  } cases[] = {
      {server.origin() + "/api/loop", false, HttpFailure::redirect},
      // Redirect targets are held to the same protocols: a file can never be read.
      {server.origin() + "/api/to-file", false, HttpFailure::redirect},
      {server.origin() + "/api/close", false, HttpFailure::sending},
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/api/echo", false, HttpFailure::builder},
      {"file:///etc/hostname", true, HttpFailure::builder},
      {"/api/x", false, HttpFailure::builder},
      // Nothing listens on port 1.
      {"https://127.0.0.1:1/api/x", false, HttpFailure::connect},
  };
  for (const auto& c : cases) {
    auto req = get("");
    req.url = c.url;
    req.allow_plain_http = c.allow_http;
    auto r = send(req);
    ASSERT_FALSE(r.has_value()) << c.url;
    EXPECT_EQ(r.error(), c.want) << c.url;
  }
}

TEST_F(HttpsClient, BodiesPastTheLimitAreRefused) {
  constexpr std::size_t kLimit = qx::platform::kMaxReplyBody;
  struct Case {
    const char* path;
    std::optional<std::size_t> want_size;  // none: refused as too large
  } cases[] = {
      {"/api/big?mib=15.5", std::size_t(15.5 * 1048576)},
      {"/api/chunked?mib=16", kLimit},  // exactly the limit still passes
      {"/api/big?mib=16.001", std::nullopt},  // announced: refused before the body
      {"/api/chunked?mib=17", std::nullopt},
      // Without the limit this would run into the time-out and answer 200.
      {"/api/endless", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = send(get(c.path));
    if (c.want_size) {
      ASSERT_TRUE(r.has_value()) << c.path;
      ASSERT_TRUE(r->body.has_value()) << c.path;
      EXPECT_EQ(r->body->size(), *c.want_size) << c.path;
    } else {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error(), HttpFailure::too_large) << c.path;
    }
  }
  // A request's own smaller limit holds too.
  auto small = get("/api/chunked?mib=1");
  small.max_body = 1000;
  auto r = send(small);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), HttpFailure::too_large);
}

TEST_F(HttpsClient, AuthorizationIsNotForwardedToAnotherHost) {
  // 127.0.0.1 redirects to localhost: same server, another host name.
  auto req = get("/api/to-localhost");
  req.headers = {"Authorization: Bearer secret-1"};
  auto r = send(req);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(echo_field(*r->body, "path"), "/api/echo");
  EXPECT_EQ(echo_field(*r->body, "auth"), "null");
}

TEST(HttpsTrust, OnlyTheGivenRootsAreTrusted) {
  // The fixture CA is unknown to the program's own roots, and the other CA to both; the
  // system store is never consulted, even when OpenSSL is pointed at the fixture CA.
  ::setenv("SSL_CERT_FILE", QX_SOURCE_DIR "/tests/fixtures/tls/ca.pem", 1);
  qxtest::HttpsServer trusted;
  qxtest::HttpsServer other("other-srv.pem", "other-srv.key");
  ASSERT_TRUE(trusted.ok() && other.ok());
  struct Case {
    qx::platform::RootBundle roots;
    const qxtest::HttpsServer* srv;
    bool ok;
  } cases[] = {
      {qx::platform::builtin_roots_with_test_ca(), &trusted, true},
      {qx::platform::builtin_roots(), &trusted, false},
      {qx::platform::builtin_roots_with_test_ca(), &other, false},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.method = "GET";
    req.url = c.srv->origin() + "/api/204";
    req.timeout = 15s;
    auto r = qx::platform::curl_http_client(c.roots)(req);
    EXPECT_EQ(r.has_value(), c.ok) << req.url;
    if (!r) {
      EXPECT_EQ(r.error(), HttpFailure::connect);
    }
  }
  ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
