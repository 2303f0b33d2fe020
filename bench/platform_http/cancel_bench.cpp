// How long a cancelled request takes to give control back: from the
// context's cancel to the return of Do (waiting for headers) or of Read
// (blocked in the body), against a loopback server that never answers.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <sys/socket.h>

#include <thread>

#include "internal/base/context.h"
#include "internal/platform/http/http.h"
#include "tests/peers/tcp/tcp_server.h"

namespace quorlex::platform::http {
namespace {

// Sends `reply` (maybe nothing) and then stays silent until the client hangs up.
class SilentServer {
 public:
  explicit SilentServer(std::string reply) : reply_(std::move(reply)), server_([this](int fd) { Serve(fd); }) {}
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/"; }
  void WaitRequests(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return requests_ >= n; });
  }

 private:
  void Serve(int fd) {
    std::string head, rest;
    while (peers::ReadHead(fd, &head, &rest)) {
      if (!reply_.empty()) peers::WriteAll(fd, reply_);
      {
        std::lock_guard lock(mu_);
        ++requests_;
      }
      cv_.notify_all();
    }
  }
  std::string reply_;
  std::mutex mu_;
  std::condition_variable cv_;
  int requests_ = 0;
  peers::TcpServer server_;
};

void CancelWhileWaitingForHeaders(benchmark::State& state) {
  SilentServer server("");
  Client client{std::make_shared<Transport>()};
  int n = 0;
  for (auto _ : state) {
    auto [ctx, cancel] = base::WithCancel(base::Context());
    base::TimePoint cancelled_at;
    std::thread t([&, cancel = cancel] {
      server.WaitRequests(n + 1);
      cancelled_at = base::Now();
      cancel();
    });
    auto resp = client.Do(ctx, Request{.URL = server.URL()});
    auto back = base::Now();
    t.join();
    if (resp) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(back - cancelled_at).count());
    ++n;
  }
}
BENCHMARK(CancelWhileWaitingForHeaders)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void CancelWhileReadingTheBody(benchmark::State& state) {
  SilentServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nsome");
  Client client{std::make_shared<Transport>()};
  char buf[64];
  for (auto _ : state) {
    auto [ctx, cancel] = base::WithCancel(base::Context());
    auto resp = client.Do(ctx, Request{.URL = server.URL()});
    if (!resp || !resp->Read(buf, sizeof buf)) std::abort();
    base::TimePoint cancelled_at;
    std::thread t([&, cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the reader is blocked by now
      cancelled_at = base::Now();
      cancel();
    });
    auto more = resp->Read(buf, sizeof buf);
    auto back = base::Now();
    t.join();
    if (more) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(back - cancelled_at).count());
  }
}
BENCHMARK(CancelWhileReadingTheBody)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace quorlex::platform::http
