/*
 * Stores, reads and removes small secrets through libsecret with blocking calls. Get, Set and
 * Delete take the same route: CheckKey rejects a bad key before the bus is touched, ServiceName
 * fills in an empty service, and the pair goes out as the two attributes of Schema. A GError that
 * comes back passes through FromGError, which frees it and separates an unreachable store from
 * other failures.
 */
#include "internal/platform/keychain/keychain.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace quorlex::platform::keychain {
namespace {

// The attribute names must match those spelled out in the calls of Get, Set and Delete, and the
// null entry ends the list. Static storage keeps the returned pointer valid after the return.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "com.orvane.quorlex.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
  };
  return &schema;
}

std::string ServiceName(std::string_view service) {
  return std::string(service.empty() ? kApplicationID : service);
}

base::Result<void> CheckKey(std::string_view key) {
  if (key.size() > kMaxKeyBytes) {
    return base::Fail(fmt::format("credential key is {} bytes long, at most {} are allowed", key.size(), kMaxKeyBytes));
  }
  // Keys travel as C strings, so a key made of "a", a zero byte and "b" would be cut to "a" and
  // hit that key's entry.
  if (key.find('\0') != std::string_view::npos) return base::Fail("credential key contains a zero byte");
  return {};
}

// No bus, no provider on it, or no collection to keep entries in.
bool Unreachable(const GError* e) {
  if (e->domain == G_IO_ERROR) return true;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// Takes ownership of e: the message is copied and the kind decided before the free, and the caller
// must not touch e afterwards.
base::Error FromGError(GError* e) {
  std::string text = e->message ? e->message : "unknown error";
  bool unreachable = Unreachable(e);
  g_error_free(e);
  if (unreachable) return base::Error(std::string(kUnavailable.text) + ": " + text, kUnavailable);
  return base::Error("credential store: " + text);
}

}  // namespace

base::Result<std::string> Get(std::string_view service, std::string_view key) {
  if (auto ok = CheckKey(key); !ok) return base::Fail(ok.error());
  std::string svc = ServiceName(service), k(key);
  GError* err = nullptr;
  SecretValue* v = secret_password_lookup_binary_sync(Schema(), nullptr, &err, "service", svc.c_str(), "key",
                                                      k.c_str(), nullptr);
  // A null value comes back both on failure and for a missing entry, so the error is tested first.
  if (err) return base::Fail(FromGError(err));
  if (!v) return base::Fail(kNotFound);
  gsize len = 0;
  const gchar* data = secret_value_get(v, &len);
  // The buffer belongs to v, so it is copied before the unref; the explicit length keeps zero
  // bytes inside the value.
  std::string out(data, len);
  secret_value_unref(v);
  return out;
}

base::Result<void> Set(std::string_view service, std::string_view key, std::string_view value) {
  if (auto ok = CheckKey(key); !ok) return base::Fail(ok.error());
  if (value.size() > kMaxValueBytes) {
    return base::Fail(fmt::format("credential value is {} bytes long, at most {} are allowed", value.size(),
                                  kMaxValueBytes));
  }
  std::string svc = ServiceName(service), k(key);
  std::string label = svc + "/" + k;
  SecretValue* v = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* err = nullptr;
  secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v, nullptr, &err, "service",
                                    svc.c_str(), "key", k.c_str(), nullptr);
  // Released before the error test, so that both outcomes drop the reference.
  secret_value_unref(v);
  if (err) return base::Fail(FromGError(err));
  return {};
}

base::Result<void> Delete(std::string_view service, std::string_view key) {
  if (auto ok = CheckKey(key); !ok) return base::Fail(ok.error());
  std::string svc = ServiceName(service), k(key);
  GError* err = nullptr;
  // FALSE without an error: there was nothing to remove, which is fine.
  secret_password_clear_sync(Schema(), nullptr, &err, "service", svc.c_str(), "key", k.c_str(), nullptr);
  if (err) return base::Fail(FromGError(err));
  return {};
}

}  // namespace quorlex::platform::keychain
