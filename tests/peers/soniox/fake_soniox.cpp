// A fake Soniox service on 127.0.0.1: the real-time WebSocket and the REST
// model list, over plain TCP or TLS.
//
//   fake_soniox --script FILE --log FILE [--cert PEM --key PEM]
//
// Prints "listening PORT" on standard output once it accepts connections.
// The script (JSON) sets the expected key, the model-list answer and a list
// of steps, each fired once when its trigger is met:
//   {"key": "k", "models": {"status": 200, "body": "{}"}, "refuse": 0,
//    "steps": [{"on": "start" | "audio" | "finalize" | "keepalive",
//               "bytes": N,          // audio: after this many audio bytes
//               "delay_ms": D,       // then wait this long
//               "send": ["<text message>", ...],
//               "drop": true,        // then cut the TCP connection
//               "close": 4000,       // or send a close frame
//               "ping": true,        // send a ping
//               "stall": true}]}     // stop reading for good
// Every event goes to the log as one JSON line: "http", "connect",
// "refused", "start", "keepalive", "finalize", "binary_frame", "close", "end"
// (with the totals of audio bytes and keep-alives).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/platform/websocket/frame.h"
#include "internal/platform/websocket/handshake.h"

namespace ws = quorlex::platform::websocket::detail;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Filled by main before the first connection thread starts and only read after that, so the
// threads share it without a lock.
json g_script;
std::string g_log_path;
std::mutex g_log_mu;
SSL_CTX* g_tls = nullptr;

// Opens and closes the file for each entry, so other processes can read an entry as soon as Log
// returns. The mutex keeps lines from parallel connections whole.
void Log(json entry) {
  std::lock_guard lock(g_log_mu);
  std::ofstream out(g_log_path, std::ios::app);
  out << entry.dump() << "\n";
}

// One accepted connection, plain or TLS.
class Link {
 public:
  explicit Link(int fd) : fd_(fd) {}
  ~Link() {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
  }

  bool Accept() {
    if (!g_tls) return true;
    ssl_ = SSL_new(g_tls);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) != 1) {
      Log({{"ev", "tls_failed"}});
      return false;
    }
    return true;
  }

  // Bytes read, 0 for nothing within the timeout, -1 at the end.
  int Read(char* buf, int n, int timeout_ms) {
    // OpenSSL may already hold decrypted bytes that poll can't see. When a 16384-byte record is
    // read into a 4096-byte buffer, 12288 bytes stay in ssl_ while the socket may be silent, so
    // the poll is skipped.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, timeout_ms);
      if (r == 0) return 0;
      if (r < 0) return -1;
    }
    int got = ssl_ ? SSL_read(ssl_, buf, n) : static_cast<int>(::read(fd_, buf, static_cast<size_t>(n)));
    return got <= 0 ? -1 : got;
  }

  void Write(const std::string& data) {
    if (ssl_) {
      SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    } else {
      size_t off = 0;
      while (off < data.size()) {
        ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
    }
  }

  // Shuts down without closing: the client sees the connection end with no close frame, and fd_
  // stays valid until the destructor closes it.
  void Drop() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

std::string HttpReply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

struct Step {
  json spec;
  bool armed = false;  // trigger met, waiting for its delay
  bool done = false;
  Clock::time_point due;
};

// Runs one WebSocket session on a single thread. Each round fires the due steps, then handles one
// frame from buf, reading only when buf holds no whole frame. buf starts with whatever came behind
// the handshake head. Steps and totals are local, so every connection plays the script from its
// start.
void RunSocket(Link& link, std::string buf) {
  std::vector<Step> steps;
  for (const auto& s : g_script.value("steps", json::array())) steps.push_back({s});
  long audio = 0, keepalives = 0;
  bool started = false;
  // Arms all waiting steps of the trigger at once, with delays counted from the same moment: two
  // "start" steps with delay_ms 0 and 200 fire about 200 ms apart. Two "keepalive" steps both arm
  // on the first keep-alive.
  auto arm = [&](const std::string& trigger) {
    for (auto& s : steps) {
      if (s.armed || s.done || s.spec.value("on", "") != trigger) continue;
      // audio is the connection's total. With bytes 3200 and frames of 1600, the first frame
      // leaves the step waiting and the second arms it.
      if (trigger == "audio" && audio < s.spec.value("bytes", 0L)) continue;
      s.armed = true;
      s.due = Clock::now() + std::chrono::milliseconds(s.spec.value("delay_ms", 0));
    }
  };
  auto send_text = [&](const std::string& text) { link.Write(ws::EncodeFrame(ws::kText, text, true, std::nullopt)); };
  bool open = true;
  while (open) {
    // Fire what is due.
    int wait_ms = 50;
    for (auto& s : steps) {
      if (!s.armed || s.done) continue;
      auto now = Clock::now();
      if (now < s.due) {
        // The cast cuts fractions off, so 1 is added: 7.4 ms left gives 8. Without it the last
        // fraction of a millisecond would give a zero timeout and a busy loop. Longer delays stay
        // at 50.
        wait_ms = std::min<int>(wait_ms, static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(s.due - now).count()) + 1);
        continue;
      }
      // The actions run in a fixed order, whatever order the script has them in: send, drop, ping,
      // stall, close. A drop ends the session, so the step's other actions and the later steps
      // don't run.
      s.done = true;
      for (const auto& m : s.spec.value("send", json::array())) send_text(m.get<std::string>());
      if (s.spec.value("drop", false)) {
        Log({{"ev", "dropped"}});
        link.Drop();
        open = false;
        break;
      }
      if (s.spec.value("ping", false)) link.Write(ws::EncodeFrame(ws::kPing, "are you there", true, std::nullopt));
      if (s.spec.value("stall", false)) {
        Log({{"ev", "stalled"}});
        // Keeps the connection open but unread, so the client's writes block once the socket
        // buffers are full. Other connections have their own threads and go on.
        std::this_thread::sleep_for(std::chrono::hours(1));
      }
      if (s.spec.contains("close")) {
        link.Write(ws::EncodeFrame(ws::kClose, ws::ClosePayload(s.spec["close"].get<int>(), "bye"), true, std::nullopt));
      }
    }
    if (!open) break;
    ws::Frame f;
    std::string why;
    auto st = ws::ParseFrame(buf, 64 << 20, &f, &why);
    if (st == ws::ParseStatus::kNeedMore) {
      char chunk[65536];
      int n = link.Read(chunk, sizeof chunk, wait_ms);
      if (n < 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (st != ws::ParseStatus::kFrame) {
      Log({{"ev", "protocol_error"}, {"why", why}});
      break;
    }
    if (!f.masked) Log({{"ev", "unmasked_frame"}});
    if (f.opcode == ws::kBinary) {
      // Marks the start of the audio; later frames show up in the totals alone. An empty frame
      // leaves audio at 0, so the next one is logged too.
      if (audio == 0) Log({{"ev", "binary_frame"}, {"bytes", f.payload.size()}});
      audio += static_cast<long>(f.payload.size());
      arm("audio");
    } else if (f.opcode == ws::kText) {
      json msg = json::parse(f.payload, nullptr, false);
      // The first text frame counts as the start message whatever its type; a keep-alive sent
      // first arms "start" and is not counted.
      if (!started) {
        started = true;
        Log({{"ev", "start"}, {"msg", msg}, {"raw", f.payload}});
        arm("start");
      } else if (msg.is_object() && msg.value("type", "") == "keepalive") {
        ++keepalives;
        Log({{"ev", "keepalive"}});
        arm("keepalive");
      } else if (msg.is_object() && msg.value("type", "") == "finalize") {
        Log({{"ev", "finalize"}, {"audio_bytes", audio}});
        arm("finalize");
      } else {
        Log({{"ev", "text"}, {"raw", f.payload}});
      }
    } else if (f.opcode == ws::kClose) {
      int code = ws::CloseCode(f.payload);
      Log({{"ev", "close"}, {"code", code}});
      link.Write(ws::EncodeFrame(ws::kClose, ws::ClosePayload(code, ""), true, std::nullopt));
      break;
    } else if (f.opcode == ws::kPong) {
      Log({{"ev", "pong"}, {"payload", f.payload}});
    } else if (f.opcode == ws::kPing) {
      link.Write(ws::EncodeFrame(ws::kPong, f.payload, true, std::nullopt));
    }
  }
  Log({{"ev", "end"}, {"audio_bytes", audio}, {"keepalives", keepalives}});
}

// Link closes fd on every return. A request without an Upgrade header gets one JSON answer; the
// other kind goes on to RunSocket once the key is accepted.
void Serve(int fd) {
  Link link(fd);
  if (!link.Accept()) return;
  std::string buf;
  size_t end;
  while ((end = ws::HeadEnd(buf)) == std::string::npos) {
    char chunk[4096];
    int n = link.Read(chunk, sizeof chunk, 10000);
    // The 10 seconds apply to each read, not to the whole head. A timeout and a closed connection
    // both end here with no answer.
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
  }
  ws::Head head;
  // end lies just past the blank line, so end - 4 drops the closing "\r\n\r\n": 100 bytes before
  // it give end = 104.
  if (!ws::ParseHead(std::string_view(buf).substr(0, end - 4), false, &head)) return;
  buf.erase(0, end);
  std::string auth = head.Header("authorization");
  bool key_ok = auth == "Bearer " + g_script.value("key", "");
  if (head.Header("upgrade").empty()) {
    Log({{"ev", "http"}, {"method", head.method}, {"target", head.target}, {"auth", auth}});
    json models = g_script.value("models", json::object());
    int status = key_ok ? models.value("status", 200) : 401;
    std::string body = key_ok ? models.value("body", std::string(R"({"models":[]})")) : R"({"error":"unauthorized"})";
    link.Write(HttpReply(status, body));
    return;
  }
  Log({{"ev", "connect"}, {"target", head.target}, {"auth", auth}, {"host", head.Header("host")},
       {"version", head.Header("sec-websocket-version")}});
  // A refuse status wins over the key check: 503 is sent even for the right key, while 0 leaves a
  // wrong key with 401.
  int refuse = g_script.value("refuse", 0);
  if (!key_ok || refuse) {
    int status = refuse ? refuse : 401;
    Log({{"ev", "refused"}, {"status", status}});
    link.Write(HttpReply(status, R"({"error_code":401,"error_message":"Invalid API key."})"));
    return;
  }
  link.Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
             ws::AcceptFor(head.Header("sec-websocket-key")) + "\r\n\r\n");
  RunSocket(link, std::move(buf));
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path, cert, key;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--script") script_path = argv[i + 1];
    if (a == "--log") g_log_path = argv[i + 1];
    if (a == "--cert") cert = argv[i + 1];
    if (a == "--key") key = argv[i + 1];
  }
  std::ifstream in(script_path);
  g_script = json::parse(in, nullptr, false);
  if (g_script.is_discarded()) {
    std::cerr << "bad script " << script_path << "\n";
    return 2;
  }
  if (!cert.empty()) {
    g_tls = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(g_tls, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(g_tls, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::cerr << "bad certificate or key\n";
      return 2;
    }
  }
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the system picks a free one; getsockname reads it back for the
  // "listening" line.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 16) != 0) return 3;
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  // Printed after listen, so a client may connect at once. std::endl flushes, which matters when
  // the output is a pipe and a reader waits for this line.
  std::cout << "listening " << ntohs(addr.sin_port) << std::endl;
  for (;;) {
    int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Nothing joins these threads: the accept loop has no exit, so the process runs until it is
    // killed.
    std::thread(Serve, fd).detach();
  }
}
