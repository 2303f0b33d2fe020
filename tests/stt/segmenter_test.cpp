#include "internal/stt/segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorlex::stt {
namespace {

constexpr size_t kBytesPerMs = 32;  // 16 kHz, 16-bit mono

// Audio built in whole milliseconds: silence, or a square wave whose RMS is
// exactly its amplitude.
struct Audio {
  std::vector<uint8_t> pcm;
  Audio& silence(int ms) { return tone(ms, 0); }
  Audio& tone(int ms, int16_t amplitude) {
    for (size_t i = 0; i < ms * kBytesPerMs / 2; i++) {
      const int16_t s = i % 2 ? static_cast<int16_t>(-amplitude) : amplitude;
      pcm.push_back(static_cast<uint8_t>(s & 0xff));
      pcm.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xff));
    }
    return *this;
  }
  size_t ms() const { return pcm.size() / kBytesPerMs; }
};

struct Cut {
  segment seg;
  size_t atMs;  // audio fed when the segment came out
};

// Feeds the audio in chunks of `chunk` bytes; `flush` adds the result of Flush.
std::vector<Cut> run(segmenter& s, const std::vector<uint8_t>& pcm, size_t chunk = 3200, bool flush = false) {
  std::vector<Cut> cuts;
  for (size_t off = 0; off < pcm.size(); off += chunk) {
    const size_t n = std::min(chunk, pcm.size() - off);
    for (auto& seg : s.Push(std::span(pcm).subspan(off, n))) cuts.push_back({std::move(seg), (off + n) / kBytesPerMs});
  }
  if (flush) {
    for (auto& seg : s.Flush()) cuts.push_back({std::move(seg), pcm.size() / kBytesPerMs});
  }
  return cuts;
}

std::vector<Cut> only(const std::vector<Cut>& cuts, segmentKind kind) {
  std::vector<Cut> out;
  for (const auto& c : cuts)
    if (c.seg.kind == kind) out.push_back(c);
  return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& pcm, size_t fromMs, size_t toMs) {
  return {pcm.begin() + static_cast<std::ptrdiff_t>(fromMs * kBytesPerMs), pcm.begin() + static_cast<std::ptrdiff_t>(toMs * kBytesPerMs)};
}

TEST(Segmenter, SettingsFollowTheSampleRate) {
  const segmenter s16 = newSegmenter(16000);
  EXPECT_EQ(s16.frameBytes, 640);
  EXPECT_EQ(s16.prerollBytes, 9600);
  EXPECT_EQ(s16.partialEveryMs, 800);
  const segmenter s8 = newSegmenter(8000);
  EXPECT_EQ(s8.frameBytes, 320);
  EXPECT_EQ(s8.prerollBytes, 4800);
}

TEST(Segmenter, FramesAndCarry) {
  struct Case {
    std::vector<size_t> chunks;
    size_t prerollBytes, carryBytes;
  };
  const Case cases[] = {
      {{3200}, 3200, 0},
      {{700}, 640, 60},
      {{700, 580}, 1280, 0},
      {{1, 1, 638}, 640, 0},
      {{639}, 0, 639},
      {{3200, 3200, 3200, 3200}, 9600, 0},  // the pre-roll keeps its last 300 ms
  };
  for (const auto& c : cases) {
    segmenter s = newSegmenter(16000);
    for (size_t n : c.chunks) EXPECT_TRUE(s.Push(std::vector<uint8_t>(n, 0)).empty());
    EXPECT_EQ(s.preroll.size(), c.prerollBytes) << c.chunks.size() << " chunks, first " << c.chunks[0];
    EXPECT_EQ(s.carry.size(), c.carryBytes) << c.chunks.size() << " chunks, first " << c.chunks[0];
  }
}

TEST(Segmenter, NoiseFloorFollowsQuietAudio) {
  struct Case {
    int16_t noise;
    double floor, threshold;
  };
  const Case cases[] = {
      {0, 40, 340},      // a quiet room
      {100, 100, 340},   // the threshold never drops below 340
      {200, 200, 560},   // 2.8 x the floor
  };
  for (const auto& c : cases) {
    segmenter s = newSegmenter(16000);
    EXPECT_TRUE(run(s, Audio().tone(20000, c.noise).pcm).empty()) << c.noise;
    EXPECT_NEAR(s.noiseFloor, c.floor, 0.01) << c.noise;
    EXPECT_NEAR(s.threshold, c.threshold, 0.03) << c.noise;
    EXPECT_FALSE(s.inSpeech);
  }
}

TEST(Segmenter, ShortClickIsDropped) {
  segmenter s = newSegmenter(16000);
  // 560 ms of silence after the click ends its utterance.
  const Audio audio = Audio().silence(300).tone(100, 9000).silence(560);
  EXPECT_TRUE(only(run(s, audio.pcm, 640), segmentFinal).empty());
  EXPECT_FALSE(s.inSpeech);
  EXPECT_TRUE(s.preroll.empty());
  EXPECT_TRUE(s.Flush().empty());

  // A click of 260 ms voiced is speech.
  segmenter t = newSegmenter(16000);
  EXPECT_EQ(only(run(t, Audio().silence(300).tone(260, 9000).silence(600).pcm), segmentFinal).size(), 1u);
}

TEST(Segmenter, OneSecondOfSpeech) {
  segmenter s = newSegmenter(16000);
  const Audio audio = Audio().silence(1000).tone(1000, 8000).silence(1000);
  const auto cuts = run(s, audio.pcm, 640);

  const auto finals = only(cuts, segmentFinal);
  ASSERT_EQ(finals.size(), 1u);
  // 300 ms pre-roll, the speech and 180 ms of its trailing silence, cut
  // after 560 ms of silence.
  EXPECT_EQ(finals[0].seg.pcm, slice(audio.pcm, 700, 2180));
  EXPECT_EQ(finals[0].atMs, 2560u);

  // One snapshot of the whole utterance after 800 ms of voiced audio.
  const auto partials = only(cuts, segmentPartial);
  ASSERT_EQ(partials.size(), 1u);
  EXPECT_EQ(partials[0].seg.pcm, slice(audio.pcm, 700, 1800));
  EXPECT_EQ(partials[0].atMs, 1800u);

  // The next utterance starts with the tail of this one, then the silence after it.
  EXPECT_EQ(s.preroll, slice(audio.pcm, 2700, 3000));
}

TEST(Segmenter, PrerollIsWhatCameBefore) {
  segmenter s = newSegmenter(16000);
  const Audio audio = Audio().silence(100).tone(1000, 8000).silence(600);
  const auto finals = only(run(s, audio.pcm), segmentFinal);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].seg.pcm, slice(audio.pcm, 0, 1280));
}

TEST(Segmenter, Hangover) {
  const segmenter s = newSegmenter(16000);
  struct Case {
    int d, want;
  };
  const Case cases[] = {
      {0, 560}, {2500, 560}, {2501, 560}, {3000, 509}, {4000, 406}, {5999, 201}, {6000, 200}, {9000, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(s.hangover(c.d), c.want) << c.d;
}

TEST(Segmenter, LongerUtteranceNeedsShorterPause) {
  segmenter s = newSegmenter(16000);
  // 4000 ms with the pre-roll; at 380 ms of silence the hangover has shrunk to 367 ms.
  const Audio audio = Audio().silence(300).tone(3700, 8000).silence(1000);
  const auto finals = only(run(s, audio.pcm, 640), segmentFinal);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].atMs, 4380u);
  EXPECT_EQ(finals[0].seg.pcm, slice(audio.pcm, 0, 4180));
}

TEST(Segmenter, PartialSnapshots) {
  struct Case {
    int every;
    std::vector<size_t> wantMs;  // length of each snapshot
  };
  const Case cases[] = {
      {800, {1100, 1900, 2700}},
      {1200, {1500, 2700}},
  };
  for (const auto& c : cases) {
    segmenter s = newSegmenter(16000);
    s.partialEveryMs = c.every;
    const Audio audio = Audio().silence(300).tone(3000, 8000).silence(600);
    const auto partials = only(run(s, audio.pcm), segmentPartial);
    std::vector<size_t> got;
    for (const auto& p : partials) {
      got.push_back(p.seg.pcm.size() / kBytesPerMs);
      EXPECT_EQ(p.seg.pcm, slice(audio.pcm, 0, got.back())) << "each snapshot holds the whole utterance";
    }
    EXPECT_EQ(got, c.wantMs) << c.every;
  }
}

TEST(Segmenter, ForcedSplitAtQuietestRecentFrame) {
  // Loud talk without a pause, with two quieter (still voiced) frames: one at
  // speech frame 349, one at 700.
  Audio audio;
  audio.silence(300);
  for (int frame = 0; frame < 1000; frame++) audio.tone(20, frame == 349 || frame == 700 ? 4000 : 8000);
  audio.silence(1000);

  segmenter s = newSegmenter(16000);
  const auto cuts = run(s, audio.pcm);
  const auto finals = only(cuts, segmentFinal);
  ASSERT_EQ(finals.size(), 3u);
  // At 8 s, cut after frame 349: pre-roll and 350 frames.
  EXPECT_EQ(finals[0].seg.pcm, slice(audio.pcm, 0, 7300));
  // The rest goes on and reaches 8 s again at frame 749; cut after frame 700.
  EXPECT_EQ(finals[1].seg.pcm, slice(audio.pcm, 7300, 14320));
  // The last ends normally: a 200 ms pause after almost 6 s, 180 ms kept.
  EXPECT_EQ(finals[2].seg.pcm, slice(audio.pcm, 14320, 20480));

  // Snapshots every 800 ms voiced, never at or beyond 8 s; counting starts
  // again after each split with the voiced audio kept.
  std::vector<size_t> firstUtterance;
  for (const auto& p : only(cuts, segmentPartial)) {
    EXPECT_LT(p.seg.pcm.size(), 8000 * kBytesPerMs);
    if (p.atMs <= 7700) firstUtterance.push_back(p.seg.pcm.size() / kBytesPerMs);
  }
  EXPECT_EQ(firstUtterance, (std::vector<size_t>{1100, 1900, 2700, 3500, 4300, 5100, 5900, 6700, 7500}));
  const auto after = std::find_if(cuts.begin(), cuts.end(),
                                  [](const Cut& c) { return c.seg.kind == segmentPartial && c.atMs > 8000; });
  ASSERT_NE(after, cuts.end());
  EXPECT_EQ(after->atMs, 8100u);
  EXPECT_EQ(after->seg.pcm, slice(audio.pcm, 7300, 8100));  // 100 ms more than the 700 ms kept
}

TEST(Segmenter, EvenTalkEndsAtEightSeconds) {
  // Equal levels: the latest minimum is the last frame, so the utterance ends
  // whole and its tail becomes the next one's pre-roll.
  const Audio audio = Audio().silence(300).tone(9000, 8000);
  segmenter s = newSegmenter(16000);
  const auto finals = only(run(s, audio.pcm, 3200, true), segmentFinal);
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].seg.pcm, slice(audio.pcm, 0, 8000));
  EXPECT_EQ(finals[1].seg.pcm, slice(audio.pcm, 7700, 9300));
}

TEST(Segmenter, Flush) {
  struct Case {
    const char* name;
    Audio audio;
    std::optional<size_t> wantMs;  // length of the flushed utterance
  };
  Case cases[] = {
      {"short trailing silence is kept", Audio().silence(300).tone(500, 8000).silence(100), 900},
      {"exactly 180 ms kept", Audio().silence(300).tone(500, 8000).silence(180), 980},
      {"longer silence trimmed to 180 ms", Audio().silence(300).tone(500, 8000).silence(400), 980},
      {"click in progress", Audio().silence(300).tone(200, 8000).silence(100), std::nullopt},
      {"nothing in progress", Audio().silence(1000), std::nullopt},
  };
  for (auto& c : cases) {
    segmenter s = newSegmenter(16000);
    EXPECT_TRUE(only(run(s, c.audio.pcm), segmentFinal).empty()) << c.name;
    const auto flushed = s.Flush();
    if (!c.wantMs) {
      EXPECT_TRUE(flushed.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(flushed.size(), 1u) << c.name;
    EXPECT_EQ(flushed[0].kind, segmentFinal) << c.name;
    EXPECT_EQ(flushed[0].pcm, slice(c.audio.pcm, 0, *c.wantMs)) << c.name;
    EXPECT_FALSE(s.inSpeech) << c.name;
  }
}

TEST(Segmenter, ChunkSizeDoesNotMatter) {
  const Audio audio = Audio().silence(700).tone(1500, 7000).silence(800).tone(900, 6000).silence(700);
  std::vector<std::vector<uint8_t>> reference;
  for (size_t chunk : {size_t{3200}, size_t{640}, size_t{700}, size_t{1}, size_t{4801}}) {
    segmenter s = newSegmenter(16000);
    std::vector<std::vector<uint8_t>> got;
    for (const auto& c : run(s, audio.pcm, chunk, true)) got.push_back(c.seg.pcm);
    if (reference.empty()) {
      reference = got;
    } else {
      EXPECT_EQ(got, reference) << "chunk " << chunk;
    }
  }
  EXPECT_EQ(reference.size(), 4u);  // a partial and a final for each stretch of speech
}

}  // namespace
}  // namespace quorlex::stt
