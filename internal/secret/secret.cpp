/*
 * Keeps secrets in the system keychain under one service name and turns keychain errors into this
 * module's own, with a message for the user and the cause attached.
 */
#include "internal/secret/secret.h"

#include "internal/base/text.h"
#include "internal/platform/keychain/keychain.h"

namespace quorlex::secret {

namespace keychain = platform::keychain;

std::string TranslateKey(std::string_view profileID) { return "translate." + std::string(profileID) + ".apiKey"; }

base::Result<std::string> Keychain::Get(std::string_view key) {
  auto v = keychain::Get(Service, key);
  if (v) return v;
  // Passed on bare, so that callers can tell a key never saved from a keychain that failed.
  if (base::Is(v.error(), keychain::kNotFound)) return base::Fail(kNotFound);
  return base::Fail(base::WithCause("读取钥匙串失败：" + v.error().message(), v.error()));
}

base::Result<void> Keychain::Set(std::string_view key, std::string_view value) {
  std::string trimmed = base::TrimSpace(value);
  // A value of only blanks thus removes the entry instead of storing an empty secret.
  if (trimmed.empty()) return Delete(key);
  auto r = keychain::Set(Service, key, trimmed);
  if (r) return r;
  const base::Error& e = r.error();
  if (base::Is(e, keychain::kUnavailable) || base::Is(e, keychain::kNotFound)) {
    return base::Fail(base::WithCause("系统钥匙串不可用：" + e.message(), e));
  }
  return base::Fail(base::WithCause("写入钥匙串失败：" + e.message(), e));
}

base::Result<void> Keychain::Delete(std::string_view key) {
  auto r = keychain::Delete(Service, key);
  if (r) return r;
  return base::Fail(base::WithCause("删除钥匙串条目失败：" + r.error().message(), r.error()));
}

}  // namespace quorlex::secret
