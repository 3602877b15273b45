#pragma once
// The operating system's credential store as the core sees it: secret texts kept by
// (service, user name). A missing entry is an answer, not a failure.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

struct StoreFailure {
  // The store would not even form the entry (no such case on the Secret Service).
  bool refused = false;
  // The store's own description; never holds a secret.
  std::string text;
};

template <class T>
using StoreResult = std::expected<T, StoreFailure>;

struct CredentialStore {
  // The secret, or none when no such entry exists.
  std::function<StoreResult<std::optional<std::string>>(std::string_view service, std::string_view user)> get;
  // Creates or replaces the entry; the label is what a keyring manager shows.
  std::function<StoreResult<void>(std::string_view service, std::string_view user, std::string_view label,
                                  std::string_view secret)>
      set;
  // Deletes the entry; a missing entry is success.
  std::function<StoreResult<void>(std::string_view service, std::string_view user)> remove;
};

// The desktop's Secret Service (gnome-keyring, KWallet) over the session bus.
// Every call is one independent, blocking, thread-safe request.
[[nodiscard]] CredentialStore secret_service_store();

}  // namespace qx::platform
