// A loopback HTTP proxy: absolute-form requests ("GET http://host/x") are
// forwarded, CONNECT opens a tunnel. With credentials set, a request without
// the matching "Proxy-Authorization: Basic ..." gets 407. Every request is
// recorded before it is answered.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/tcp/tcp_server.h"

namespace quorlex::peers {

class ProxyPeer {
 public:
  struct Seen {
    std::string method;   // "GET", "CONNECT"...
    std::string target;   // "http://127.0.0.1:8080/x" or "host:443"
    std::string proxy_authorization;
    bool refused = false;  // answered 407
  };

  ProxyPeer();
  ~ProxyPeer();

  // Requires Basic credentials from now on.
  void RequireAuth(std::string user, std::string password);
  // Connects to `address` whenever a request names `host` (test names
  // that no resolver knows).
  void MapHost(std::string host, std::string address);
  // "http://127.0.0.1:port"
  std::string URL() const;
  int port() const { return server_->port(); }
  std::vector<Seen> Requests() const;
  void Stop() { server_->Stop(); }

 private:
  void Serve(int fd);
  mutable std::mutex mu_;
  std::optional<std::string> expected_auth_;
  std::map<std::string, std::string> hosts_;
  std::vector<Seen> seen_;
  std::unique_ptr<TcpServer> server_;
};

}  // namespace quorlex::peers
