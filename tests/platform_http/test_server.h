// An httplib server on a free loopback port for the client tests, and a
// scoped environment for the proxy-variable cases.
#pragma once

#include <httplib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "internal/base/files.h"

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

// Sets (or, for nullopt, unsets) variables and puts the old values back.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [k, v] : vars) Set(k, v);
  }
  ScopedEnv() = default;
  void Set(const std::string& k, const std::optional<std::string>& v) {
    if (!saved_.count(k)) saved_[k] = base::LookupEnv(k.c_str());
    if (v) {
      ::setenv(k.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(k.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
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
