/*
 * Picks the proxy for a request and installs that choice in the default transport. ProxyFunc rules
 * out loopback hosts, asks the environment, and only then reads the per-user setting from the
 * registry, which resolveProxyConfig turns into a proxy URL or a direct connection.
 */
#include "internal/netproxy/netproxy.h"

#include <map>
#include <mutex>

#include "internal/base/text.h"
#include "internal/netproxy/detail/rules.h"
#include "internal/platform/http/url.h"
#include "internal/platform/registry/registry.h"

namespace quorlex::netproxy {

namespace http = platform::http;
namespace registry = platform::registry;

namespace detail {
namespace {

// A REG_SZ value of non-zero size as UTF-8, up to its first zero unit;
// anything else reads as absent.
std::optional<std::string> readString(const registry::Key& key, std::string_view name) {
  auto info = key.QueryValueInfo(name);
  if (!info || info->Type != registry::ValueType::kString || info->Size == 0) return std::nullopt;
  // Size is in bytes, so an odd size rounds up: 7 bytes get 4 units.
  std::u16string units((info->Size + 1) / 2, u'\0');
  auto got = key.QueryValue(name, units.data(), static_cast<uint32_t>(units.size() * 2));
  if (!got) return std::nullopt;
  if (auto zero = units.find(u'\0'); zero != std::u16string::npos) units.resize(zero);
  return base::FromUTF16(units);
}

// Anything but a DWORD of at least four bytes reads as off. The bytes are joined low byte first:
// 01 00 00 00 gives 1.
bool proxyEnabled(const registry::Key& key) {
  auto info = key.QueryValueInfo("ProxyEnable");
  if (!info || info->Type != registry::ValueType::kDword || info->Size < 4) return false;
  uint8_t bytes[4] = {};
  auto got = key.QueryValue("ProxyEnable", bytes, sizeof bytes);
  if (!got || *got < 4) return false;
  uint32_t v = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return v != 0;
}

}  // namespace

// An empty host counts as loopback too, so it goes direct.
bool isLoopbackHost(std::string_view host) {
  std::string h = base::ToLower(base::TrimSpace(host));
  if (h.empty() || h == "localhost") return true;
  auto ip = http::ParseIP(h);
  return ip && ip->IsLoopback();
}

std::optional<std::string> parseProxyEndpoint(std::string_view entry, std::string_view scheme) {
  std::string e = base::TrimSpace(entry);
  if (e.empty()) return std::nullopt;
  if (e.find("://") == std::string::npos) {
    e = std::string(scheme) + "://" + e;
  } else if (base::ToLower(e).starts_with("socks://")) {
    e = "socks5h://" + e.substr(8);
  }
  auto u = http::ParseURL(e);
  if (!u || u->Host.empty()) return std::nullopt;
  return e;
}

bool matchesBypass(std::string_view host, std::string_view host_port, std::string_view bypass) {
  if (base::IsBlank(bypass)) return false;
  std::string h = base::ToLower(host), hp = base::ToLower(host_port);
  for (const auto& raw : base::Split(bypass, ";")) {
    std::string entry = base::ToLower(base::TrimSpace(raw));
    if (entry.empty()) continue;
    if (entry == "<local>") {
      // A name with no dot is local; the colon test keeps out IPv6 literals such as "fe80::1",
      // which have no dot either.
      if (h.find('.') == std::string::npos && h.find(':') == std::string::npos) return true;
      continue;
    }
    // Trying host and port as well lets an entry such as "*.lan:8080" exempt a single port.
    if (globMatch(entry, h) || globMatch(entry, hp)) return true;
  }
  return false;
}

std::optional<std::string> resolveProxyConfig(std::string_view address, std::string_view server,
                                              std::string_view bypass) {
  std::string s = base::TrimSpace(server);
  if (s.empty()) return std::nullopt;
  auto u = http::ParseURL(address);
  if (!u) return std::nullopt;
  std::string host = base::ToLower(u->Host);
  if (isLoopbackHost(host) || matchesBypass(host, base::ToLower(u->HostPort()), bypass)) return std::nullopt;
  std::string scheme = u->Scheme;
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";

  if (s.find('=') == std::string::npos) return parseProxyEndpoint(s, "http");

  std::map<std::string, std::string> entries;
  for (const auto& raw : base::Split(s, ";")) {
    std::string entry = base::TrimSpace(raw);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // Keys are lower-cased, and a repeated scheme keeps its last entry.
    entries[base::ToLower(base::TrimSpace(entry.substr(0, eq)))] = base::TrimSpace(entry.substr(eq + 1));
  }
  if (auto it = entries.find(scheme); it != entries.end() && !it->second.empty()) {
    return parseProxyEndpoint(it->second, "http");
  }
  if (scheme == "https") {
    if (auto it = entries.find("http"); it != entries.end()) return parseProxyEndpoint(it->second, "http");
  }
  if (auto it = entries.find("socks"); it != entries.end() && !it->second.empty()) {
    return parseProxyEndpoint(it->second, "socks5h");
  }
  return std::nullopt;
}

systemProxy readSystemProxy() {
  auto key = registry::Key::OpenCurrentUser(registry::kInternetSettings);
  if (!key) return {};
  systemProxy out;
  if (proxyEnabled(*key)) {
    auto server = readString(*key, "ProxyServer");
    if (server && !server->empty()) {
      // The on flag is set only with a server present, so an enabled setting without a server
      // means direct.
      out.server = *server;
      out.bypass = readString(*key, "ProxyOverride").value_or("");
      out.on = true;
    }
  }
  key->Close();
  return out;
}

}  // namespace detail

base::Result<std::optional<std::string>> ProxyFunc(const http::Request& req) {
  if (req.URL.empty()) return std::optional<std::string>();
  auto u = http::ParseURL(req.URL);
  if (!u || detail::isLoopbackHost(u->Host)) return std::optional<std::string>();
  auto env = http::ProxyFromEnvironment(req);
  // An error or a proxy found in the environment is final; only an empty answer moves on to the
  // system setting.
  if (!env || env->has_value()) return env;
  auto sys = detail::readSystemProxy();
  if (!sys.on) return std::optional<std::string>();
  return detail::resolveProxyConfig(req.URL, sys.server, sys.bypass);
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto standard = http::StandardTransport();
    auto current = http::DefaultTransport();
    // A transport someone already put in place is kept. Otherwise a copy gets the proxy function,
    // and the standard transport itself stays as it was.
    if (current != standard) return;
    auto replacement = std::make_shared<http::Transport>(*current);
    replacement->Proxy = ProxyFunc;
    http::ReplaceDefaultTransport(current, std::move(replacement));
  });
}

}  // namespace quorlex::netproxy
