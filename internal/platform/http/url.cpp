#include "internal/platform/http/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "internal/base/text.h"

namespace quorlex::platform::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string Part(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* p = nullptr;
  if (curl_url_get(u, what, &p, flags) != CURLUE_OK || !p) return "";
  std::string out(p);
  curl_free(p);
  return out;
}

base::Error URLError(std::string_view text, CURLUcode rc) {
  std::string msg = "parse \"";
  msg += text;
  msg += "\": ";
  msg += curl_url_strerror(rc);
  return base::Error(std::move(msg));
}

bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string URL::HostPort() const {
  std::string h = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  if (!Port.empty()) h += ":" + Port;
  return h;
}

std::string URL::PortOrDefault() const {
  if (!Port.empty()) return Port;
  if (Scheme == "https" || Scheme == "wss") return "443";
  if (Scheme == "http" || Scheme == "ws") return "80";
  return "";
}

base::Result<URL> ParseURL(std::string_view text) {
  if (HasControl(text)) return base::Fail(URLError(text, CURLUE_MALFORMED_INPUT));
  UrlHandle u(curl_url());
  if (!u) return base::Fail("out of memory");
  std::string s(text);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::Fail(URLError(text, rc));
  URL out;
  out.Scheme = base::ToLower(Part(u.get(), CURLUPART_SCHEME));
  out.Host = Part(u.get(), CURLUPART_HOST);
  if (out.Host.size() >= 2 && out.Host.front() == '[' && out.Host.back() == ']') {
    out.Host = out.Host.substr(1, out.Host.size() - 2);
    // A zone id comes back percent-encoded; it is not part of the address.
    if (auto pct = out.Host.find('%'); pct != std::string::npos) out.Host.resize(pct);
  }
  if (out.Host.empty()) return base::Fail(URLError(text, CURLUE_NO_HOST));
  out.Port = Part(u.get(), CURLUPART_PORT);
  std::string user = Part(u.get(), CURLUPART_USER);
  std::string password = Part(u.get(), CURLUPART_PASSWORD);
  out.User = password.empty() ? user : user + ":" + password;
  out.Path = Part(u.get(), CURLUPART_PATH);
  out.Query = Part(u.get(), CURLUPART_QUERY);
  out.Fragment = Part(u.get(), CURLUPART_FRAGMENT);
  return out;
}

base::Result<std::string> ResolveReference(std::string_view base, std::string_view ref) {
  UrlHandle u(curl_url());
  if (!u) return base::Fail("out of memory");
  std::string b(base), r(ref);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::Fail(URLError(base, rc));
  if (HasControl(ref)) return base::Fail(URLError(ref, CURLUE_MALFORMED_INPUT));
  rc = curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::Fail(URLError(ref, rc));
  return Part(u.get(), CURLUPART_URL);
}

bool IPAddress::IsLoopback() const {
  if (v4) return bytes[12] == 127;
  static const std::array<uint8_t, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kV6Loopback;
}

std::optional<IPAddress> ParseIP(std::string_view text) {
  std::string s(text);
  IPAddress ip;
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], &a4, 4);
    ip.v4 = true;
    return ip;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(ip.bytes.data(), &a6, 16);
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip.v4 = std::memcmp(ip.bytes.data(), kMapped, 12) == 0;
    return ip;
  }
  return std::nullopt;
}

bool IPNetwork::Contains(const IPAddress& ip) const {
  if (ip.v4 != base.v4) return false;
  int full = prefix / 8, rest = prefix % 8;
  for (int i = 0; i < full; ++i) {
    if (ip.bytes[i] != base.bytes[i]) return false;
  }
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (ip.bytes[full] & mask) == (base.bytes[full] & mask);
}

std::optional<IPNetwork> ParseCIDR(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = ParseIP(text.substr(0, slash));
  if (!ip) return std::nullopt;
  std::string_view bits = text.substr(slash + 1);
  int n = -1;
  auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
  if (ec != std::errc() || end != bits.data() + bits.size() || bits.empty()) return std::nullopt;
  int max = ip->v4 ? 32 : 128;
  if (n < 0 || n > max) return std::nullopt;
  IPNetwork net;
  net.base = *ip;
  net.prefix = ip->v4 ? n + 96 : n;
  return net;
}

}  // namespace quorlex::platform::http
