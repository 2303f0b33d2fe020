/*
 * Launches the fake_soniox binary as a child process, learns its port from the first line of its
 * output and reads its log back for assertions. The constructor writes the script before the start
 * and blocks until the port line comes, so a test can connect once it returns. From then on the
 * log file is the only way back from the child: Log reads it whole, Events filters that by kind,
 * and WaitFor polls Events.
 */
#include "tests/peers/soniox/soniox_peer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "internal/base/files.h"
#include "tests/support/temp_dir.h"

namespace quorlex::peers {

SonioxPeer::SonioxPeer(const std::string& dir, const nlohmann::json& script, std::optional<testing::ServerCert> tls)
    : log_path_(base::JoinPath(dir, "soniox.log")), tls_(tls.has_value()) {
  std::string script_path = base::JoinPath(dir, "soniox.json");
  EXPECT_TRUE(base::WriteFile(script_path, script.dump()));
  std::vector<std::string> args = {"--script", script_path, "--log", log_path_};
  if (tls) args.insert(args.end(), {"--cert", tls->cert, "--key", tls->key});
  auto p = platform::process::Process::Start({.Path = testing::BinPath("fake_soniox"),
                                             .Args = args,
                                             .Stdout = platform::process::Stdio::kPipe,
                                             .Stderr = platform::process::Stdio::kInherit});
  EXPECT_TRUE(p) << p.error().message();
  if (!p) return;
  process_ = *p;
  std::string line;
  char c;
  // A child that exits early, say on a bad script, ends the output instead of blocking here; the
  // check below then fails.
  while (line.find('\n') == std::string::npos) {
    auto n = process_->Stdout()->Read(&c, 1);
    if (!n || *n == 0) break;
    line.push_back(c);
  }
  EXPECT_EQ(line.rfind("listening ", 0), 0u) << line;
  // "listening " has 10 characters, so "listening 40123\n" leaves "40123\n", and stoi stops at the
  // newline.
  if (line.size() > 10) port_ = std::stoi(line.substr(10));
}

SonioxPeer::~SonioxPeer() {
  if (process_) {
    (void)process_->Kill();
    process_->Wait();
  }
}

std::string SonioxPeer::Url(const std::string& host) const {
  return std::string(tls_ ? "wss" : "ws") + "://" + host + ":" + std::to_string(port_) + "/transcribe-websocket";
}

std::string SonioxPeer::RestBase(const std::string& host) const {
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + "/v1";
}

std::vector<nlohmann::json> SonioxPeer::Log() const {
  std::vector<nlohmann::json> out;
  auto text = base::ReadFile(log_path_);
  if (!text) return out;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    // The child may be in the middle of appending, so a half-written last line is skipped and read
    // whole by a later call.
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

std::vector<nlohmann::json> SonioxPeer::Events(const std::string& ev) const {
  std::vector<nlohmann::json> out;
  for (auto& j : Log()) {
    if (j.value("ev", "") == ev) out.push_back(j);
  }
  return out;
}

std::optional<nlohmann::json> SonioxPeer::WaitFor(const std::string& ev, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto found = Events(ev);
    // Checked before the deadline, so even a zero timeout looks once. An entry logged before the
    // call counts too.
    if (!found.empty()) return found.front();
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quorlex::peers
