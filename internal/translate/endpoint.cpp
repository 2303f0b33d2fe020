#include "internal/translate/endpoint.h"

#include <arpa/inet.h>

#include <cstring>

#include "internal/base/text.h"
#include "internal/translate/detail/url.h"

namespace quorlex::translate {
namespace detail {
namespace {

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

bool validScheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    if (!isAlnum(c) && !contains("+-.", c)) return false;
  }
  return true;
}

// Percent escapes must be complete wherever they appear.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Host names may hold letters, digits, UTF-8 and the sub-delimiters, no more.
bool validHostChars(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || isAlnum(c) || contains("-._~!$&'()*+,;=:[]<>\"%", c)) continue;
    return false;
  }
  return validEscapes(s);
}

bool validPort(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Escapes what may not stand raw in a path; valid escapes stay as written.
std::string escapePath(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (isAlnum(c) || contains("-._~$&+,/:;=@!'()*[]%", c)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

bool hasControl(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// Splits "scheme://authority/path?query" (the fragment already removed).
bool splitURL(std::string_view s, parsedURL& u) {
  size_t sep = s.find("://");
  if (sep == std::string_view::npos || !validScheme(s.substr(0, sep))) return false;
  u.Scheme = base::ToLower(s.substr(0, sep));
  std::string_view rest = s.substr(sep + 3);
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    u.HasQuery = true;
    rest = rest.substr(0, q);
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.UserInfo = std::string(authority.substr(0, at));
    if (!validHostChars(u.UserInfo)) return false;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!validPort(port) || !validHostChars(host) || !validEscapes(path)) return false;
  u.Host = std::string(host);
  u.Port = std::string(port);
  u.Path = escapePath(path);
  return !u.Hostname().empty();
}

}  // namespace

std::string parsedURL::Hostname() const {
  if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']') return Host.substr(1, Host.size() - 2);
  return Host;
}

std::string parsedURL::String() const {
  std::string out = Scheme + "://";
  if (!UserInfo.empty()) out += UserInfo + "@";
  out += Host;
  if (!Port.empty()) out += ":" + Port;
  out += Path;
  if (HasQuery) out += "?" + RawQuery;
  return out;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  unsigned char addr[16];
  if (inet_pton(AF_INET, h.c_str(), addr) == 1) return addr[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), addr) != 1) return false;
  static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(addr, kLoopback6, 16) == 0) return true;
  return std::memcmp(addr, kMapped, 12) == 0 && addr[12] == 127;
}

base::Result<parsedURL> parseBaseURL(std::string_view baseURL) {
  std::string value = base::TrimSpace(baseURL);
  if (value.empty()) return base::Fail("服务地址为空");
  if (!base::Contains(value, "://")) value = "https://" + value;
  std::string_view withoutFragment = std::string_view(value).substr(0, value.find('#'));
  parsedURL u;
  if (hasControl(value) || !splitURL(withoutFragment, u)) return base::Fail("服务地址无效：" + value);
  if (u.Scheme == "https") return u;
  if (u.Scheme == "http") {
    if (isLoopback(u.Hostname())) return u;
    return base::Fail("远程服务必须使用 HTTPS：" + value);
  }
  return base::Fail("不支持的服务协议：" + u.Scheme);
}

}  // namespace detail

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void trimOneSlash(std::string& path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
}

}  // namespace

bool IsLocalEndpoint(std::string_view baseURL) {
  auto u = detail::parseBaseURL(baseURL);
  return u && detail::isLoopback(u->Hostname());
}

base::Result<std::string> Endpoint(std::string_view baseURL) {
  auto u = detail::parseBaseURL(baseURL);
  if (!u) return base::Fail(u.error());
  trimOneSlash(u->Path);
  if (!endsWith(u->Path, "/chat/completions")) u->Path += "/chat/completions";
  if (u->Path == "chat/completions") u->Path = "/" + u->Path;
  return u->String();
}

base::Result<std::string> ModelsEndpoint(std::string_view baseURL) {
  auto u = detail::parseBaseURL(baseURL);
  if (!u) return base::Fail(u.error());
  trimOneSlash(u->Path);
  if (endsWith(u->Path, "/chat/completions")) u->Path.resize(u->Path.size() - std::string_view("/chat/completions").size());
  if (!endsWith(u->Path, "/models")) u->Path += "/models";
  if (u->Path == "models") u->Path = "/" + u->Path;
  return u->String();
}

}  // namespace quorlex::translate
