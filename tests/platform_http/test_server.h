// An httplib server on a free loopback port for the client tests, and the
// proxy variables cleared for the proxy-rule cases.
#pragma once

#include <httplib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/scoped_env.h"

namespace quorlex::testing {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { Stop(); }
  httplib::Server& http() { return server_; }
  // Binds 127.0.0.1 and serves on a thread.
  void Start() {
    // Idle keep-alive connections would hold Stop for the server's timeout.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void Stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Every variable the proxy rules read, cleared.
inline std::map<std::string, std::optional<std::string>> NoProxyVariables() {
  std::map<std::string, std::optional<std::string>> m;
  for (const char* k : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                        "ALL_PROXY", "all_proxy"}) {
    m[k] = std::nullopt;
  }
  return m;
}

}  // namespace quorlex::testing
