/*
 * Gives test peers a loopback server that hands each accepted socket to a handler on its own
 * thread, and blocking helpers to dial, read a head, write and relay on plain descriptors. The
 * accept thread, the workers and Stop share the stop flag, the open descriptors and the thread
 * list under mu_. Stop wakes blocked calls by shutting sockets down, then joins the accept thread
 * before the workers. ReadHead yields a head in the form ParseHead takes and hands back the extra
 * bytes for the caller's next read.
 */
#include "tests/peers/tcp/tcp_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace quorlex::peers {

TcpServer::TcpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TcpServer::~TcpServer() { Stop(); }

void TcpServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These two concern a single call or client. Other errors, such as the one that follows
      // Stop's shutdown of the listener, end the thread.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mu_);
    // Stop has already gone through open_, so a connection accepted this late would never be
    // woken; it is closed before a worker starts.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.insert(fd);
    workers_.emplace_back([this, fd] {
      handler_(fd);
      // Erase and close happen under one lock. Otherwise the system could reuse the number in
      // between and Stop would shut down someone else's descriptor.
      std::lock_guard lock(mu_);
      open_.erase(fd);
      ::close(fd);
    });
  }
}

void TcpServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without mu_, which the loop and the workers need to finish. Once it has ended no worker
  // can be added, so the swap below takes them all. A handler must not call Stop, as it would join
  // its own thread.
  accept_thread_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

bool ReadHead(int fd, std::string* head, std::string* rest) {
  // Bytes left by an earlier call are searched first, so two heads received together are returned
  // by two calls without a second recv.
  std::string buf = std::move(*rest);
  rest->clear();
  for (;;) {
    if (auto end = buf.find("\r\n\r\n"); end != std::string::npos) {
      *head = buf.substr(0, end + 4);
      *rest = buf.substr(end + 4);
      return true;
    }
    char tmp[4096];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, n);
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(n);
  }
  return true;
}

int Dial(const std::string& host, int port) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  std::string h = host;
  // getaddrinfo takes no brackets: "[::1]" has 5 characters, so substr(1, 3) gives "::1".
  if (h.size() > 2 && h.front() == '[') h = h.substr(1, h.size() - 2);
  if (::getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (auto* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  return fd;
}

void Relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[65536];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // An end or failure on one side shuts down both, with no half-open state. The descriptors
      // stay open for their owner to close.
      if (n <= 0 || !WriteAll(fds[1 - i].fd, std::string_view(buf, n))) {
        ::shutdown(a, SHUT_RDWR);
        ::shutdown(b, SHUT_RDWR);
        return;
      }
    }
  }
}

std::string HttpHead::Get(std::string_view name) const {
  // The first match wins when a header is repeated.
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return "";
}

bool ParseHead(const std::string& head, HttpHead* out) {
  size_t eol = head.find("\r\n");
  if (eol == std::string::npos) return false;
  std::string first = head.substr(0, eol);
  // The target lies between the first and last space: in "GET /a HTTP/1.1" they are at 3 and 6,
  // giving "/a". A line with one space has s1 == s2 and is refused.
  size_t s1 = first.find(' '), s2 = first.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return false;
  out->method = first.substr(0, s1);
  out->target = first.substr(s1 + 1, s2 - s1 - 1);
  out->version = first.substr(s2 + 1);
  out->headers.clear();
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos || e == pos) break;
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    out->headers.emplace_back(line.substr(0, colon), v);
  }
  return true;
}

}  // namespace quorlex::peers
