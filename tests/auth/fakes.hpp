#pragma once
// In-memory stand-ins for the credential store and the HTTP client.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"
#include "platform/http_client.hpp"
#include "records/error.hpp"

namespace qxtest {

// A command's answer, or its error marked as such.
inline std::string answer(const qx::Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

struct FakeStoreState {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::string> entries;
  std::map<std::string, std::string> labels;
  std::vector<std::string> calls;  // "get access_token", "set refresh_token", "remove ..."
  // "op user" -> failure to answer instead (e.g. "set refresh_token").
  std::map<std::string, qx::platform::StoreFailure> failures;
};

// The store and its state; the state outlives every copy of the store.
inline std::pair<qx::platform::CredentialStore, std::shared_ptr<FakeStoreState>> fake_store() {
  auto st = std::make_shared<FakeStoreState>();
  auto check = [st](const std::string& call) -> std::optional<qx::platform::StoreFailure> {
    st->calls.push_back(call);
    auto it = st->failures.find(call);
    if (it == st->failures.end()) return std::nullopt;
    return it->second;
  };
  qx::platform::CredentialStore store;
  store.get = [st, check](std::string_view svc, std::string_view user)
      -> qx::platform::StoreResult<std::optional<std::string>> {
    std::lock_guard lock(st->mu);
    if (auto f = check("get " + std::string(user))) return std::unexpected(*f);
    auto it = st->entries.find({std::string(svc), std::string(user)});
    if (it == st->entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  };
  store.set = [st, check](std::string_view svc, std::string_view user, std::string_view label,
                          std::string_view secret) -> qx::platform::StoreResult<void> {
    std::lock_guard lock(st->mu);
    if (auto f = check("set " + std::string(user))) return std::unexpected(*f);
    st->entries[{std::string(svc), std::string(user)}] = std::string(secret);
    st->labels[std::string(user)] = std::string(label);
    return {};
  };
  store.remove = [st, check](std::string_view svc, std::string_view user) -> qx::platform::StoreResult<void> {
    std::lock_guard lock(st->mu);
    if (auto f = check("remove " + std::string(user))) return std::unexpected(*f);
    st->entries.erase({std::string(svc), std::string(user)});
    return {};
  };
  return {store, st};
}

}  // namespace qxtest
