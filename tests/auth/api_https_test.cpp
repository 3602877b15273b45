// The web-API command end to end: libcurl with the test roots against the loopback server.
#include <gtest/gtest.h>

#include "auth/api.hpp"
#include "fakes.hpp"
#include "https/https_server.hpp"
#include "platform/test_roots.hpp"
#include "records/json.hpp"

namespace {
using namespace std::chrono_literals;
using qx::ApiCall;
using qx::Value;

// Runs calls through the real curl client while the credential store and the environment stay
// fakes, so the token and the server address are under the test's control.
class ApiHttps : public qxtest::HttpsSuite {
 protected:
  void SetUp() override {
    HttpsSuite::SetUp();
    ctx.store = fake.first;
    ctx.http = qx::platform::curl_http_client(qx::platform::builtin_roots_with_test_ca());
    ctx.timeout = 15s;  // ample even under a sanitizer on a busy machine; the stalls shorten it
    const std::string origin = server_->origin();
    // The origin is captured by value because the lambda outlives SetUp. Other variable names read
    // as unset.
    ctx.env = [origin](const char* name) {
      return std::string(name) == "QUILLARIX_API_VORN" ? std::optional<std::string>(origin) : std::nullopt;
    };
    fake.second->entries[{"br.com.vorn.quillarix", "access_token"}] = "tok-B";
  }
  // Goes through call_api, which hands back status and body as values; RepliesAndFailures uses
  // auth_api instead, which gives the reply as JSON text.
  qx::Result<qx::ApiReply> call(const std::string& method, const std::string& path, bool auth,
                                std::optional<Value> body = std::nullopt) {
    return qx::auth::call_api(ApiCall{"vorn", method, path, std::move(body), auth}, ctx);
  }
  // The first half is the store the code under test uses, the second the state behind it, which a
  // test can fill or make fail.
  std::pair<qx::platform::CredentialStore, std::shared_ptr<qxtest::FakeStoreState>> fake = qxtest::fake_store();
  qx::auth::ApiContext ctx;
};

TEST_F(ApiHttps, EchoShowsTheRequestAsTheServerSawIt) {
  // The method is given in lower case and must arrive as GET. An empty object still counts as a
  // body, so even this GET carries "{}" and a content type.
  auto get = call("get", "/api/echo", true, Value(qx::ValueObject{}));
  ASSERT_TRUE(get.has_value()) << get.error().message();
  EXPECT_EQ(get->status, 200);
  const Value& b = get->body;
  ASSERT_TRUE(b.is_object()) << qx::write_value_json(b);
  EXPECT_EQ(*b.find("method"), Value("GET"));
  EXPECT_EQ(*b.find("ua"), Value("Quillarix/1.0.0"));
  EXPECT_EQ(*b.find("auth"), Value("Bearer tok-B"));
  EXPECT_EQ(*b.find("ctype"), Value("application/json"));
  EXPECT_EQ(*b.find("body"), Value("{}"));
  EXPECT_EQ(*b.find("version"), Value("HTTP/1.1"));

  // A null value counts as no body, so no content type is sent. With auth false the stored token
  // must stay out of the request.
  auto post = call("POST", "/api/echo", false, Value(nullptr));
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(*post->body.find("method"), Value("POST"));
  EXPECT_TRUE(post->body.find("auth")->is_null());
  EXPECT_TRUE(post->body.find("ctype")->is_null());
}

TEST_F(ApiHttps, RepliesAndFailures) {
  const std::string origin = server_->origin();
  // The rows fix some less obvious outcomes: bytes that are not UTF-8 turn into U+FFFD, JSON
  // nested 300 deep comes back as plain text, and a body that stalls after the headers still
  // yields its status with an empty body, while stalled headers are a connection error.
  struct Case {
    const char* path;
    std::string want;  // the answer's JSON text, or the error text
  } cases[] = {
      {"/api/204", R"({"status":204,"body":""})"},
      {"/api/404", R"({"status":404,"body":{"code":404,"erro":"nao achei"}})"},
      {"/api/500", R"({"status":500,"body":"<html><body>falhou</body></html>"})"},
      {"/api/latin1", "{\"status\":200,\"body\":\"caf\xef\xbf\xbd \xef\xbf\xbd\"}"},
      {"/api/deep?n=300", R"({"status":200,"body":")" + std::string(300, '[') + std::string(300, ']') + "\"}"},
      {"/api/stall-body", R"({"status":200,"body":""})"},
      {"/api/stall-headers", "sem conexão com o servidor"},
      {"/api/loop", "error following redirect for url (" + origin + "/api/loop)"},
      {"/api/close", "error sending request for url (" + origin + "/api/close)"},
  };
  for (const auto& c : cases) {
    // The stall rows finish only when the time-out fires, so they get a short one; the others keep
    // the ample limit.
    ctx.timeout = std::string_view(c.path).starts_with("/api/stall") ? 3s : 15s;
    auto r = qx::auth::auth_api(ApiCall{"vorn", "GET", c.path, std::nullopt, false}, ctx);
    EXPECT_EQ(r ? *r : r.error().message(), c.want) << c.path;
  }
}

// With a loopback http base a redirect may stay on this machine, but never leaves for plain
// http elsewhere (0.0.0.0 reaches the same server, so a followed redirect would be answered).
TEST(ApiPlainHttp, RedirectsKeepToTheAddressRule) {
  qxtest::HttpsServer server("srv.pem", "srv.key", /*plain=*/true);
  ASSERT_TRUE(server.ok()) << "test server did not start";
  auto fake = qxtest::fake_store();
  fake.second->entries[{"br.com.vorn.quillarix", "access_token"}] = "tok-B";
  qx::auth::ApiContext ctx;
  ctx.store = fake.first;
  ctx.http = qx::platform::curl_http_client(qx::platform::builtin_roots_with_test_ca());
  ctx.timeout = 15s;
  const std::string origin = server.origin();
  ASSERT_TRUE(origin.starts_with("http://127.0.0.1:"));
  ctx.env = [origin](const char* name) {
    return std::string(name) == "QUILLARIX_API_VORN" ? std::optional<std::string>(origin) : std::nullopt;
  };
  // Each call asks for the token, so the replies also show whether it survives a redirect.
  auto call = [&](const char* path) { return qx::auth::call_api(ApiCall{"vorn", "GET", path, std::nullopt, true}, ctx); };

  // A redirect that stays on the same origin keeps the Authorization header.
  auto same = call("/api/to-echo");
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(*same->body.find("auth"), Value("Bearer tok-B"));
  auto local = call("/api/to-localhost");
  ASSERT_TRUE(local.has_value()) << local.error().message();
  EXPECT_EQ(local->status, 200);

  // The refusal names the address first asked for, not the redirect's target. The body in the
  // failure message is read only if the call wrongly succeeded, when there is one.
  auto other = call("/api/to-other-host");
  ASSERT_FALSE(other.has_value()) << qx::write_value_json(other->body);
  EXPECT_EQ(other.error().message(), "error following redirect for url (" + origin + "/api/to-other-host)");
}

}  // namespace
