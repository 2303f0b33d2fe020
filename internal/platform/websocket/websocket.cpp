/*
 * Runs the client side of a WebSocket connection over a non-blocking Transport. Dial connects and
 * upgrades; after that Write sends one frame per message, while Read parses frames out of rbuf_,
 * refills it through Fill and answers control frames on the way. Blocking happens in WaitReady,
 * which polls the socket together with two eventfds, one for the caller's context and one for the
 * connection being dropped. Broken is the single way to drop a connection: it records the first
 * reason and wakes the waiters. write_mu_ keeps frames whole, read_mu_ admits one reader, and
 * state_mu_ guards the close flags and the recorded reason.
 */
#include "internal/platform/websocket/websocket.h"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "internal/platform/websocket/frame.h"
#include "internal/platform/websocket/handshake.h"
#include "internal/platform/websocket/transport.h"

namespace quorlex::platform::websocket {
namespace {

// Tested before each Fill, so it is not an exact cap: a buffer of 65536 bytes still passes, and
// one more Fill can bring it to 131072.
constexpr size_t kMaxHandshakeHead = 64 * 1024;

// An eventfd that becomes readable when the context ends, for poll.
class Waker {
 public:
  explicit Waker(const base::Context* ctx) {
    // Without a context fd_ stays -1, and WaitReady leaves the third poll entry out.
    if (!ctx) return;
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ >= 0) reg_ = ctx->OnDone([fd = fd_] { Signal(fd); });
  }
  ~Waker() {
    // Stopped before the close, so that the callback is not left registered with a descriptor
    // number the system may hand out again.
    reg_.Stop();
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  // Nothing here reads the counter back, so once signalled the descriptor stays readable and later
  // polls return at once too.
  static void Signal(int fd) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
  }

 private:
  int fd_ = -1;
  base::DoneRegistration reg_;
};

struct ParsedURL {
  std::string http_url;  // the http(s) form curl connects to
  std::string host;      // Host header
  std::string target;    // path and query
};

// Splits the address into what curl connects to and what the upgrade request says. Host h, port
// 8443, path /v1 and query a=1 give the Host value "h:8443" and the target "/v1?a=1"; without a
// port the Host value is just "h".
base::Result<ParsedURL> ParseURL(const std::string& url) {
  CURLU* u = curl_url();
  auto cleanup = [&] { curl_url_cleanup(u); };
  // The flag lets the parser take schemes this libcurl has no support for, which ws and wss may
  // be. The scheme is checked below instead.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    cleanup();
    return base::Fail(fmt::format("invalid WebSocket address {:?}", url));
  }
  auto part = [&](CURLUPart p) {
    char* v = nullptr;
    std::string out;
    // A part the address lacks makes curl_url_get fail and comes out as "", which is what the
    // tests for port and query rely on.
    if (curl_url_get(u, p, &v, 0) == CURLUE_OK && v) out = v;
    curl_free(v);
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "ws" && scheme != "wss") {
    cleanup();
    return base::Fail(fmt::format("unsupported WebSocket scheme {:?}", scheme));
  }
  ParsedURL out;
  std::string host = part(CURLUPART_HOST);
  std::string port = part(CURLUPART_PORT);
  out.host = port.empty() ? host : host + ":" + port;
  std::string query = part(CURLUPART_QUERY);
  out.target = part(CURLUPART_PATH);
  if (out.target.empty()) out.target = "/";
  if (!query.empty()) out.target += "?" + query;
  // Only the scheme is swapped; reading the whole address back then gives the form that
  // ConnectCurl needs.
  curl_url_set(u, CURLUPART_SCHEME, scheme == "ws" ? "http" : "https", 0);
  out.http_url = part(CURLUPART_URL);
  cleanup();
  return out;
}

uint32_t RandomMask() {
  uint32_t key = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&key), sizeof key);
  return key;
}

}  // namespace

Conn::Conn(std::unique_ptr<detail::Transport> transport, DialOptions options)
    : transport_(std::move(transport)), options_(std::move(options)) {
  closed_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Conn::~Conn() {
  // Needs both the transport's socket and closed_fd_, so it comes before either is released.
  CloseNow();
  transport_.reset();
  if (closed_fd_ >= 0) ::close(closed_fd_);
}

base::Result<std::shared_ptr<Conn>> Conn::Dial(const base::Context& ctx, const std::string& url,
                                               DialOptions options) {
  auto parsed = ParseURL(url);
  if (!parsed) return base::Fail(parsed.error());
  auto http_transport = options.Transport ? options.Transport : http::DefaultTransport();
  auto chosen = http::ProxyFor(*http_transport, http::Request{.Method = "GET", .URL = url});
  if (!chosen) return base::Fail(chosen.error());
  // One deadline covers connecting and the upgrade, so time spent on the proxy or TLS is taken
  // from the handshake's share.
  auto [dial_ctx, cancel] = base::WithTimeout(ctx, options.HandshakeTimeout);
  auto transport = detail::ConnectCurl(
      dial_ctx, {.url = parsed->http_url, .proxy = chosen->value_or(""), .transport = http_transport.get()});
  if (!transport) {
    cancel();
    return base::Fail(transport.error());
  }
  std::shared_ptr<Conn> conn(new Conn(std::move(*transport), std::move(options)));
  auto shaken = conn->Handshake(dial_ctx, parsed->host, parsed->target);
  cancel();
  if (!shaken) return base::Fail(shaken.error());
  return conn;
}

base::Result<void> Conn::Handshake(const base::Context& ctx, const std::string& host, const std::string& target) {
  std::string key = detail::NewKey();
  if (auto sent = SendRaw(&ctx, detail::UpgradeRequest(host, target, key, options_.Headers)); !sent) return sent;
  // Offset just past the blank line, as its uses below show: with end at 104, ParseHead gets 100
  // bytes and 104 leave rbuf_. Bytes behind the head stay, since the server may send its first
  // frames together with the response.
  size_t end;
  while ((end = detail::HeadEnd(rbuf_)) == std::string::npos) {
    if (rbuf_.size() > kMaxHandshakeHead) return base::Fail(Broken(base::Error("handshake response too large")));
    if (auto got = Fill(ctx); !got) {
      if (base::Is(got.error(), base::kEOF)) return base::Fail(Broken(base::Error("handshake: connection closed")));
      return got;
    }
  }
  detail::Head head;
  bool ok = detail::ParseHead(std::string_view(rbuf_).substr(0, end - 4), true, &head);
  rbuf_.erase(0, end);
  if (!ok) return base::Fail(Broken(base::Error("handshake: malformed response")));
  // Tested before the upgrade headers, so that a refusal reaches the caller with its HTTP status.
  if (head.status != 101) {
    base::Error e = base::Error(fmt::format("expected handshake response status code 101 but got {}", head.status))
                        .WithDetail(std::make_shared<HandshakeStatus>(head.status));
    return base::Fail(Broken(e));
  }
  if (!detail::HasToken(head.Header("upgrade"), "websocket") || !detail::HasToken(head.Header("connection"), "upgrade")) {
    return base::Fail(Broken(base::Error("handshake: the response does not upgrade to websocket")));
  }
  // The value depends on the key just sent, so a canned or cached response does not pass.
  if (head.Header("sec-websocket-accept") != detail::AcceptFor(key)) {
    return base::Fail(Broken(base::Error("handshake: wrong Sec-WebSocket-Accept")));
  }
  // An extension can change how frames are laid out, and the request offered none.
  if (!head.Header("sec-websocket-extensions").empty()) {
    return base::Fail(Broken(base::Error("handshake: the server chose an extension that was not offered")));
  }
  return {};
}

void Conn::SetReadLimit(int64_t bytes) {
  std::lock_guard lock(state_mu_);
  read_limit_ = bytes;
}

// Keeps the first reason for later calls, but returns the reason it was given, so each caller
// reports its own failure. broken_ is set before the wake-ups, because woken threads look at it at
// once. The socket is shut down but not closed: another thread may still be polling or using the
// descriptor, which stays valid until the transport is destroyed.
base::Error Conn::Broken(const base::Error& why) {
  {
    std::lock_guard lock(state_mu_);
    if (!broken_) broken_ = why;
  }
  state_cv_.notify_all();
  if (closed_fd_ >= 0) Waker::Signal(closed_fd_);
  ::shutdown(transport_->Socket(), SHUT_RDWR);
  return why;
}

void Conn::CloseNow() { Broken(base::Error(kClosed)); }

std::optional<base::Error> Conn::BrokenError() {
  std::lock_guard lock(state_mu_);
  return broken_;
}

// Waits without a timeout; cancels and drops arrive through the two eventfds. Success means the
// socket reported something, which may be an error or a hang-up, and the caller's next Send or
// Recv finds out which.
base::Result<void> Conn::WaitReady(const base::Context* ctx, int wake_fd, short events) {
  for (;;) {
    if (auto err = BrokenError()) return base::Fail(*err);
    if (ctx && ctx->IsDone()) return base::Fail(*ctx->Err());
    pollfd fds[3] = {{transport_->Socket(), events, 0}, {closed_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int r = ::poll(fds, wake_fd >= 0 ? 3 : 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return base::Fail(base::OSError("poll", "", errno));
    if (fds[1].revents || (wake_fd >= 0 && fds[2].revents)) continue;  // rechecked above
    return {};
  }
}

// Callers hold write_mu_, except Handshake, which runs before the Conn is shared. What a cancel
// does depends on started: with 0 of 10 bytes sent only the context's error is returned, while
// with 3 of 10 sent the peer waits for the rest of a frame, so the connection is broken.
base::Result<void> Conn::SendRaw(const base::Context* ctx, std::string_view bytes) {
  Waker waker(ctx);
  bool started = false;
  while (!bytes.empty()) {
    if (auto err = BrokenError()) return base::Fail(*err);
    if (ctx && ctx->IsDone()) {
      // Nothing of the frame went out yet: the connection is still whole.
      if (!started) return base::Fail(*ctx->Err());
      return base::Fail(Broken(*ctx->Err()));
    }
    auto n = transport_->Send(bytes);
    if (!n) return base::Fail(Broken(n.error()));
    if (*n > 0) {
      started = true;
      bytes.remove_prefix(*n);
      continue;
    }
    if (auto ready = WaitReady(ctx, waker.fd(), POLLOUT); !ready) {
      if (started && ctx && ctx->IsDone()) return base::Fail(Broken(ready.error()));
      return ready;
    }
  }
  return {};
}

base::Result<void> Conn::SendFrame(const base::Context* ctx, uint8_t opcode, std::string_view payload) {
  // Held until the last byte is out. A pong or close sent by the reading thread would otherwise
  // land inside another thread's frame.
  std::lock_guard lock(write_mu_);
  return SendRaw(ctx, detail::EncodeFrame(opcode, payload, true, RandomMask()));
}

// Adds the result of one successful Recv, at most 65536 bytes, to rbuf_. It does not mark the
// connection broken itself: Handshake and ReadLocked decide that, and word the end of the stream
// differently.
base::Result<void> Conn::Fill(const base::Context& ctx) {
  Waker waker(&ctx);
  char buf[65536];
  for (;;) {
    if (auto err = BrokenError()) return base::Fail(*err);
    if (ctx.IsDone()) return base::Fail(*ctx.Err());
    auto n = transport_->Recv(buf, sizeof buf);
    if (!n) return base::Fail(n.error());
    if (*n > 0) {
      rbuf_.append(buf, *n);
      return {};
    }
    if (auto ready = WaitReady(&ctx, waker.fd(), POLLIN); !ready) return ready;
  }
}

base::Result<void> Conn::Write(const base::Context& ctx, MessageType type, std::string_view data) {
  return SendFrame(&ctx, type == MessageType::kText ? detail::kText : detail::kBinary, data);
}

base::Result<Message> Conn::Read(const base::Context& ctx) {
  std::lock_guard read_lock(read_mu_);
  {
    std::lock_guard lock(state_mu_);
    reading_ = true;
  }
  auto result = ReadLocked(ctx);
  {
    std::lock_guard lock(state_mu_);
    reading_ = false;
  }
  state_cv_.notify_all();
  return result;
}

// Needs read_mu_ held, as both Read and Close do, because rbuf_ has no other guard. The limit is
// copied once, so a SetReadLimit during a message counts from the next call.
base::Result<Message> Conn::ReadLocked(const base::Context& ctx) {
  int64_t limit;
  {
    std::lock_guard lock(state_mu_);
    limit = read_limit_;
  }
  // Empty while no message is under way. It tells a valid continuation from a stray one and keeps
  // the type from the first frame.
  std::optional<uint8_t> message_type;
  std::string message;
  for (;;) {
    detail::Frame f;
    std::string why;
    // The limit holds for the whole message, not for one frame: with a limit of 32768 and 30000
    // bytes gathered, 2768 are left. The test for 0 keeps the unsigned subtraction from wrapping.
    size_t room = message.size() >= static_cast<size_t>(limit) ? 0 : static_cast<size_t>(limit) - message.size();
    switch (detail::ParseFrame(rbuf_, room, &f, &why)) {
      case detail::ParseStatus::kNeedMore:
        if (auto got = Fill(ctx); !got) {
          if (base::Is(got.error(), base::kEOF)) {
            return base::Fail(Broken(base::Error("connection closed by the peer", base::kEOF)));
          }
          // Whole frames only leave the buffer, so a read given up before a
          // message began loses nothing and the connection stays usable.
          if (ctx.IsDone() && !message_type && !BrokenError()) return base::Fail(got.error());
          return base::Fail(Broken(got.error()));
        }
        continue;
      case detail::ParseStatus::kTooLarge: {
        auto [c, cancel] = base::WithTimeout(base::Context::Background(), options_.CloseTimeout);
        (void)SendFrame(&c, detail::kClose, detail::ClosePayload(1009, "message too big"));
        return base::Fail(Broken(base::Error(fmt::format("read limited at {} bytes", limit))));
      }
      case detail::ParseStatus::kProtocolError: {
        auto [c, cancel] = base::WithTimeout(base::Context::Background(), options_.CloseTimeout);
        (void)SendFrame(&c, detail::kClose, detail::ClosePayload(1002, ""));
        return base::Fail(Broken(base::Error("websocket protocol error: " + why)));
      }
      case detail::ParseStatus::kFrame:
        break;
    }
    if (f.masked) return base::Fail(Broken(base::Error("websocket protocol error: masked frame from the server")));
    switch (f.opcode) {
      case detail::kPing: {
        // Not bound to ctx: if the reader's context ended with the pong half sent, SendRaw would
        // break the connection.
        auto [c, cancel] = base::WithTimeout(base::Context::Background(), options_.CloseTimeout);
        if (auto sent = SendFrame(&c, detail::kPong, f.payload); !sent) return base::Fail(sent.error());
        // Control frames may come between the fragments of a message. Going round the loop here
        // leaves message and message_type as they are and skips the fin test below.
        continue;
      }
      case detail::kPong:
        continue;
      case detail::kClose: {
        int code = detail::CloseCode(f.payload);
        std::string reason = detail::CloseReason(f.payload);
        bool reply;
        {
          std::lock_guard lock(state_mu_);
          close_received_ = true;
          // Decided under the same lock as the test in Close, so only one of the two sends the
          // close frame. If Close was first, this frame is the peer's answer and gets no reply.
          reply = !close_sent_;
          close_sent_ = true;
        }
        state_cv_.notify_all();
        if (reply) {
          // 1005 stands for "no status given" and may not be sent, so such a close is answered
          // with an empty payload.
          auto [c, cancel] = base::WithTimeout(base::Context::Background(), options_.CloseTimeout);
          (void)SendFrame(&c, detail::kClose, code == 1005 ? std::string() : detail::ClosePayload(code, reason));
        }
        std::string text = reason.empty() ? fmt::format("websocket closed: status {}", code)
                                          : fmt::format("websocket closed: status {}: {}", code, reason);
        base::Error e = base::Error(text, kClosed).WithDetail(std::make_shared<CloseStatus>(code, reason));
        return base::Fail(Broken(e));
      }
      case detail::kContinuation:
        if (!message_type) return base::Fail(Broken(base::Error("websocket protocol error: unexpected continuation")));
        message += f.payload;
        break;
      default:  // text or binary
        if (message_type) return base::Fail(Broken(base::Error("websocket protocol error: expected a continuation")));
        message_type = f.opcode;
        message = std::move(f.payload);
        break;
    }
    // Only data frames get here. Without fin the loop goes on to the next fragment.
    if (f.fin) {
      return Message{.Type = *message_type == detail::kText ? MessageType::kText : MessageType::kBinary,
                     .Data = std::move(message)};
    }
  }
}

base::Result<void> Conn::Close(int code, std::string_view reason) {
  {
    std::lock_guard lock(state_mu_);
    if (broken_ || close_sent_) return {};
    // Set before sending, so that a reader who meets the peer's close meanwhile does not send a
    // second one.
    close_sent_ = true;
  }
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), options_.CloseTimeout);
  if (auto sent = SendFrame(&ctx, detail::kClose, detail::ClosePayload(code, reason)); !sent) {
    CloseNow();
    return sent;
  }
  // Only tried, because a running Read holds the lock and may block for as long as its own context
  // allows.
  std::unique_lock read_lock(read_mu_, std::try_to_lock);
  if (read_lock.owns_lock()) {
    // No reader: read up to the peer's close ourselves, dropping data.
    for (;;) {
      auto got = ReadLocked(ctx);
      // Ends on the peer's close frame, a lost connection or the CloseTimeout deadline, each of
      // which ReadLocked returns as an error.
      if (!got) break;
    }
  } else {
    // The reader sees the peer's close and wakes us.
    std::unique_lock lock(state_mu_);
    state_cv_.wait_until(lock, *ctx.Deadline(), [&] { return close_received_ || broken_.has_value(); });
  }
  // Done whether or not the peer answered, and a missing answer is not reported. If the peer's
  // close was already recorded as the reason, that one stays.
  CloseNow();
  return {};
}

}  // namespace quorlex::platform::websocket
