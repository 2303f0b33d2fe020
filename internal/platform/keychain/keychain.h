// The per-user credential store: byte values by service name and key, kept
// across runs, over the Secret Service (libsecret; gnome-keyring or any
// other provider on the session bus).
//
// Each entry is labelled "<service>/<key>" and found by its service and key
// attributes. An empty service name means the application's identifier.
// There is no fallback: when no Secret Service can be reached, every call
// fails with kUnavailable, and nothing is written anywhere else.
//
// Threading: every call is one synchronous exchange on the session bus and
// may be made from any thread; on a desktop it may wait for an unlock prompt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quorlex::platform::keychain {

inline constexpr std::string_view kApplicationID = "com.orvane.quorlex";
inline constexpr size_t kMaxKeyBytes = 256;
inline constexpr size_t kMaxValueBytes = 2560;

inline constexpr base::ErrorKind kNotFound{"credential not found"};
inline constexpr base::ErrorKind kUnavailable{"no Secret Service is reachable"};

// The stored bytes; kNotFound when there is no entry.
base::Result<std::string> Get(std::string_view service, std::string_view key);
// Stores or replaces the entry.
base::Result<void> Set(std::string_view service, std::string_view key, std::string_view value);
// Removes the entry; a missing entry is no error.
base::Result<void> Delete(std::string_view service, std::string_view key);

}  // namespace quorlex::platform::keychain
