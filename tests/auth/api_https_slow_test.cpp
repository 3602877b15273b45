// The program's own 20 s total time-out, unshortened. The server stalls for 60 s, so without
// the time-out the call would end with a broken connection instead.
#include <gtest/gtest.h>

#include "auth/api.hpp"
#include "fakes.hpp"
#include "https/https_server.hpp"
#include "platform/test_roots.hpp"

namespace {

TEST(ApiHttpsSlow, SilentServerIsCutByTheTotalTimeOut) {
  qxtest::HttpsServer server;
  ASSERT_TRUE(server.ok());
  qx::auth::ApiContext ctx;  // timeout left at its default
  ctx.store = qxtest::fake_store().first;
  ctx.http = qx::platform::curl_http_client(qx::platform::builtin_roots_with_test_ca());
  const std::string origin = server.origin();
  ctx.env = [origin](const char*) { return std::optional<std::string>(origin); };
  ASSERT_EQ(ctx.timeout, std::chrono::seconds(20));
  auto r = qx::auth::auth_api(qx::ApiCall{"vorn", "GET", "/api/stall-headers", std::nullopt, false}, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "sem conexão com o servidor");
}

}  // namespace
