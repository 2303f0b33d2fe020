// A loopback TCP server for test peers: one thread per connection, every
// connection shut down and every thread joined by Stop.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorlex::peers {

class TcpServer {
 public:
  // Runs on the connection's own thread; the server closes fd afterwards.
  using Handler = std::function<void(int fd)>;

  explicit TcpServer(Handler handler);  // listens on 127.0.0.1, a free port
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  int port() const { return port_; }
  // Wakes every connection (their reads and writes fail) and joins them.
  void Stop();

 private:
  void AcceptLoop();
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  std::mutex mu_;
  bool stopping_ = false;
  std::set<int> open_;
  std::vector<std::thread> workers_;
};

// Reads until the end of an HTTP head ("\r\n\r\n"); bytes after it stay in
// *rest. False when the connection ends first.
bool ReadHead(int fd, std::string* head, std::string* rest);
bool WriteAll(int fd, std::string_view data);
// Connects to 127.0.0.1:port or host:port; -1 on failure.
int Dial(const std::string& host, int port);
// Copies bytes both ways until either side closes.
void Relay(int a, int b);

struct HttpHead {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Get(std::string_view name) const;  // case-insensitive, empty when absent
};
bool ParseHead(const std::string& head, HttpHead* out);

}  // namespace quorlex::peers
