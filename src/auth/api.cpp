// Body of the web-API command and its own call threads.
#include "auth/api.hpp"

#include <exception>
#include <new>
#include <thread>

#include "auth/texts.hpp"
#include "records/args.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace qx::auth {

// The path is appended to the provider's base address unchanged, so it is checked here first. ".."
// is refused anywhere, not only as a whole segment: "/api/a..b" fails, while a bare "/api/"
// passes.
bool api_path_is_valid(std::string_view path) {
  return path.size() > 4 && path.starts_with("/api/") && path.find("..") == std::string_view::npos &&
         !has_nul(path);
}

// Works on bytes. "poſt" comes in as five bytes and leaves as "POST"; bytes without a rule are
// copied, so an unknown method stays recognisable as unknown.
std::string upper_method(std::string_view m) {
  std::string out;
  out.reserve(m.size());
  for (size_t i = 0; i < m.size(); ++i) {
    const auto c = static_cast<unsigned char>(m[i]);
    const std::string_view rest = m.substr(i);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (rest.starts_with("\u017f")) {  // long s
      out += 'S';
      // Long s takes two bytes and the ligatures three: the loop's own step passes one, the
      // addition the rest.
      i += 1;
    } else if (rest.starts_with("\ufb05") || rest.starts_with("\ufb06")) {  // st ligatures
      out += "ST";
      i += 2;
    } else {
      // Nothing else upper-cases into the letters of GET or POST; keep it as it is.
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

bool ieq_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_loopback_v4(std::string_view host) {
  int parts = 0;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // The tests before stoi keep it from throwing: an empty part is no number, and three digits at
    // most cannot overflow.
    if (!is_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// host[:port] exactly, nothing a parser could read another way (no user part, no escapes).
bool is_loopback_authority(std::string_view auth) {
  std::string_view host = auth;
  // The bracketed address goes first, since cutting at the last colon would split "[::1]" itself.
  if (auth.starts_with("[::1]")) {
    host = auth.substr(0, 5);
  } else if (const auto colon = auth.rfind(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
  }
  const std::string_view rest = auth.substr(host.size());
  // What follows the host must be a colon and at least one digit. "localhost:80@other" fails here,
  // as the rest is ":80@other".
  if (!rest.empty() && !(rest.starts_with(':') && is_digits(rest.substr(1)))) return false;
  return host == "[::1]" || host == "localhost" || is_loopback_v4(host);
}

}  // namespace

AddressScheme address_scheme(std::string_view url) {
  const bool https = ieq_prefix(url, "https://");
  if (!https && !ieq_prefix(url, "http://")) return AddressScheme::refused;
  const std::string_view after = url.substr(https ? 8 : 7);
  const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
  if (authority.empty()) return AddressScheme::refused;
  if (https) return AddressScheme::https;
  return is_loopback_authority(authority) ? AddressScheme::loopback_http : AddressScheme::refused;
}

Value reply_body_value(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  // A body of {"a":1} becomes an object; plain text such as "try later" stays a string.
  if (auto v = parse_value(text)) return std::move(*v);
  return Value(std::move(text));
}

// Path, provider, method and address are checked before the credential store is read, so a refused
// call never touches the token. An HTTP status such as 404 is no failure here: it is returned in
// the ApiReply.
Result<ApiReply> call_api(const ApiCall& call, const ApiContext& ctx) {
  if (!api_path_is_valid(call.path)) return fail(kInvalidApiPath);
  auto base = api_base(call.provider, ctx.env);
  if (!base) return fail(std::move(base.error()));
  const std::string url = *base + call.path;
  const std::string method = upper_method(call.method);
  if (method != "GET" && method != "POST") return fail(kMethodNotSupported);
  // Forming the request refuses what must never be fetched: local files, and plain http
  // anywhere but on this machine.
  const AddressScheme scheme = address_scheme(url);
  if (scheme == AddressScheme::refused) return fail(builder_error_text(url));

  platform::HttpRequest req;
  req.method = method;
  req.url = url;
  req.user_agent = std::string(kUserAgent);
  req.allow_plain_http = scheme == AddressScheme::loopback_http;
  // A redirect keeps to the same rule as the address itself.
  req.redirect_allowed = [](std::string_view target) { return address_scheme(target) != AddressScheme::refused; };
  req.timeout = ctx.timeout;
  if (call.auth) {
    auto token = keyring_get(ctx.store, kAccessToken);
    // Two separate cases: the store could not be read, or it was read and holds no token, which
    // counts as an expired session.
    if (!token) return fail(std::move(token.error()));
    if (!*token) return fail(kSessionExpired);
    req.headers.push_back("Authorization: Bearer " + **token);
  }
  // A JSON null counts as no body, so no content type is sent either.
  if (call.body && !call.body->is_null()) {
    req.body = write_value_json(*call.body);
    req.headers.emplace_back("Content-Type: application/json");
  }

  auto reply = ctx.http(req);
  if (!reply) {
    switch (reply.error()) {
      case platform::HttpFailure::connect: return fail(kNoConnection);
      case platform::HttpFailure::builder: return fail(builder_error_text(url));
      case platform::HttpFailure::redirect: return fail(redirect_error_text(url));
      case platform::HttpFailure::too_large: return fail(kReplyTooLarge);
      case platform::HttpFailure::sending: break;
    }
    return fail(sending_error_text(url));
  }
  // A body that could not be read completely counts as empty.
  return ApiReply{reply->status, reply_body_value(reply->body.value_or(std::string()))};
}

Result<std::string> auth_api(const ApiCall& call, const ApiContext& ctx) {
  auto r = call_api(call, ctx);
  if (!r) return fail(std::move(r.error()));
  return write_api_reply_json(*r);
}

ApiRunner::ApiRunner() : state_(std::make_shared<State>()) {}

// The answer of a started call is given before its count drops, so the wait covers the replies
// too.
void ApiRunner::wait_idle() {
  std::unique_lock lock(state_->mu);
  state_->idle.wait(lock, [this] { return state_->running == 0; });
}

void ApiRunner::run(Job job, Reply reply) {
  {
    // Counted before the thread exists, so a wait_idle() right after run() already sees this call.
    std::lock_guard lock(state_->mu);
    ++state_->running;
  }
  // The thread holds the state itself, so the runner may go before its calls end.
  auto done = [st = state_] {
    std::lock_guard lock(st->mu);
    if (--st->running == 0) st->idle.notify_all();
  };
  try {
    // reply is copied, not moved, because the catch below still needs it when no thread can be
    // started.
    std::thread([job = std::move(job), reply, done] {
      // Nothing thrown may leave this thread: it would end the whole program.
      Result<std::string> r = [&]() -> Result<std::string> {
        try {
          return job();
        } catch (const std::bad_alloc&) {
          return fail(kOutOfMemory);
        } catch (const std::exception& e) {
          return fail(task_error_text(e.what()));
        } catch (...) {
          return fail(task_error_text("?"));
        }
      }();
      try {
        // An exception from reply is swallowed so that done() still runs; otherwise wait_idle()
        // would never return.
        reply(std::move(r));
      } catch (...) {
      }
      done();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread was started, so the count is taken back here and the error is answered on the
    // caller's thread.
    done();
    reply(fail(task_error_text(e.what())));
  }
}

// Arguments and context move into the job, so nothing of the caller's is used later. Arguments
// that cannot be read are answered through reply like any other error.
void auth_api_task(ApiRunner& runner, Value args, ApiContext ctx, ApiRunner::Reply reply) {
  runner.run(
      [args = std::move(args), ctx = std::move(ctx)]() -> Result<std::string> {
        auto call = read_arg<ApiCall>(args, "auth_api", "call");
        if (!call) return fail(std::move(call.error()));
        return auth_api(*call, ctx);
      },
      std::move(reply));
}

}  // namespace qx::auth
