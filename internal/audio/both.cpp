// "both": the system output and the microphone mixed into one stream.
//
// Each source keeps a small queue; whatever both have is mixed pairwise on
// every tick, so chunks that drift against the tick are neither dropped nor
// doubled. A source goes out alone only when the other has delivered
// nothing for longer than a tick plus a margin (or has ended), and a silent
// chunk goes out only when both are quiet.
#include <deque>
#include <thread>
#include <utility>

#include "internal/audio/detail/convert.h"
#include "internal/audio/detail/front.h"
#include "internal/base/select.h"

namespace quorlex::audio::detail {

namespace {

// A source drifting ahead of the other for longer than this loses its oldest chunks.
constexpr size_t kMixQueueChunks = 10;
constexpr size_t kSubQueueChunks = 8;

int16_t sampleAt(const stt::Chunk& c, size_t i) {
  return static_cast<int16_t>(static_cast<uint16_t>(c[i] | (c[i + 1] << 8)));
}

struct source {
  const char* name;
  std::shared_ptr<stt::ChunkChan> queue = std::make_shared<stt::ChunkChan>(kSubQueueChunks);
  std::deque<stt::Chunk> held;
  base::TimePoint last = base::Now();
  bool ended = false;
};

}  // namespace

stt::Chunk mix(const stt::Chunk& a, const stt::Chunk& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  stt::Chunk out(std::min(a.size(), b.size()), 0);
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    auto v = static_cast<uint16_t>(static_cast<int16_t>((sampleAt(a, i) + sampleAt(b, i)) / 2));
    out[i] = static_cast<uint8_t>(v & 0xff);
    out[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return out;
}

base::Result<void> mixBoth(const base::Context& ctx, const CaptureOptions& options, const subCapture& run,
                           stt::ChunkChan& out, const std::function<void(double)>& level) {
  auto [child, cancel] = base::WithCancel(ctx);
  source sources[2] = {{"system"}, {"mic"}};
  base::Chan<std::pair<int, base::Result<void>>> results(2);
  std::thread tasks[2];
  for (int i = 0; i < 2; ++i) {
    tasks[i] = std::thread([&, i, c = child] { results.Send({i, run(c, sources[i].name, *sources[i].queue)}); });
  }
  struct joiner {
    base::CancelFunc cancel;
    std::thread* tasks;
    ~joiner() {
      cancel();
      for (int i = 0; i < 2; ++i) tasks[i].join();
    }
  } joinAtEnd{cancel, tasks};

  const base::Duration quietAfter = options.MixTick + options.QuietMargin;
  auto quiet = [&](const source& s, base::TimePoint now) { return s.ended || now - s.last > quietAfter; };
  auto send = [&](stt::Chunk chunk) { return sendChunk(child, out, std::move(chunk), level); };
  auto take = [](source& s) {
    stt::Chunk c = std::move(s.held.front());
    s.held.pop_front();
    return c;
  };

  base::TimePoint nextTick = base::Now() + options.MixTick;
  for (;;) {
    bool done = false, ticked = false;
    std::optional<base::Error> failed;
    auto receive = [&](source& s) {
      return [&s](std::optional<stt::Chunk> c) {
        if (!c) return;
        s.held.push_back(std::move(*c));
        s.last = base::Now();
        if (s.held.size() > kMixQueueChunks) s.held.pop_front();
      };
    };
    base::Select()
        .Recv<stt::Chunk>(*sources[0].queue, receive(sources[0]))
        .Recv<stt::Chunk>(*sources[1].queue, receive(sources[1]))
        .Recv<std::pair<int, base::Result<void>>>(results,
                                                  [&](std::optional<std::pair<int, base::Result<void>>> r) {
                                                    if (!r) return;
                                                    if (!r->second && !base::IsCancelled(r->second.error())) {
                                                      failed = r->second.error();
                                                    }
                                                    sources[r->first].ended = true;
                                                  })
        .Done(child, [&] { done = true; })
        .After(std::max(nextTick - base::Now(), base::Duration::zero()), [&] { ticked = true; })
        .Wait();
    if (failed) return base::Fail(*failed);
    if (done) return base::Fail(contextError(child));
    if (!ticked) continue;

    base::TimePoint now = base::Now();
    nextTick += options.MixTick;
    if (nextTick < now) nextTick = now;
    source& sys = sources[0];
    source& mic = sources[1];
    while (!sys.held.empty() && !mic.held.empty()) {
      if (auto r = send(mix(take(sys), take(mic))); !r) return r;
    }
    for (auto [a, b] : {std::pair{&sys, &mic}, std::pair{&mic, &sys}}) {
      if (b->held.empty() && quiet(*b, now)) {
        while (!a->held.empty()) {
          if (auto r = send(take(*a)); !r) return r;
        }
      }
    }
    if (sys.held.empty() && mic.held.empty() && quiet(sys, now) && quiet(mic, now)) {
      if (sys.ended && mic.ended) return {};
      if (auto r = send(stt::Chunk(kChunkBytes, 0)); !r) return r;
    }
  }
}

}  // namespace quorlex::audio::detail
