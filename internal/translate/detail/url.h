#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quorlex::translate::detail {

// A base URL split into the parts the endpoint rules touch. Host keeps its
// brackets and case; Path is percent-encoded as it will be sent.
struct parsedURL {
  std::string Scheme;    // lower case
  std::string UserInfo;  // without "@"
  std::string Host;      // "example.com", "[::1]"
  std::string Port;      // digits or empty
  std::string Path;
  std::string RawQuery;
  bool HasQuery = false;

  // Host without brackets.
  std::string Hostname() const;
  // The normalised URL, without a fragment.
  std::string String() const;
};

base::Result<parsedURL> parseBaseURL(std::string_view baseURL);
bool isLoopback(std::string_view host);

}  // namespace quorlex::translate::detail
