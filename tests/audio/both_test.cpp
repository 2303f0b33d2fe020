// Mixing "system" and "mic": chunks that drift against the tick are mixed in
// pairs without loss or invention; a quiet source leaves the other alone.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "internal/audio/detail/front.h"

namespace quorlex::audio::detail {
namespace {

using namespace std::chrono_literals;

// A chunk of 1600 samples all of value v.
stt::Chunk Filled(int16_t v) {
  stt::Chunk c(3200);
  for (size_t i = 0; i < c.size(); i += 2) std::memcpy(&c[i], &v, 2);
  return c;
}
int16_t ValueOf(const stt::Chunk& c) {
  int16_t v;
  std::memcpy(&v, c.data(), 2);
  return v;
}

// A source that sends count chunks with values first, first+1, ... at a
// period (plus a phase and a jitter pattern), then ends or keeps waiting.
struct Script {
  int count = 0;
  int16_t first = 0;
  base::Duration phase{};
  base::Duration period = 100ms;
  std::vector<base::Duration> jitter;  // added to the i-th send, cyclic
  bool endAfter = false;               // return cleanly after the last chunk
  std::optional<base::Error> failWith;
};

base::Result<void> Play(const base::Context& ctx, const Script& s, stt::ChunkChan& out) {
  base::TimePoint start = base::Now() + s.phase;
  for (int i = 0; i < s.count; ++i) {
    base::Duration j = s.jitter.empty() ? base::Duration{} : s.jitter[static_cast<size_t>(i) % s.jitter.size()];
    base::TimePoint at = start + i * s.period + j;
    if (ctx.Wait(std::max(at - base::Now(), base::Duration::zero()))) return base::Fail(base::Error(base::kCancelled));
    if (out.Send(Filled(static_cast<int16_t>(s.first + i)), ctx) != base::SendStatus::kSent) {
      return base::Fail(base::Error(base::kCancelled));
    }
  }
  if (s.failWith) return base::Fail(*s.failWith);
  if (s.endAfter) return {};
  ctx.Wait();
  return base::Fail(base::Error(base::kCancelled));
}

struct Mixed {
  std::vector<stt::Chunk> chunks;
  std::vector<double> levels;
  base::Result<void> result;
};

Mixed RunMix(const Script& sys, const Script& mic, base::Duration runFor, CaptureOptions options = {}) {
  subCapture sub = [&](const base::Context& ctx, const std::string& source, stt::ChunkChan& out) {
    return Play(ctx, source == "system" ? sys : mic, out);
  };
  stt::ChunkChan out(1000);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), runFor);
  Mixed m;
  m.result = mixBoth(ctx, options, sub, out, [&](double l) { m.levels.push_back(l); });
  while (auto c = out.TryRecv()) m.chunks.push_back(std::move(*c));
  return m;
}

TEST(MixBoth, DriftingChunksAreMixedInPairsWithoutLossOrInvention) {
  // Gaps between chunks stay below a tick plus the margin, so neither source counts as quiet.
  Script sys{.count = 30, .first = 1000, .phase = 5ms, .jitter = {0ms, 25ms, 0ms, 30ms, 5ms, 0ms}};
  Script mic{.count = 30, .first = 3000, .phase = 55ms, .jitter = {15ms, 0ms, 30ms, 0ms}};
  auto m = RunMix(sys, mic, 3800ms);
  ASSERT_FALSE(m.result.has_value());
  EXPECT_TRUE(base::Is(m.result.error(), base::kDeadlineExceeded));
  std::vector<int16_t> got, want;
  for (const auto& c : m.chunks) {
    if (ValueOf(c) != 0) got.push_back(ValueOf(c));
  }
  for (int i = 0; i < 30; ++i) want.push_back(static_cast<int16_t>((1000 + i + 3000 + i) / 2));
  EXPECT_EQ(got, want);
}

TEST(MixBoth, AQuietSourceLeavesTheOtherAlone) {
  Script sys{.count = 10, .first = 100};
  Script mic{};  // never delivers
  auto m = RunMix(sys, mic, 1500ms);
  std::vector<int16_t> got;
  for (const auto& c : m.chunks) {
    if (ValueOf(c) != 0) got.push_back(ValueOf(c));
  }
  std::vector<int16_t> want;
  for (int i = 0; i < 10; ++i) want.push_back(static_cast<int16_t>(100 + i));
  EXPECT_EQ(got, want) << "copies, not halves";
}

TEST(MixBoth, SilenceOnlyWhenBothAreQuiet) {
  auto m = RunMix(Script{}, Script{}, 1000ms);
  // The first tick still waits: nothing has been quiet for a tick and the margin yet.
  EXPECT_GE(m.chunks.size(), 5u);
  EXPECT_LE(m.chunks.size(), 9u);
  for (const auto& c : m.chunks) EXPECT_EQ(c, stt::Chunk(3200, 0));
  for (double l : m.levels) EXPECT_EQ(l, 0.0);
}

TEST(MixBoth, ASubCaptureFailureEndsTheMix) {
  Script sys{.count = 3, .first = 1, .failWith = base::Error("采集程序退出：boom")};
  auto m = RunMix(sys, Script{.count = 100, .first = 1}, 5000ms);
  ASSERT_FALSE(m.result.has_value());
  EXPECT_EQ(m.result.error().message(), "采集程序退出：boom");
}

TEST(MixBoth, AFinishedSourceLetsTheOtherGoOnAndBothFinishedEndsIt) {
  Script sys{.count = 3, .first = 10, .endAfter = true};
  Script mic{.count = 8, .first = 20, .endAfter = true};
  auto m = RunMix(sys, mic, 5000ms);
  EXPECT_TRUE(m.result.has_value()) << m.result.error().message();
  std::vector<int16_t> got;
  for (const auto& c : m.chunks) got.push_back(ValueOf(c));
  std::vector<int16_t> want = {15, 16, 17, 23, 24, 25, 26, 27};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace quorlex::audio::detail
