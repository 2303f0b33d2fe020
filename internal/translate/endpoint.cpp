/*
 * Turns the base URL a user typed into the address a request goes to. The loopback test and both
 * endpoint functions parse it through the same function, so the HTTPS rule is applied before an
 * address is built. The endpoint functions then change only the path; user info, port and query
 * carry over into the result.
 */
#include "internal/translate/endpoint.h"

#include "internal/base/text.h"
#include "internal/platform/http/url.h"
#include "internal/translate/detail/url.h"

namespace quorlex::translate {
namespace detail {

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
  auto ip = platform::http::ParseIP(host);
  return ip && ip->IsLoopback();
}

base::Result<parsedURL> parseBaseURL(std::string_view baseURL) {
  std::string value = base::TrimSpace(baseURL);
  if (value.empty()) return base::Fail("服务地址为空");
  if (!base::Contains(value, "://")) value = "https://" + value;
  auto parsed = platform::http::ParseURL(value);
  if (!parsed) return base::Fail("服务地址无效：" + value);
  parsedURL u;
  u.Scheme = parsed->Scheme;
  u.UserInfo = parsed->User;
  // A colon inside the host means an IPv6 literal. It needs its brackets, or String() would run
  // the address and the port together.
  u.Host = parsed->Host.find(':') != std::string::npos ? "[" + parsed->Host + "]" : parsed->Host;
  u.Port = parsed->Port;
  u.Path = parsed->Path == "/" ? "" : parsed->Path;
  u.RawQuery = parsed->Query;
  u.HasQuery = !parsed->Query.empty();
  if (u.Scheme == "https") return u;
  if (u.Scheme == "http") {
    if (isLoopback(parsed->Host)) return u;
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
  // A full chat address also works here: "/v1/chat/completions" is cut to "/v1" and then becomes
  // "/v1/models".
  if (endsWith(u->Path, "/chat/completions")) u->Path.resize(u->Path.size() - std::string_view("/chat/completions").size());
  if (!endsWith(u->Path, "/models")) u->Path += "/models";
  if (u->Path == "models") u->Path = "/" + u->Path;
  return u->String();
}

}  // namespace quorlex::translate
