// The opening handshake in text form (package-private; the test peers use
// the server side).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlex::platform::websocket::detail {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A fresh random Sec-WebSocket-Key.
std::string NewKey();
// base64(SHA-1(key + the protocol's GUID)).
std::string AcceptFor(std::string_view key);

// The GET request that asks for the upgrade. `host` is the Host header value.
std::string UpgradeRequest(std::string_view host, std::string_view target, std::string_view key,
                           const HeaderList& extra);

// A parsed HTTP/1.1 head (status line or request line plus headers).
struct Head {
  std::string first_line;
  int status = 0;  // for a response
  std::string method, target;  // for a request
  std::map<std::string, std::string> headers;  // names in lower case
  std::string Header(std::string_view lower_name) const;
};

// Finds the end of a head in `buf` ("\r\n\r\n"); npos while incomplete.
size_t HeadEnd(std::string_view buf);
// Parses everything before HeadEnd; false when malformed.
bool ParseHead(std::string_view text, bool is_response, Head* out);

// Whether a comma-separated header value holds the token (case-insensitive).
bool HasToken(std::string_view value, std::string_view token);

}  // namespace quorlex::platform::websocket::detail
