#pragma once
// The login session store: the non-secret part of a login in session.json, the tokens
// only in the credential store, and the providers' web-API base addresses.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "platform/credential_store.hpp"
#include "records/error.hpp"
#include "records/value.hpp"

namespace qx::auth {

// Entries live under the service config::kIdentifier.
inline constexpr std::string_view kAccessToken = "access_token";
inline constexpr std::string_view kRefreshToken = "refresh_token";

// The saved login. Tokens are never part of it.
struct Session {
  std::string provider;
  Value profile;
  std::int64_t savedAt = 0;  // ms since 1970, rounded down; 0 before
  friend bool operator==(const Session&, const Session&) = default;
};

// Reads an environment variable; none when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
[[nodiscard]] std::optional<std::string> process_env(const char* name);

// Base address of a provider's web API: the environment's value unchanged when set (even
// empty), otherwise the build's default origin. Read afresh at every call.
[[nodiscard]] Result<std::string> api_base(std::string_view provider, const EnvLookup& env = process_env);

// --- credential-store entries of this application
[[nodiscard]] Result<std::optional<std::string>> keyring_get(const platform::CredentialStore& store,
                                                             std::string_view key);
[[nodiscard]] Result<void> keyring_set(const platform::CredentialStore& store, std::string_view key,
                                       std::string_view value);
[[nodiscard]] Result<void> keyring_delete(const platform::CredentialStore& store, std::string_view key);

// --- session.json
// The session a file holds, or none when the bytes break any reading rule.
[[nodiscard]] std::optional<Session> parse_session_file(std::string_view bytes);
// Compact object with exactly provider, profile, savedAt; no line end.
[[nodiscard]] std::string session_file_text(const Session& s);
[[nodiscard]] std::int64_t saved_at_ms(std::chrono::system_clock::time_point t);
// root/session.json, creating root (private to the user) when missing.
[[nodiscard]] Result<std::filesystem::path> session_path(const std::filesystem::path& root);

// --- the three operations; root is the application-data folder
struct SaveSession {
  std::string provider;
  std::string accessToken;
  std::optional<std::string> refreshToken;
  Value profile;
};
[[nodiscard]] Result<std::optional<Session>> load_session(const platform::CredentialStore& store,
                                                          const std::filesystem::path& root);
[[nodiscard]] Result<void> save_session(const platform::CredentialStore& store, const std::filesystem::path& root,
                                        const SaveSession& args, const EnvLookup& env = process_env);
[[nodiscard]] Result<void> clear_session(const platform::CredentialStore& store,
                                         const std::filesystem::path& root);

// --- command bodies: the answer as compact JSON text, or the error for the page
[[nodiscard]] Result<std::string> session_load(const platform::CredentialStore& store,
                                               const std::filesystem::path& root);
[[nodiscard]] Result<std::string> session_save(const platform::CredentialStore& store,
                                               const std::filesystem::path& root, const SaveSession& args,
                                               const EnvLookup& env = process_env);
[[nodiscard]] Result<std::string> session_clear(const platform::CredentialStore& store,
                                                const std::filesystem::path& root);

// The same bodies from the page's argument object, read with the dispatcher's argument rules.
[[nodiscard]] Result<std::string> session_save_command(const platform::CredentialStore& store,
                                                       const std::filesystem::path& root, const Value& args,
                                                       const EnvLookup& env = process_env);

}  // namespace qx::auth
