// WebSocket client connections (RFC 6455) for ws:// and wss:// addresses.
//
// libcurl makes the connection (TCP, the proxy's CONNECT, TLS with the
// certificate and host name verified) with the HTTP transport's options and
// stops there; the handshake and the framing are ours. Extensions
// (compression) are not offered.
//
// Threading: one Read and any number of Writes may run at once on different
// threads (writes are sent whole, one after another); Close and CloseNow may
// come from any thread. A Read or Write whose context ends gives the
// context's error; the connection stays usable when nothing of a message had
// been read or written yet, and is broken otherwise (half a frame cannot be
// taken back).
// Ownership: Dial hands out a shared Conn; the last owner's release frees it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/http/http.h"

namespace quorlex::platform::websocket {

enum class MessageType { kText, kBinary };

struct Message {
  MessageType Type = MessageType::kText;
  std::string Data;
};

// The HTTP status of a refused handshake, carried by Dial's error.
struct HandshakeStatus : base::ErrorDetail {
  explicit HandshakeStatus(int s) : status(s) {}
  int status;
};

// The close frame the peer sent, carried by Read's error.
struct CloseStatus : base::ErrorDetail {
  CloseStatus(int c, std::string r) : code(c), reason(std::move(r)) {}
  int code;
  std::string reason;
};

inline constexpr base::ErrorKind kClosed{"websocket closed"};

struct DialOptions {
  // Extra request headers of the opening handshake ("Authorization").
  std::vector<std::pair<std::string, std::string>> Headers;
  // Proxy choice, trusted certificates and connect limits; null: the
  // process-wide default HTTP transport, so HTTP and WebSocket connections
  // follow one proxy rule.
  std::shared_ptr<const http::Transport> Transport;
  // The whole dial: connection and opening handshake.
  base::Duration HandshakeTimeout = std::chrono::seconds(30);
  // How long Close waits for the peer's close frame.
  base::Duration CloseTimeout = std::chrono::seconds(5);
};

namespace detail {
class Transport;
}

class Conn {
 public:
  // Connects and upgrades. A refused handshake gives "expected handshake
  // response status code 101 but got N" with a HandshakeStatus detail.
  static base::Result<std::shared_ptr<Conn>> Dial(const base::Context& ctx, const std::string& url,
                                                  DialOptions options = {});

  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Longest message Read accepts (default 32 KiB); a longer one closes the
  // connection with 1009 and fails the Read.
  void SetReadLimit(int64_t bytes);

  // Sends one whole message. The context bounds the write (a per-write
  // deadline is a context with a timeout).
  base::Result<void> Write(const base::Context& ctx, MessageType type, std::string_view data);

  // The next data message; pings are answered and pongs skipped on the way.
  // A close from the peer is answered and gives kClosed with a CloseStatus.
  base::Result<Message> Read(const base::Context& ctx);

  // The close handshake: sends the close frame, waits up to CloseTimeout
  // for the peer's, then drops the connection. Later calls do nothing.
  base::Result<void> Close(int code, std::string_view reason);
  // Drops the connection without a handshake; wakes a blocked Read or Write.
  void CloseNow();

 private:
  explicit Conn(std::unique_ptr<detail::Transport> transport, DialOptions options);
  base::Result<void> Handshake(const base::Context& ctx, const std::string& host, const std::string& target);
  base::Result<void> SendFrame(const base::Context* ctx, uint8_t opcode, std::string_view payload);
  base::Result<void> SendRaw(const base::Context* ctx, std::string_view bytes);
  base::Result<void> Fill(const base::Context& ctx);
  base::Result<void> WaitReady(const base::Context* ctx, int wake_fd, short events);
  std::optional<base::Error> BrokenError();
  base::Result<Message> ReadLocked(const base::Context& ctx);
  base::Error Broken(const base::Error& why);

  std::unique_ptr<detail::Transport> transport_;
  DialOptions options_;
  int closed_fd_ = -1;  // readable once the connection is dropped

  std::mutex read_mu_;   // one reader at a time
  std::string rbuf_;     // received, not yet parsed
  std::mutex write_mu_;  // one frame at a time

  std::mutex state_mu_;
  std::condition_variable state_cv_;
  int64_t read_limit_ = 32768;
  bool close_sent_ = false;
  bool close_received_ = false;
  bool reading_ = false;
  std::optional<base::Error> broken_;
};

}  // namespace quorlex::platform::websocket
