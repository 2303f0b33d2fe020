#include "internal/platform/websocket/handshake.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace quorlex::platform::websocket::detail {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Base64(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace

std::string NewKey() {
  unsigned char raw[16];
  RAND_bytes(raw, sizeof raw);
  return Base64(raw, sizeof raw);
}

std::string AcceptFor(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return Base64(digest, sizeof digest);
}

std::string UpgradeRequest(std::string_view host, std::string_view target, std::string_view key,
                           const HeaderList& extra) {
  std::string req;
  req.append("GET ").append(target).append(" HTTP/1.1\r\n");
  req.append("Host: ").append(host).append("\r\n");
  req.append("Upgrade: websocket\r\nConnection: Upgrade\r\n");
  req.append("Sec-WebSocket-Key: ").append(key).append("\r\n");
  req.append("Sec-WebSocket-Version: 13\r\n");
  for (const auto& [name, value] : extra) req.append(name).append(": ").append(value).append("\r\n");
  req.append("\r\n");
  return req;
}

std::string Head::Header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? std::string() : it->second;
}

size_t HeadEnd(std::string_view buf) {
  size_t at = buf.find("\r\n\r\n");
  return at == std::string_view::npos ? at : at + 4;
}

bool ParseHead(std::string_view text, bool is_response, Head* out) {
  size_t eol = text.find("\r\n");
  out->first_line = std::string(text.substr(0, eol));
  std::string_view first = out->first_line;
  if (is_response) {
    if (!first.starts_with("HTTP/1.") || first.size() < 12 || first[8] != ' ') return false;
    int status = 0;
    for (size_t i = 9; i < 12; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(first[i]))) return false;
      status = status * 10 + (first[i] - '0');
    }
    out->status = status;
  } else {
    size_t a = first.find(' ');
    size_t b = first.rfind(' ');
    if (a == std::string_view::npos || a == b) return false;
    out->method = std::string(first.substr(0, a));
    out->target = std::string(first.substr(a + 1, b - a - 1));
  }
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name = Lower(Trim(line.substr(0, colon)));
    std::string value(Trim(line.substr(colon + 1)));
    auto [it, fresh] = out->headers.emplace(name, value);
    if (!fresh) it->second += ", " + value;
  }
  return true;
}

bool HasToken(std::string_view value, std::string_view token) {
  std::string want = Lower(token);
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (Lower(Trim(value.substr(0, comma))) == want) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace quorlex::platform::websocket::detail
