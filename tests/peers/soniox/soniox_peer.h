// Runs the fake Soniox program for a test and reads what it logged.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/platform/process/process.h"
#include "tests/support/test_ca.h"

namespace quorlex::peers {

class SonioxPeer {
 public:
  // Starts the peer with the script in dir; TLS when a certificate is given.
  SonioxPeer(const std::string& dir, const nlohmann::json& script,
             std::optional<testing::ServerCert> tls = std::nullopt);
  ~SonioxPeer();

  int port() const { return port_; }
  // "ws://127.0.0.1:PORT/transcribe-websocket" (wss with TLS); host replaces 127.0.0.1.
  std::string Url(const std::string& host = "127.0.0.1") const;
  std::string RestBase(const std::string& host = "127.0.0.1") const;

  std::vector<nlohmann::json> Log() const;
  std::vector<nlohmann::json> Events(const std::string& ev) const;
  // Waits until the log holds an entry of that kind.
  std::optional<nlohmann::json> WaitFor(const std::string& ev,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::string log_path_;
  bool tls_ = false;
  int port_ = 0;
  std::shared_ptr<platform::process::Process> process_;
};

}  // namespace quorlex::peers
