// The byte stream under a WebSocket connection (package-private).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/http/http.h"

namespace quorlex::platform::websocket::detail {

// Non-blocking reads and writes on an established connection. Send and Recv
// may be called from two threads at once (they take a lock of their own).
class Transport {
 public:
  virtual ~Transport() = default;
  // For poll.
  virtual int Socket() const = 0;
  // Bytes taken, 0 when the socket would block.
  virtual base::Result<size_t> Send(std::string_view bytes) = 0;
  // Bytes read, 0 when nothing is there yet; kEOF once the peer has closed.
  virtual base::Result<size_t> Recv(char* buf, size_t n) = 0;
};

struct ConnectOptions {
  std::string url;    // http:// or https:// form of the WebSocket address
  std::string proxy;  // "" for direct
  const http::Transport* transport = nullptr;  // connection options shared with HTTP
};

// TCP, proxy CONNECT and TLS through libcurl, stopping before any request.
base::Result<std::unique_ptr<Transport>> ConnectCurl(const base::Context& ctx, const ConnectOptions& options);

}  // namespace quorlex::platform::websocket::detail
