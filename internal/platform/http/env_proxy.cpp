// The environment's proxy rule and the process-wide default transport.
#include <atomic>
#include <memory>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/platform/http/http.h"
#include "internal/platform/http/url.h"

namespace quorlex::platform::http {
namespace {

// The first non-empty of the upper- and lower-case variable, with its name.
std::pair<std::string, const char*> EnvAny(const char* upper, const char* lower) {
  if (auto v = base::Getenv(upper); !v.empty()) return {v, upper};
  return {base::Getenv(lower), lower};
}

base::Result<std::string> ParseProxyVariable(const std::string& value, const char* name) {
  auto invalid = [name](std::string_view why) {
    return base::Error(std::string("invalid proxy address in ") + name + ": " + std::string(why));
  };
  std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
  auto u = ParseURL(text);
  if (!u) return base::Fail(invalid("not a URL"));
  if (u->Scheme != "http" && u->Scheme != "https" && u->Scheme != "socks5" && u->Scheme != "socks5h") {
    return base::Fail(invalid("unsupported scheme \"" + u->Scheme + "\""));
  }
  return text;
}

// One NO_PROXY entry, read the way the usual rule reads it.
struct NoProxyEntry {
  enum Kind { kAll, kNetwork, kAddress, kDomain } kind = kDomain;
  IPNetwork network;
  IPAddress address;
  std::string domain;  // with a leading "."
  bool match_bare = false;  // "foo.com" also matches foo.com itself
  std::string port;
};

std::vector<NoProxyEntry> ParseNoProxy(const std::string& text) {
  std::vector<NoProxyEntry> out;
  for (const auto& raw : base::Split(text, ",")) {
    std::string p = base::ToLower(base::TrimSpace(raw));
    if (p.empty()) continue;
    NoProxyEntry e;
    if (p == "*") {
      e.kind = NoProxyEntry::kAll;
      return {e};
    }
    if (auto net = ParseCIDR(p)) {
      e.kind = NoProxyEntry::kNetwork;
      e.network = *net;
      out.push_back(e);
      continue;
    }
    std::string host = p;
    if (!host.empty() && host.front() == '[') {
      auto close = host.find(']');
      if (close == std::string::npos) continue;
      if (close + 1 < host.size()) {
        if (host[close + 1] != ':') continue;
        e.port = host.substr(close + 2);
      }
      host = host.substr(1, close - 1);
    } else if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
      e.port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (host.empty()) continue;
    if (auto ip = ParseIP(host)) {
      e.kind = NoProxyEntry::kAddress;
      e.address = *ip;
      out.push_back(e);
      continue;
    }
    if (host.starts_with("*.")) host = host.substr(1);
    if (host.front() != '.') {
      e.match_bare = true;
      host = "." + host;
    }
    e.domain = host;
    out.push_back(e);
  }
  return out;
}

bool Bypassed(const std::vector<NoProxyEntry>& entries, const std::string& host, const std::string& port) {
  auto ip = ParseIP(host);
  for (const auto& e : entries) {
    switch (e.kind) {
      case NoProxyEntry::kAll:
        return true;
      case NoProxyEntry::kNetwork:
        if (ip && e.network.Contains(*ip)) return true;
        break;
      case NoProxyEntry::kAddress:
        if (ip && *ip == e.address && (e.port.empty() || e.port == port)) return true;
        break;
      case NoProxyEntry::kDomain:
        if (host.ends_with(e.domain) || (e.match_bare && host == e.domain.substr(1))) {
          if (e.port.empty() || e.port == port) return true;
        }
        break;
    }
  }
  return false;
}

std::shared_ptr<const Transport> MakeStandard() {
  auto t = std::make_shared<Transport>();
  t->Proxy = ProxyFromEnvironment;
  return t;
}

const std::shared_ptr<const Transport>& Standard() {
  static const std::shared_ptr<const Transport> standard = MakeStandard();
  return standard;
}

std::atomic<std::shared_ptr<const Transport>>& DefaultSlot() {
  static std::atomic<std::shared_ptr<const Transport>> slot{Standard()};
  return slot;
}

}  // namespace

base::Result<std::optional<std::string>> ProxyFromEnvironment(const Request& req) {
  auto u = ParseURL(req.URL);
  if (!u) return std::optional<std::string>();
  std::pair<std::string, const char*> proxy;
  if (u->Scheme == "https" || u->Scheme == "wss") {
    proxy = EnvAny("HTTPS_PROXY", "https_proxy");
  } else if (u->Scheme == "http" || u->Scheme == "ws") {
    proxy = EnvAny("HTTP_PROXY", "http_proxy");
  }
  if (proxy.first.empty()) return std::optional<std::string>();
  std::string host = base::ToLower(base::TrimSpace(u->Host));
  if (host == "localhost") return std::optional<std::string>();
  if (auto ip = ParseIP(host); ip && ip->IsLoopback()) return std::optional<std::string>();
  if (Bypassed(ParseNoProxy(EnvAny("NO_PROXY", "no_proxy").first), host, u->PortOrDefault())) {
    return std::optional<std::string>();
  }
  auto parsed = ParseProxyVariable(proxy.first, proxy.second);
  if (!parsed) return base::Fail(parsed.error());
  return std::optional<std::string>(*parsed);
}

base::Result<std::optional<std::string>> ProxyFor(const Transport& t, const Request& req) {
  if (!t.Proxy) return std::optional<std::string>();
  return t.Proxy(req);
}

std::shared_ptr<const Transport> StandardTransport() { return Standard(); }

std::shared_ptr<const Transport> DefaultTransport() { return DefaultSlot().load(); }

bool ReplaceDefaultTransport(const std::shared_ptr<const Transport>& expected,
                             std::shared_ptr<const Transport> replacement) {
  auto want = expected;
  return DefaultSlot().compare_exchange_strong(want, std::move(replacement));
}

}  // namespace quorlex::platform::http
