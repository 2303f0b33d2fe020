// API keys in the operating system's credential store, never in config.json.
// Values are never logged or put into error texts.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quorlex::secret {

// A key that was never saved; returned as it is, never wrapped.
inline constexpr base::ErrorKind kNotFound{"secret not found"};

inline constexpr std::string_view kSonioxKey = "soniox.apiKey";
// "translate." + the profile ID, unchanged, + ".apiKey".
std::string TranslateKey(std::string_view profileID);

class Store {
 public:
  virtual ~Store() = default;
  // Removes the entry; a missing entry is no error.
  virtual base::Result<void> Delete(std::string_view key) = 0;
  // The stored value; kNotFound when there is none.
  virtual base::Result<std::string> Get(std::string_view key) = 0;
  // Stores the value trimmed of white space; a value that is then empty
  // deletes the entry.
  virtual base::Result<void> Set(std::string_view key, std::string_view value) = 0;
};

// The credential store under one service name; empty means the
// application's identifier. Holds nothing else, so any thread may use it.
class Keychain : public Store {
 public:
  Keychain() = default;
  explicit Keychain(std::string service) : Service(std::move(service)) {}

  std::string Service;

  base::Result<void> Delete(std::string_view key) override;
  base::Result<std::string> Get(std::string_view key) override;
  base::Result<void> Set(std::string_view key, std::string_view value) override;
};

}  // namespace quorlex::secret
