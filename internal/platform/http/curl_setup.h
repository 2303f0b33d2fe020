// A transport's connection options applied to a libcurl easy handle, for
// code that drives libcurl itself (the WebSocket client) as well as for the
// client's own transfers. Keeps the lists that libcurl points into, so it
// must live as long as the handle is in use.
#pragma once

#include <curl/curl.h>

#include <string>

#include "internal/base/error.h"
#include "internal/platform/http/http.h"

namespace quorlex::platform::http {

class CurlConnectionOptions {
 public:
  CurlConnectionOptions() = default;
  CurlConnectionOptions(const CurlConnectionOptions&) = delete;
  CurlConnectionOptions& operator=(const CurlConnectionOptions&) = delete;
  ~CurlConnectionOptions();

  // Proxy (always set: empty means direct, and libcurl's own reading of
  // proxy variables is off), connect limit, TCP keep-alive, idle limit,
  // trusted certificates and pinned addresses.
  base::Result<void> Apply(CURL* easy, const Transport& t, const std::string& proxy);

 private:
  curl_slist* resolve_ = nullptr;
};

}  // namespace quorlex::platform::http
