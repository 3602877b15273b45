// qxtool auth ...: the session commands and the web-API command from a shell, for trying a
// provider by hand and for the shell-driven checks. Same bodies and texts as the program.
#include <cstdlib>
#include <future>
#include <string>

#include "auth/api.hpp"
#include "auth/session.hpp"
#include "cli/cli.hpp"
#include "config/app_config.hpp"
#include "platform/credential_store.hpp"
#include "platform/http_client.hpp"
#ifdef QX_HAVE_TEST_ROOTS
#include "platform/test_roots.hpp"
#endif
#include "records/json.hpp"

namespace {

constexpr const char* kUsage =
    "[--data DIR] [--http-timeout-ms N] [--test-ca] session-load | session-save ARGS | session-clear | "
    "api ARGS   (ARGS: the command's JSON argument object; DIR defaults to "
    "$XDG_DATA_HOME/br.com.vorn.quillarix)";

// An empty XDG_DATA_HOME counts as unset and leads to .local/share under HOME; with no HOME
// either, the path is relative to the working directory.
std::filesystem::path default_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::filesystem::path(x) / qx::config::kIdentifier;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local/share" / qx::config::kIdentifier;
}

int answer(const qx::Result<std::string>& r) { return r ? qxcli::ok(*r) : qxcli::fail(r.error().message()); }

// A missing argument becomes an empty object, so it is the command that decides what it lacks, not
// the JSON parser.
qx::Result<qx::Value> parse_args(const qxcli::Args& a, size_t i) {
  if (i >= a.size()) return qx::Value(qx::ValueObject{});
  return qx::parse_value(a[i]);
}

qxcli::Register auth_cmd("auth", kUsage, [](const qxcli::Args& a) {
  std::filesystem::path data = default_data_dir();
  long timeout_ms = qx::auth::kApiTimeout.count();
  bool test_ca = false;
  size_t i = 0;
  // Options end at the first word without a leading --, and that word is the command, so they have
  // to come before it. An option that lacks its value, such as a final --data, falls through to
  // the usage text.
  for (; i < a.size() && a[i].starts_with("--"); ++i) {
    if (a[i] == "--data" && i + 1 < a.size()) {
      data = a[++i];
    } else if (a[i] == "--http-timeout-ms" && i + 1 < a.size()) {
      timeout_ms = std::strtol(a[++i].c_str(), nullptr, 10);
      if (timeout_ms <= 0) return qxcli::fail("--http-timeout-ms: a positive number of milliseconds");
    } else if (a[i] == "--test-ca") {
      test_ca = true;  // trusts tests/fixtures/tls/ca.pem besides the built-in roots
    } else {
      return qxcli::fail(std::string("usage: auth ") + kUsage);
    }
  }
  if (i >= a.size()) return qxcli::fail(std::string("usage: auth ") + kUsage);
  const std::string cmd = a[i++];
  const qx::platform::CredentialStore store = qx::platform::secret_service_store();
  // These two take no argument object and so return before anything is parsed as JSON.
  if (cmd == "session-load") return answer(qx::auth::session_load(store, data));
  if (cmd == "session-clear") return answer(qx::auth::session_clear(store, data));
  auto args = parse_args(a, i);
  if (!args) return qxcli::fail(args.error().message());
  if (cmd == "session-save") return answer(qx::auth::session_save_command(store, data, *args));
  if (cmd == "api") {
    qx::auth::ApiContext ctx;
    ctx.store = store;
    qx::platform::RootBundle roots = qx::platform::builtin_roots();
#ifdef QX_HAVE_TEST_ROOTS
    if (test_ca) roots = qx::platform::builtin_roots_with_test_ca();
#else
    // The flag is refused instead of ignored, so that a check written for the test roots does not
    // go on with only the built-in ones.
    if (test_ca) return qxcli::fail("--test-ca: this build has no test roots (QX_TEST_CA=OFF)");
#endif
    ctx.http = qx::platform::curl_http_client(roots);
    ctx.timeout = std::chrono::milliseconds(timeout_ms);
    // The task reports through a callback, and the promise turns that into a blocking wait. get()
    // returns only once the value is set, so done is still alive when the callback uses its
    // reference.
    std::promise<qx::Result<std::string>> done;
    qx::auth::ApiRunner runner;
    qx::auth::auth_api_task(runner, std::move(*args), std::move(ctx),
                            [&done](qx::Result<std::string> r) { done.set_value(std::move(r)); });
    // Both outcomes pass through answer, which prints the text on success and the error's message
    // on failure, as for the session commands.
    return answer(done.get_future().get());
  }
  return qxcli::fail(std::string("usage: auth ") + kUsage);
});

}  // namespace
