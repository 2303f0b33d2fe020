// A loopback model hub: serves files by path over HTTP/1.1 with Range
// support, and misbehaves on request (Range ignored, 500, a corrupted byte,
// extra bytes, a stall, a trickle, a redirect). Every request's head is
// recorded before it is answered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/tcp/tcp_server.h"

namespace quorlex::peers {

enum class HubMode {
  kNormal,       // 200, or 206 for "Range: bytes=N-", 416 when N >= size
  kIgnoreRange,  // always 200 with the whole file
  kFail500,
  kCorrupt,      // as kNormal, with the file's middle byte flipped
  kOverlong,     // as kNormal, followed by `extra` bytes more
  kStall,        // headers and `stall_after` bytes, then silence until Stop
  kTrickle,      // `trickle_bytes` every `trickle_interval`
  kRedirect,     // 302 to `redirect_to`
};
struct HubBehavior {
  HubMode mode = HubMode::kNormal;
  size_t stall_after = 0;
  size_t trickle_bytes = 1024;
  std::chrono::milliseconds trickle_interval{20};
  size_t extra = 0;
  std::string redirect_to;
};

class HubPeer {
 public:
  using Mode = HubMode;
  using Behavior = HubBehavior;
  struct Seen {
    std::string method;
    std::string path;
    HttpHead head;
  };

  HubPeer();
  ~HubPeer();

  void Put(const std::string& path, std::shared_ptr<const std::string> content, Behavior b = {});
  void Put(const std::string& path, std::string content, Behavior b = {});
  void SetBehavior(const std::string& path, Behavior b);
  // "http://127.0.0.1:port"
  std::string URL() const;
  std::vector<Seen> Requests() const;
  void ClearRequests();
  // Body bytes written for a path so far, over all its requests.
  size_t BytesSent(const std::string& path) const;
  void Stop();

 private:
  struct File {
    std::shared_ptr<const std::string> content;
    Behavior behavior;
  };
  void Serve(int fd);
  bool WaitStopped(std::chrono::milliseconds d);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::map<std::string, File> files_;
  std::vector<Seen> seen_;
  std::map<std::string, size_t> sent_;
  std::unique_ptr<TcpServer> server_;
};

}  // namespace quorlex::peers
