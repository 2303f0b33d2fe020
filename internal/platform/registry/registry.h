// The per-user registry, read only, as far as the program reads it: the
// Internet Settings key with its proxy values.
//
// On Linux the values come from a Source. The default source presents
// GSettings org.gnome.system.proxy as that key: mode "manual" is
// "ProxyEnable" 1 (anything else 0), the http, https and socks hosts become
// "ProxyServer" ("host:port" for all schemes when use-same-proxy is on and an
// http host is set, else "http=host:port;https=...;socks=..."), and
// ignore-hosts joined with ";" becomes "ProxyOverride". A machine without
// that schema has no such key, which reads as no system proxy.
//
// Threading: keys and sources may be used from any thread; every Open reads
// the source afresh, so a changed setting applies to the next open.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace quorlex::platform::registry {

inline constexpr std::string_view kInternetSettings =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The registry's value types, with their registry numbers.
enum class ValueType : uint32_t {
  kNone = 0,
  kString = 1,        // REG_SZ: UTF-16LE, with its terminating zero
  kExpandString = 2,  // REG_EXPAND_SZ
  kBinary = 3,
  kDword = 4,         // little-endian 32-bit number
  kMultiString = 7,
  kQword = 11,
};

struct Value {
  ValueType Type = ValueType::kNone;
  std::vector<uint8_t> Data;  // the bytes as the registry keeps them
};

Value StringValue(std::string_view utf8, ValueType type = ValueType::kString);
Value DwordValue(uint32_t v);

using KeyValues = std::map<std::string, Value>;

class Source {
 public:
  virtual ~Source() = default;
  // The values of a key under the current user; nullopt when there is no such key.
  virtual std::optional<KeyValues> ReadKey(std::string_view path) = 0;
};

// Scripted keys, for tests that need values GSettings cannot produce.
class MemorySource : public Source {
 public:
  void Set(std::string_view path, std::string_view name, Value v);
  void RemoveKey(std::string_view path);
  int Reads() const;  // how many times a key was read
  std::optional<KeyValues> ReadKey(std::string_view path) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, KeyValues, std::less<>> keys_;
  int reads_ = 0;
};

// GSettings as described above.
std::shared_ptr<Source> GSettingsSource();
// Replaces the source for the whole process (tests); null restores GSettings.
void SetSource(std::shared_ptr<Source> source);

inline constexpr base::ErrorKind kNotFound{"The system cannot find the file specified."};

struct ValueInfo {
  ValueType Type = ValueType::kNone;
  uint32_t Size = 0;  // bytes
};

// An open key, closed when destroyed.
class Key {
 public:
  Key() = default;
  // Opens a key under the current user for reading; kNotFound when it is absent.
  static base::Result<Key> OpenCurrentUser(std::string_view path);

  bool IsOpen() const { return open_; }
  base::Result<ValueInfo> QueryValueInfo(std::string_view name) const;
  // Copies at most size bytes of the value into buf; returns how many.
  base::Result<uint32_t> QueryValue(std::string_view name, void* buf, uint32_t size) const;
  void Close();

 private:
  bool open_ = false;
  KeyValues values_;
};

}  // namespace quorlex::platform::registry
