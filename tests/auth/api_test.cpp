// The web-API command with a recording HTTP client: checks, their order, the request as
// sent, the failure texts and the reply body.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <new>
#include <stdexcept>

#include "auth/api.hpp"
#include "fakes.hpp"
#include "records/json.hpp"

namespace {
using qx::ApiCall;
using qx::Value;
using qx::ValueObject;
using qx::auth::AddressScheme;
using qx::platform::HttpFailure;
using qx::platform::HttpReply;
using qx::platform::HttpRequest;
using qx::platform::HttpResult;

class Api : public ::testing::Test {
 protected:
  Api() {
    ctx.store = fake.first;
    ctx.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // Each request is recorded before the prepared answer is returned, so an empty sent proves
    // that a call failed before reaching the client.
    ctx.http = [this](const HttpRequest& r) {
      sent.push_back(r);
      return answer;
    };
    env["QUILLARIX_API_VORN"] = "https://vorn.test";
  }
  void store_token(const std::string& t) { fake.second->entries[{"br.com.vorn.quillarix", "access_token"}] = t; }
  qx::Result<qx::ApiReply> call(std::string method, std::string path, bool auth = false,
                                std::optional<Value> body = std::nullopt, std::string provider = "vorn") {
    return qx::auth::call_api(ApiCall{std::move(provider), std::move(method), std::move(path), std::move(body), auth},
                              ctx);
  }
  // Success becomes "<ok>", so a single text comparison covers both outcomes and never reads the
  // error of a good result.
  static std::string error_of(const qx::Result<qx::ApiReply>& r) { return r ? "<ok>" : r.error().message(); }

  std::pair<qx::platform::CredentialStore, std::shared_ptr<qxtest::FakeStoreState>> fake = qxtest::fake_store();
  std::map<std::string, std::string> env;
  std::vector<HttpRequest> sent;
  HttpResult answer = HttpReply{200, std::string("{}")};
  qx::auth::ApiContext ctx;
};

TEST(ApiChecks, Paths) {
  struct Case {
    // A string_view with an explicit length, since a plain C string would end at the NUL the last
    // two rows are about. "/api/x" is 6 bytes, so length 7 includes the NUL and 15 the "/../../y"
    // after it.
    std::string_view path;
    bool ok;
  } cases[] = {
      {"/api/", true},          {"/api/x?a=b#c", true}, {"/api/%2e%2e/x", true}, {"/api/a.b/c.d", true},
      {"/api", false},          {"/api?x", false},      {"api/x", false},        {"/apix/y", false},
      {"/API/x", false},        {"/api/a..b", false},   {"/api/../x", false},    {"", false},
      {"//api/x", false},
      // The client sends a text only up to a NUL, so the rest would never be checked.
      {std::string_view("/api/x\0", 7), false}, {std::string_view("/api/x\0/../../y", 15), false},
  };
  // The prefix must be "/api/" exactly, in lower case and with its closing slash. Two dots in a
  // row are refused even inside a name such as "a..b", while "%2e%2e" passes because the check
  // looks at the text as written.
  for (const auto& c : cases) EXPECT_EQ(qx::auth::api_path_is_valid(c.path), c.ok) << c.path;
}

TEST(ApiChecks, MethodUpperCasing) {
  EXPECT_EQ(qx::auth::upper_method("get"), "GET");
  EXPECT_EQ(qx::auth::upper_method("Post"), "POST");
  // Upper-casing follows Unicode for these two: the long s (U+017F) becomes S, and the single
  // ligature U+FB06 grows into the two letters ST.
  EXPECT_EQ(qx::auth::upper_method("po\u017ft"), "POST");
  EXPECT_EQ(qx::auth::upper_method("po\ufb06"), "POST");
  // The accented letter keeps its bytes while the ASCII letters around it are raised.
  EXPECT_EQ(qx::auth::upper_method("g\xc3\xa9t"), "G\xc3\xa9T");
}

TEST(ApiChecks, AddressSchemes) {
  struct Case {
    const char* url;
    AddressScheme want;
  } cases[] = {
      {"https://api.vorn.test/api/x", AddressScheme::https},
      {"HTTPS://api.vorn.test:8443/api/x", AddressScheme::https},
      {"https://h//api/x", AddressScheme::https},
      {"http://127.0.0.1:8080/api/x", AddressScheme::loopback_http},
      {"http://127.1.2.3/api/x", AddressScheme::loopback_http},
      {"http://localhost:3000/api/x", AddressScheme::loopback_http},
      {"http://[::1]:3000/api/x", AddressScheme::loopback_http},
      {"http://api.vorn.test/api/x", AddressScheme::refused},
      {"http://10.0.0.1/api/x", AddressScheme::refused},
      {"http://127.0.0.1.evil.test/api/x", AddressScheme::refused},
      {"http://127.0.0.1@evil.test/api/x", AddressScheme::refused},
      {"http://127.0.0.1:80@evil.test/api/x", AddressScheme::refused},
      {"http://127.0.0.1\\@evil.test/api/x", AddressScheme::refused},
      {"http://127.0.0.256/api/x", AddressScheme::refused},
      {"http://localhost:/api/x", AddressScheme::refused},
      {"file:///etc/passwd#/api/x", AddressScheme::refused},
      {"ftp://h/api/x", AddressScheme::refused},
      {"/api/x", AddressScheme::refused},
      {"https:///api/x", AddressScheme::refused},
      {"https:/h/api/x", AddressScheme::refused},
  };
  for (const auto& c : cases) EXPECT_EQ(qx::auth::address_scheme(c.url), c.want) << c.url;
}

TEST(ApiChecks, ReplyBodies) {
  // White space around the JSON is accepted, and the order of the keys in the text does not matter
  // to the comparison.
  EXPECT_EQ(qx::auth::reply_body_value(" {\"b\":1,\"a\":[]}\n"),
            Value(ValueObject{{"a", Value(qx::ValueArray{})}, {"b", Value(std::uint64_t{1})}}));
  EXPECT_EQ(qx::auth::reply_body_value(""), Value(""));
  EXPECT_EQ(qx::auth::reply_body_value("<html>x</html>"), Value("<html>x</html>"));
  // A second value after the first means the text is not one JSON document, so all of it is kept
  // as a string.
  EXPECT_EQ(qx::auth::reply_body_value("{\"a\":1} {}"), Value("{\"a\":1} {}"));
  // 0xE9 alone is not valid UTF-8 and is replaced by U+FFFD, written here as its three bytes.
  EXPECT_EQ(qx::auth::reply_body_value("caf\xe9"), Value("caf\xef\xbf\xbd"));
  EXPECT_EQ(qx::auth::reply_body_value("\"\xff\""), Value("\xef\xbf\xbd"));  // lossy, then JSON
  // 100 nested arrays still parse, 300 do not; past the depth limit the body falls back to its own
  // text instead of failing the call.
  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  EXPECT_TRUE(qx::auth::reply_body_value(shallow).is_array());
  EXPECT_EQ(qx::auth::reply_body_value(deep), Value(deep));
}

TEST_F(Api, ChecksComeInTheirOrderAndSendNothing) {
  // The trailing # would turn the appended API path into a mere fragment, leaving the URL pointing
  // at a local file.
  env["QUILLARIX_API_VORN"] = "file:///etc/passwd#";
  // The calls run while the array is being built, so the address above must be set first. Each row
  // breaks several rules at once and expects the error of the earliest check: "/api" with provider
  // "x" and PUT reports the path.
  struct Case {
    const char* what;
    qx::Result<qx::ApiReply> r;
    const char* want;
  } cases[] = {
      {"bad path before provider", call("PUT", "/api", true, {}, "x"), "caminho inválido"},
      {"provider before method", call("PUT", "/api/x", true, {}, "x"), "provedor desconhecido"},
      {"method before address", call("PUT", "/api/x", true), "método não suportado"},
      {"address before token", call("GET", "/api/x", true), "builder error for url (file:///etc/passwd#/api/x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.r), c.want) << c.what;
  // An empty base is not replaced by a default: the URL is then the bare path, which has no scheme
  // and is refused.
  env["QUILLARIX_API_VORN"] = "";
  EXPECT_EQ(error_of(call("GET", "/api/x")), "builder error for url (/api/x)");
  env["QUILLARIX_API_VORN"] = "https://vorn.test";
  // No token has been stored, which reads as an expired session; a store that fails, as in the
  // next step, is reported with its own reason.
  EXPECT_EQ(error_of(call("GET", "/api/x", true)), "sessão expirada");
  fake.second->failures["get access_token"] = {false, "Could not connect"};
  EXPECT_EQ(error_of(call("GET", "/api/x", true)), "cofre do sistema: Could not connect");
  // This must come before the last call, which does reach the client. That call succeeds although
  // the store is still set to fail.
  EXPECT_TRUE(sent.empty());
  // A token is only looked up when the call asks for it.
  EXPECT_EQ(error_of(call("GET", "/api/x", false)), "<ok>");
}

TEST_F(Api, RequestAsSent) {
  store_token("tok-B");
  // The base ends in a slash and the path starts with one. The two are joined as they are, hence
  // the double slash expected below.
  env["QUILLARIX_API_VORN"] = "http://127.0.0.1:9/";
  ASSERT_TRUE(call("get", "/api/me?x=%20", true, Value(ValueObject{})));
  ASSERT_TRUE(call("Post", "/api/login", false, Value(ValueObject{{"z", Value(1.5)}, {"a", Value(nullptr)}})));
  ASSERT_TRUE(call("POST", "/api/logout", false, Value(nullptr)));
  env["QUILLARIX_API_VORN"] = "https://vorn.test";
  ASSERT_TRUE(call("GET", "/api/x", false));
  // Stops the test before the indexes below could run past the end; sent keeps the order of the
  // calls.
  ASSERT_EQ(sent.size(), 4u);

  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].url, "http://127.0.0.1:9//api/me?x=%20");
  // Allowed because the base is a loopback address; the https base of the last call leaves it off.
  EXPECT_TRUE(sent[0].allow_plain_http);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].headers,
            (std::vector<std::string>{"Authorization: Bearer tok-B", "Content-Type: application/json"}));
  EXPECT_EQ(sent[0].user_agent, "Quillarix/1.0.0");
  // The fixture never sets a time-out, so this is the context's default.
  EXPECT_EQ(sent[0].timeout, std::chrono::milliseconds(20000));

  EXPECT_EQ(sent[1].method, "POST");
  // The keys are written in sorted order, although z was given first.
  EXPECT_EQ(sent[1].body, R"({"a":null,"z":1.5})");
  // No Authorization header, though a token is in the store: this call did not ask for one.
  EXPECT_EQ(sent[1].headers, std::vector<std::string>{"Content-Type: application/json"});

  EXPECT_EQ(sent[2].body, std::nullopt);  // null counts as absent
  EXPECT_TRUE(sent[2].headers.empty());

  EXPECT_EQ(sent[3].url, "https://vorn.test/api/x");
  EXPECT_FALSE(sent[3].allow_plain_http);
}

TEST_F(Api, ClientFailuresAndReplies) {
  const std::string url = "https://vorn.test/api/x";
  // An empty want_error marks a row that expects a reply; want_reply is ignored in the others.
  struct Case {
    HttpResult answer;
    std::string want_error;
    qx::ApiReply want_reply;
  } cases[] = {
      {std::unexpected(HttpFailure::connect), "sem conexão com o servidor", {}},
      {std::unexpected(HttpFailure::builder), "builder error for url (" + url + ")", {}},
      {std::unexpected(HttpFailure::sending), "error sending request for url (" + url + ")", {}},
      {std::unexpected(HttpFailure::redirect), "error following redirect for url (" + url + ")", {}},
      {std::unexpected(HttpFailure::too_large), "resposta do servidor grande demais (mais de 16 MiB)", {}},
      {HttpReply{404, R"({"erro":"x"})"}, "", {404, Value(ValueObject{{"erro", Value("x")}})}},
      {HttpReply{500, "<html>"}, "", {500, Value("<html>")}},
      {HttpReply{204, ""}, "", {204, Value("")}},
      {HttpReply{200, std::nullopt}, "", {200, Value("")}},
  };
  // HTTP error statuses such as 404 and 500 are replies, not failures. A missing body and an empty
  // one both come back as an empty string.
  for (const auto& c : cases) {
    answer = c.answer;
    auto r = call("GET", "/api/x");
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.want_reply);
    } else {
      EXPECT_EQ(error_of(r), c.want_error);
    }
  }
  answer = HttpReply{204, ""};
  EXPECT_EQ(qxtest::answer(qx::auth::auth_api(ApiCall{"vorn", "GET", "/api/204", std::nullopt, false}, ctx)),
            R"({"status":204,"body":""})");
}

TEST(ApiRunner, ASlowCallDoesNotHoldUpAnother) {
  // Holds the slow call inside the client until the test lets it go. The shared_future can be
  // copied, so the lambda that captures it stays copyable too.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  qx::auth::ApiContext ctx;
  ctx.env = [](const char*) { return std::optional<std::string>("https://vorn.test"); };
  ctx.http = [released](const HttpRequest& r) -> HttpResult {
    if (r.url.ends_with("/slow")) released.wait();
    return HttpReply{200, std::string("1")};
  };
  // Leaves out the body and auth keys, so the test also shows that a call is accepted without
  // them.
  auto args = [](const char* path) {
    return Value(ValueObject{{"call", Value(ValueObject{{"provider", Value("vorn")},
                                                        {"method", Value("GET")},
                                                        {"path", Value(path)}})}});
  };
  // Declared before the runner, so they are destroyed after it; the callbacks hold references to
  // them.
  std::promise<std::string> slow, fast, bad;
  auto answer_to = [](std::promise<std::string>& p) {
    return [&p](qx::Result<std::string> r) { p.set_value(qxtest::answer(r)); };
  };
  qx::auth::ApiRunner runner;
  qx::auth::auth_api_task(runner, args("/api/slow"), ctx, answer_to(slow));
  qx::auth::auth_api_task(runner, args("/api/fast"), ctx, answer_to(fast));
  // Arguments without "call" are answered through the same callback, as an error text.
  qx::auth::auth_api_task(runner, Value(ValueObject{}), ctx, answer_to(bad));
  // The fast call is answered while the slow one still waits.
  auto f = fast.get_future();
  // Kept in a variable, not asserted on the spot: a failed assertion would leave the test before
  // the slow call had been released.
  const bool in_time = f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  runner.wait_idle();
  ASSERT_TRUE(in_time);
  EXPECT_EQ(f.get(), R"({"status":200,"body":1})");
  auto s = slow.get_future();
  // A wait of zero seconds: once wait_idle returns, the slow call's answer must already have been
  // delivered.
  ASSERT_EQ(s.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(s.get(), R"({"status":200,"body":1})");
  EXPECT_EQ(bad.get_future().get(),
            "error: invalid args `call` for command `auth_api`: command auth_api missing required key call");
}

// Running out of memory has a text of its own; another exception is reported as "task: " followed
// by its what() text.
TEST(ApiRunner, WhatACallThrowsBecomesItsAnswer) {
  // Thrown on the call's own thread, either would end the whole program.
  struct Case {
    std::function<void()> thrower;
    const char* want;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "error: memória insuficiente"},
      {[] { throw std::runtime_error("quebrou"); }, "error: task: quebrou"},
  };
  qx::auth::ApiRunner runner;
  for (const auto& c : cases) {
    // Belongs to one pass of the loop and is referred to by the callback, so the pass waits for
    // the answer before moving on.
    std::promise<std::string> got;
    runner.run(
        [&c]() -> qx::Result<std::string> {
          c.thrower();
          return std::string("unreachable");
        },
        [&got](qx::Result<std::string> r) { got.set_value(qxtest::answer(r)); });
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get(), c.want);
  }
  // The answer is set from within the callback, so the last run may still be finishing when its
  // text has been read.
  runner.wait_idle();
}

}  // namespace
