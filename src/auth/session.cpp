// Session commands, base addresses and the application's credential-store entries.
#include "auth/session.hpp"

#include <cstdlib>

#include "os/file.hpp"
#include "auth/texts.hpp"
#include "records/args.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "store/fs.hpp"

#ifndef QX_API_VORN_DEFAULT
#error "QX_API_VORN_DEFAULT must name the maker's default API origin"
#endif
#ifndef QX_API_MOVELA_DEFAULT
#error "QX_API_MOVELA_DEFAULT must name the partner's default API origin"
#endif

namespace qx::auth {

namespace {

// With f.text "x" the message reads "cofre do sistema: x", which tells the page that the
// credential store failed and not the session code.
Error store_error(const platform::StoreFailure& f) { return make_error(std::string(kStorePrefix) + f.text); }

// "access_token" becomes "Quillarix access_token". Only keyring_set passes this label; reads and
// deletes find an entry by service and key alone, so changing the label does not lose stored
// entries.
std::string label_for(std::string_view key) { return "Quillarix " + std::string(key); }

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty value passes this test and returns as an engaged, empty optional, which api_base
  // takes as set. The text is copied because a later change to the environment may invalidate
  // getenv's pointer.
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The provider picks a variable name and a built-in origin together. The match is exact, so "Vorn"
// is unknown and fails before env is called.
Result<std::string> api_base(std::string_view provider, const EnvLookup& env) {
  const char* var = nullptr;
  const char* fallback = nullptr;
  if (provider == "vorn") {
    var = "QUILLARIX_API_VORN";
    fallback = QX_API_VORN_DEFAULT;
  } else if (provider == "movela") {
    var = "QUILLARIX_API_MOVELA";
    fallback = QX_API_MOVELA_DEFAULT;
  } else {
    return fail(kUnknownProvider);
  }
  // Presence decides, not content: the fallback is used only when env returns nothing.
  if (auto v = env(var)) return std::move(*v);
  return std::string(fallback);
}

// The entry is formed from fixed names; the store may still refuse, and then its text
// stands alone for a read or a delete but carries the prefix for a write.
Result<std::optional<std::string>> keyring_get(const platform::CredentialStore& store, std::string_view key) {
  auto r = store.get(config::kIdentifier, key);
  // A refusal keeps the store's own text and any other failure gets the prefix. A success may
  // still hold an empty optional, which load_session reads as no token, so callers must test both
  // levels.
  if (!r) return fail(r.error().refused ? make_error(r.error().text) : store_error(r.error()));
  return std::move(*r);
}

Result<void> keyring_set(const platform::CredentialStore& store, std::string_view key, std::string_view value) {
  auto r = store.set(config::kIdentifier, key, label_for(key), value);
  if (!r) return fail(store_error(r.error()));
  return {};
}

Result<void> keyring_delete(const platform::CredentialStore& store, std::string_view key) {
  auto r = store.remove(config::kIdentifier, key);
  if (!r) return fail(r.error().refused ? make_error(r.error().text) : store_error(r.error()));
  return {};
}

std::int64_t saved_at_ms(std::chrono::system_clock::time_point t) {
  // floor rounds towards minus infinity: 1.9 ms gives 1, and half a millisecond before 1970 gives
  // -1, which the next line turns into 0.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Not a pure path helper: load_session and clear_session also create the folder through it, and
// fail when that is impossible.
Result<std::filesystem::path> session_path(const std::filesystem::path& root) {
  // The folder is the user's own: what it creates nobody else lists or reads.
  if (auto r = fsx::make_private_dirs(root); !r) return fail(std::move(r.error()));
  return root / "session.json";
}

Result<std::optional<Session>> load_session(const platform::CredentialStore& store,
                                            const std::filesystem::path& root) {
  auto path = session_path(root);
  if (!path) return fail(std::move(path.error()));
  const auto bytes = fsx::read_file(*path);
  // An unreadable or absent file means nobody is logged in, not an error. The store is asked only
  // after the file has parsed, so without a usable file no store failure can surface.
  if (!bytes) return std::optional<Session>{};
  auto session = parse_session_file(*bytes);
  if (!session) return std::optional<Session>{};
  auto token = keyring_get(store, kAccessToken);
  // A failing store is reported as an error, so the page can tell it from a missing login.
  if (!token) return fail(std::move(token.error()));
  // A file without a token is no session; the token itself goes no further.
  if (!*token) return std::optional<Session>{};
  return session;
}

Result<void> save_session(const platform::CredentialStore& store, const std::filesystem::path& root,
                          const SaveSession& args, const EnvLookup& env) {
  // Only a check: an unknown provider must change nothing.
  if (auto base = api_base(args.provider, env); !base) return fail(std::move(base.error()));
  // The tokens are stored before session.json is written, so a first login never leaves a file
  // that names a session whose token was not stored.
  if (auto r = keyring_set(store, kAccessToken, args.accessToken); !r) return r;
  // No refresh token of an earlier login may survive.
  if (args.refreshToken && !args.refreshToken->empty()) {
    if (auto r = keyring_set(store, kRefreshToken, *args.refreshToken); !r) return r;
  } else if (auto r = keyring_delete(store, kRefreshToken); !r) {
    return r;
  }
  // Only provider, profile and time are copied into the Session; this keeps both tokens out of the
  // file text.
  const Session s{args.provider, args.profile, saved_at_ms(std::chrono::system_clock::now())};
  auto path = session_path(root);
  if (!path) return fail(std::move(path.error()));
  // Private (0600) and replaced whole, so a crash never leaves half a session.
  return os::atomic_replace(*path, session_file_text(s), os::Durability::durable, 0600);
}

Result<void> clear_session(const platform::CredentialStore& store, const std::filesystem::path& root) {
  // The access token goes first because load_session needs it: if a later step fails, the caller
  // gets the error but the next load already finds no session.
  if (auto r = keyring_delete(store, kAccessToken); !r) return r;
  if (auto r = keyring_delete(store, kRefreshToken); !r) return r;
  auto path = session_path(root);
  if (!path) return fail(std::move(path.error()));
  // Whatever the removal gives, the session has ended: its token is gone.
  std::error_code ignored;
  // The error_code overload reports a failure without throwing a filesystem_error. A file left
  // behind still loads as no session, since its token is missing.
  std::filesystem::remove(*path, ignored);
  return {};
}

Result<std::string> session_load(const platform::CredentialStore& store, const std::filesystem::path& root) {
  auto s = load_session(store, root);
  if (!s) return fail(std::move(s.error()));
  // The first star unwraps the Result, the second the optional. The answer is written anew from
  // the parsed session, not passed on as the file's bytes.
  return *s ? session_file_text(**s) : std::string("null");
}

Result<std::string> session_save(const platform::CredentialStore& store, const std::filesystem::path& root,
                                 const SaveSession& args, const EnvLookup& env) {
  if (auto r = save_session(store, root, args, env); !r) return fail(std::move(r.error()));
  // Success has no data to return, so the page gets JSON null.
  return std::string("null");
}

Result<std::string> session_clear(const platform::CredentialStore& store, const std::filesystem::path& root) {
  if (auto r = clear_session(store, root); !r) return fail(std::move(r.error()));
  return std::string("null");
}

// Arguments are read in a fixed order and the first bad one decides the error. Nothing is stored
// until all four have been read.
Result<std::string> session_save_command(const platform::CredentialStore& store,
                                         const std::filesystem::path& root, const Value& args,
                                         const EnvLookup& env) {
  constexpr std::string_view cmd = "session_save";
  auto provider = read_arg<std::string>(args, cmd, "provider");
  if (!provider) return fail(std::move(provider.error()));
  auto access = read_arg<std::string>(args, cmd, "accessToken");
  if (!access) return fail(std::move(access.error()));
  // The value inside is itself optional, so a failed read stays apart from no token, which makes
  // save_session delete the stored one.
  auto refresh = read_optional_arg<std::string>(args, cmd, "refreshToken");
  if (!refresh) return fail(std::move(refresh.error()));
  // Read as a plain Value, so no shape is imposed here and the profile goes into the session as
  // given.
  auto profile = read_arg<Value>(args, cmd, "profile");
  if (!profile) return fail(std::move(profile.error()));
  return session_save(store, root, SaveSession{std::move(*provider), std::move(*access), std::move(*refresh),
                                               std::move(*profile)},
                      env);
}

}  // namespace qx::auth
