// URLs and IP addresses as the HTTP layer and the proxy rules read them
// (libcurl's URL parser underneath).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quorlex::platform::http {

struct URL {
  std::string Scheme;    // lower case
  std::string User;      // user information as written, without "@"
  std::string Host;      // name or address, without brackets, case kept
  std::string Port;      // digits, empty when not written
  std::string Path;      // "/" when empty
  std::string Query;     // without "?"
  std::string Fragment;  // without "#"

  // Host and port as written in a URL ("[::1]:8080", "example.com").
  std::string HostPort() const;
  // The port, or the scheme's default (80 for http and ws, 443 for https and wss).
  std::string PortOrDefault() const;
};

// Any scheme is accepted; the text must be absolute with a host.
base::Result<URL> ParseURL(std::string_view text);

// `ref` resolved against the absolute URL `base` (a redirect's Location).
base::Result<std::string> ResolveReference(std::string_view base, std::string_view ref);

// An IPv4 or IPv6 address (IPv4 kept in its IPv4-mapped IPv6 form).
struct IPAddress {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;

  bool IsLoopback() const;
  bool operator==(const IPAddress&) const = default;
};

std::optional<IPAddress> ParseIP(std::string_view text);

// "10.0.0.0/8", "fd00::/8".
struct IPNetwork {
  IPAddress base;
  int prefix = 0;  // in bits of the 16-byte form
  bool Contains(const IPAddress& ip) const;
};

std::optional<IPNetwork> ParseCIDR(std::string_view text);

}  // namespace quorlex::platform::http
