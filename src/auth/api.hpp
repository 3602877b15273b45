#pragma once
// The authenticated web-API proxy: every call of the page to a provider's web service.
// The bearer token is added here and never leaves the native side.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "auth/session.hpp"
#include "platform/credential_store.hpp"
#include "platform/http_client.hpp"
#include "records/error.hpp"
#include "records/records.hpp"

namespace qx::auth {

inline constexpr std::string_view kUserAgent = "Quillarix/1.0.0";
inline constexpr std::chrono::milliseconds kApiTimeout{20000};

// What a call needs from outside; copied into each call, so a call owns everything it uses.
struct ApiContext {
  platform::CredentialStore store;
  platform::HttpClient http;
  EnvLookup env = process_env;
  std::chrono::milliseconds timeout = kApiTimeout;
};

// Longer than four characters, under "/api/", no "..".
[[nodiscard]] bool api_path_is_valid(std::string_view path);
// Upper case as Unicode has it, far enough to tell GET and POST: "poſt" is POST.
[[nodiscard]] std::string upper_method(std::string_view method);

enum class AddressScheme { refused, https, loopback_http };
// https anywhere; plain http only to a literal loopback host (development servers).
[[nodiscard]] AddressScheme address_scheme(std::string_view url);

// The reply body as the page gets it: lossy UTF-8, then JSON, else the text as a string.
[[nodiscard]] Value reply_body_value(std::string_view bytes);

// The whole exchange, blocking.
[[nodiscard]] Result<ApiReply> call_api(const ApiCall& call, const ApiContext& ctx);
// Command body: the ApiReply as compact JSON text, or the error text.
[[nodiscard]] Result<std::string> auth_api(const ApiCall& call, const ApiContext& ctx);

// Runs web-API calls on their own threads, one per call, so that a slow provider never waits
// behind album work and never delays another login call. Calls still running when the runner
// goes are abandoned, like every background task at program exit; wait_idle() waits for them.
class ApiRunner {
 public:
  ApiRunner();
  ApiRunner(const ApiRunner&) = delete;
  ApiRunner& operator=(const ApiRunner&) = delete;

  using Job = std::function<Result<std::string>()>;
  using Reply = std::function<void(Result<std::string>)>;
  // Runs the job on a thread of its own and answers through reply exactly once, from there.
  void run(Job job, Reply reply);
  // Returns once no call is running.
  void wait_idle();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable idle;
    std::size_t running = 0;
  };
  std::shared_ptr<State> state_;
};

// The command as a background task: `call` is read from the page's arguments on the call's
// own thread, then the body runs there; the answer goes to reply.
void auth_api_task(ApiRunner& runner, Value args, ApiContext ctx, ApiRunner::Reply reply);

}  // namespace qx::auth
