// What the client itself costs per streamed token, and how long a chunk that
// reached the socket waits before the caller's callback sees it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numeric>

#include "internal/translate/client.h"
#include "internal/translate/detail/filters.h"
#include "internal/translate/detail/reply.h"
#include "tests/peers/chat/fake_chat_service.h"

namespace quorlex::translate {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> tokens(int n) {
  const char* words[] = {" the", " quick", " brown", " fox", " 跳", "过", " lazy", " dog", ","};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(words[i % 9]);
  return out;
}

// An SSE body in llama-server's shape, read from memory: parse, think filter,
// wrapper strip and the callback, without any network.
void BM_StreamedTokenCost(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto reply = peers::StreamReply(tokens(n));
  std::string body;
  for (const auto& e : reply.Events) body += e;
  size_t calls = 0;
  for (auto _ : state) {
    size_t pos = 0;
    base::ReadFunc read = [&](char* buf, size_t cap) -> base::Result<size_t> {
      size_t k = std::min(cap, body.size() - pos);
      std::memcpy(buf, body.data() + pos, k);
      pos += k;
      return k;
    };
    std::string last;
    auto text = detail::readStream(read, [&](std::string_view visible) {
      std::string shown = detail::stripWrapperTags(visible, true);
      if (shown.empty() || shown == last) return;
      last = std::move(shown);
      ++calls;
    });
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["time_per_token"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate |
                                                                          benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_StreamedTokenCost)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// A streamed translation from the loopback fake, a piece every 2 ms: the time
// from the fake handing a chunk to its socket to the callback seeing it.
void BM_ChunkToCallbackDelay(benchmark::State& state) {
  peers::FakeChatService svc;
  Client client;
  Profile profile{svc.BaseURL(), "bench-model", "", ""};
  const int n = 40;
  std::vector<double> delays;
  for (auto _ : state) {
    svc.Enqueue(peers::StreamReply(tokens(n), std::chrono::milliseconds(2)));
    std::vector<Clock::time_point> seen;
    auto text = client.TranslateStream(base::Context::Background(), profile, "bench", "English", {},
                                       [&](std::string_view) { seen.push_back(Clock::now()); });
    if (!text) {
      state.SkipWithError(text.error().message().c_str());
      return;
    }
    auto sent = svc.EventTimes();  // role chunk first, then one per token
    for (size_t i = 0; i < seen.size() && i + 1 < sent.size(); ++i) {
      delays.push_back(std::chrono::duration<double, std::micro>(seen[i] - sent[i + 1]).count());
    }
  }
  std::sort(delays.begin(), delays.end());
  if (delays.empty()) return;
  state.counters["delay_us_mean"] = std::accumulate(delays.begin(), delays.end(), 0.0) / delays.size();
  state.counters["delay_us_p50"] = delays[delays.size() / 2];
  state.counters["delay_us_p99"] = delays[delays.size() * 99 / 100];
}
BENCHMARK(BM_ChunkToCallbackDelay)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlex::translate

BENCHMARK_MAIN();
