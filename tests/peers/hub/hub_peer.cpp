/*
 * Serves one scripted response per connection, and every head it writes says Connection: close.
 * Serve records the request and copies the path's entry under mu_, then writes without the lock,
 * so tests can change entries or read the counters during a transfer. A changed entry affects
 * later requests only. Stop sets the flag and wakes cv_ before it stops the TCP server, which ends
 * handlers paused in WaitStopped early.
 */
#include "tests/peers/hub/hub_peer.h"

#include <algorithm>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

namespace quorlex::peers {
namespace {

// "bytes=N-" -> N; -1 when there is no usable Range.
long long RangeStart(const std::string& range) {
  const std::string prefix = "bytes=";
  // An empty range fails the prefix test, so back() never sees an empty string. "bytes=100-" gives
  // 100; "bytes=0-99" gives -1, and Serve then sends the whole file.
  if (range.rfind(prefix, 0) != 0 || range.back() != '-') return -1;
  return std::atoll(range.c_str() + prefix.size());
}

}  // namespace

HubPeer::HubPeer() : server_(std::make_unique<TcpServer>([this](int fd) { Serve(fd); })) {}

HubPeer::~HubPeer() { Stop(); }

void HubPeer::Put(const std::string& path, std::shared_ptr<const std::string> content, Behavior b) {
  std::lock_guard lock(mu_);
  files_[path] = {std::move(content), std::move(b)};
}

void HubPeer::Put(const std::string& path, std::string content, Behavior b) {
  Put(path, std::make_shared<const std::string>(std::move(content)), std::move(b));
}

void HubPeer::SetBehavior(const std::string& path, Behavior b) {
  std::lock_guard lock(mu_);
  // For an unknown path this creates an entry without content. Serve answers it with 404 unless
  // the behaviour is a redirect, which needs no content.
  files_[path].behavior = std::move(b);
}

std::string HubPeer::URL() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

std::vector<HubPeer::Seen> HubPeer::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void HubPeer::ClearRequests() {
  std::lock_guard lock(mu_);
  seen_.clear();
}

size_t HubPeer::BytesSent(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = sent_.find(path);
  return it == sent_.end() ? 0 : it->second;
}

void HubPeer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  server_->Stop();
}

bool HubPeer::WaitStopped(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return stopped_; });
}

void HubPeer::Serve(int fd) {
  std::string head, rest;
  if (!ReadHead(fd, &head, &rest)) return;
  HttpHead h;
  if (!ParseHead(head, &h)) return;
  std::string path = h.target.substr(0, h.target.find('?'));
  File file;
  bool found;
  {
    std::lock_guard lock(mu_);
    seen_.push_back({h.method, path, h});
    auto it = files_.find(path);
    found = it != files_.end() && it->second.content;
    // The copied shared_ptr keeps the content alive for this transfer even if Put replaces the
    // entry meanwhile.
    if (it != files_.end()) file = it->second;
  }
  const Behavior& b = file.behavior;
  if (b.mode == Mode::kRedirect) {
    WriteAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + b.redirect_to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (!found) {
    WriteAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    return;
  }
  if (b.mode == Mode::kFail500) {
    WriteAll(fd, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\nConnection: close\r\n\r\nboom");
    return;
  }
  const std::string& content = *file.content;
  long long size = static_cast<long long>(content.size());
  long long start = b.mode == Mode::kIgnoreRange ? -1 : RangeStart(h.Get("Range"));
  // A 10-byte file asked for "bytes=10-" gets 416, as does an empty file asked for "bytes=0-".
  if (start >= size) {
    WriteAll(fd, "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  size_t from = start < 0 ? 0 : static_cast<size_t>(start);
  size_t extra = b.mode == Mode::kOverlong ? b.extra : 0;
  // For 1000 bytes, "bytes=400-" and extra 50 this is 650, while Content-Range still says
  // 400-999/1000. A stall announces the full length too, so the client keeps waiting for the rest.
  size_t length = content.size() - from + extra;
  std::string reply = start < 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 206 Partial Content\r\n";
  if (start >= 0) {
    reply += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" +
             std::to_string(size) + "\r\n";
  }
  reply += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n\r\n";
  if (!WriteAll(fd, reply)) return;

  // Takes an offset in the file, not in the response, so a corrupted file resumed past its middle
  // arrives intact from there on.
  auto body_byte = [&](size_t i) -> char {
    if (i >= content.size()) return 'X';
    char c = content[i];
    if (b.mode == Mode::kCorrupt && i == content.size() / 2) c = static_cast<char>(c ^ 0x5a);
    return c;
  };
  size_t pos = from, end = content.size() + extra;
  if (b.mode == Mode::kStall) end = std::min(end, from + b.stall_after);
  // At least 1, since a step of zero would keep the loop below from advancing.
  size_t step = b.mode == Mode::kTrickle ? std::max<size_t>(b.trickle_bytes, 1) : 256 * 1024;
  bool plain = b.mode == Mode::kNormal || b.mode == Mode::kIgnoreRange || b.mode == Mode::kStall;
  std::string chunk;
  while (pos < end) {
    size_t n = std::min(step, end - pos);
    bool sent;
    if (plain && pos + n <= content.size()) {
      sent = WriteAll(fd, std::string_view(content).substr(pos, n));
    } else {
      chunk.resize(n);
      for (size_t i = 0; i < n; ++i) chunk[i] = body_byte(pos + i);
      sent = WriteAll(fd, chunk);
    }
    if (!sent) return;
    pos += n;
    {
      std::lock_guard lock(mu_);
      sent_[path] += n;
    }
    if (b.mode == Mode::kTrickle && pos < end && WaitStopped(b.trickle_interval)) return;
  }
  if (b.mode == Mode::kStall) {
    // Silent until Stop, or until the client hangs up.
    while (!WaitStopped(std::chrono::milliseconds(50))) {
      char c;
      // Peeking leaves any data unread. Zero means the client closed; EAGAIN means it is connected
      // but quiet.
      ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
    }
  }
}

}  // namespace quorlex::peers
