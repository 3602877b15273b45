// Secret Service back end of the credential store (libsecret).
#include <libsecret/secret.h>

#include <memory>

#include "platform/credential_store.hpp"

namespace qx::platform {
namespace {

// Entries are keyed by attributes alone, so items written under an older schema name still match.
SecretSchema schema_for(const std::string& service) {
  SecretSchema s{};
  // Only the pointer is kept: the string passed in must outlive the schema, which is why callers
  // hold it in a local.
  s.name = service.c_str();
  s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
  // A null name ends the attribute list.
  s.attributes[2] = {nullptr, SecretSchemaAttributeType(0)};
  return s;
}

// Takes ownership of a non-null error: the text is copied out before the error is freed, so
// callers must not touch it afterwards.
StoreFailure failure_of(GError* err) {
  StoreFailure f{false, err->message ? err->message : "erro desconhecido"};
  g_error_free(err);
  return f;
}

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

StoreResult<std::optional<std::string>> get(std::string_view service, std::string_view user) {
  // A string_view need not end in NUL, and the C calls below need text that does.
  const std::string svc(service), usr(user);
  const SecretSchema schema = schema_for(svc);
  GError* err = nullptr;
  // The binary form keeps a secret byte for byte, NUL characters included.
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      &schema, nullptr, &err, "service", svc.c_str(), "username", usr.c_str(), nullptr));
  if (err) return std::unexpected(failure_of(err));
  // No error and no value means no entry matched, which is a successful empty answer.
  if (!value) return std::optional<std::string>{};
  gsize len = 0;
  const gchar* data = secret_value_get(value.get(), &len);
  // Built from pointer and length, so an embedded NUL does not cut it short; the copy is made
  // before the value is released on return.
  return std::optional<std::string>(std::string(data, len));
}

StoreResult<void> set(std::string_view service, std::string_view user, std::string_view label,
                      std::string_view secret) {
  const std::string svc(service), usr(user), lbl(label);
  const SecretSchema schema = schema_for(svc);
  // The explicit length lets a secret with NUL characters through whole, matching the binary
  // lookup in get.
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* err = nullptr;
  const gboolean ok = secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, lbl.c_str(),
                                                         value.get(), nullptr, &err, "service", svc.c_str(),
                                                         "username", usr.c_str(), nullptr);
  // Checked before the plain result so that the store's own message is preferred over the generic
  // one.
  if (err) return std::unexpected(failure_of(err));
  if (!ok) return std::unexpected(StoreFailure{false, "o item não foi gravado"});
  return {};
}

StoreResult<void> remove(std::string_view service, std::string_view user) {
  const std::string svc(service), usr(user);
  const SecretSchema schema = schema_for(svc);
  GError* err = nullptr;
  // FALSE without an error means nothing matched: already gone.
  secret_password_clear_sync(&schema, nullptr, &err, "service", svc.c_str(), "username", usr.c_str(), nullptr);
  // The call's result is ignored on purpose; only an error counts as failure.
  if (err) return std::unexpected(failure_of(err));
  return {};
}

}  // namespace

// The three functions share no state, so copies of the store are interchangeable.
CredentialStore secret_service_store() { return CredentialStore{get, set, remove}; }

}  // namespace qx::platform
