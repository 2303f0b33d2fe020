/*
 * Turns a stream of PCM chunks into utterances by comparing the loudness of each frame with an
 * adaptive threshold. Push re-cuts the chunks into whole frames for pushFrame, which either learns
 * the background noise or extends the utterance. From there finish ends an utterance after enough
 * silence, and split cuts one that has grown too long. Both append to the caller's list, so
 * segments come out in audio order.
 */
#include "internal/stt/segmenter.h"

#include <algorithm>

#include "internal/stt/pcm.h"

namespace quorlex::stt {

namespace {

// The starting floor of 120 gives 2.8 * 120 = 336, so the minimum of 340 holds; a floor of 200
// gives 560.
double thresholdFor(double noiseFloor) { return std::max(340.0, 2.8 * noiseFloor); }

void keepTail(std::vector<uint8_t>& buf, size_t n) {
  if (buf.size() > n) buf.erase(buf.begin(), buf.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace

segmenter newSegmenter(int sampleRate) {
  segmenter s;
  s.sampleRate = sampleRate;
  // Doubling after the division keeps the size even, so a frame never cuts a sample: 16000 Hz
  // gives 320 samples, 640 bytes.
  s.frameBytes = sampleRate * s.frameMs / 1000 * 2;
  s.prerollBytes = sampleRate * 300 / 1000 * 2;
  return s;
}

int segmenter::bufferedMS() const {
  return static_cast<int>(static_cast<int64_t>(utterance.size()) * 1000 / (static_cast<int64_t>(sampleRate) * 2));
}

// Falls in a straight line between shortMs and longMs: at 4250 ms it is 560 - 1750 * 360 / 3500 =
// 380 ms.
int segmenter::hangover(int d) const {
  if (d <= shortMs) return endSilenceMs;
  if (d >= longMs) return endSilenceLongMs;
  return endSilenceMs -
         static_cast<int>(static_cast<int64_t>(d - shortMs) * (endSilenceMs - endSilenceLongMs) / (longMs - shortMs));
}

std::vector<segment> segmenter::Push(std::span<const uint8_t> chunk) {
  std::vector<segment> out;
  // A sample rate too low for one sample per frame gives 0 here, and the loop below would never
  // end.
  if (frameBytes <= 0) return out;
  const auto fb = static_cast<size_t>(frameBytes);
  if (!carry.empty()) {
    const size_t take = std::min(fb - carry.size(), chunk.size());
    carry.insert(carry.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
    chunk = chunk.subspan(take);
    if (carry.size() < fb) return out;
    const std::vector<uint8_t> frame = std::move(carry);
    carry.clear();
    pushFrame(frame, out);
  }
  while (chunk.size() >= fb) {
    pushFrame(chunk.first(fb), out);
    chunk = chunk.subspan(fb);
  }
  carry.assign(chunk.begin(), chunk.end());
  return out;
}

std::vector<segment> segmenter::Flush() {
  std::vector<segment> out;
  if (inSpeech) finish(out);
  return out;
}

void segmenter::pushFrame(std::span<const uint8_t> frame, std::vector<segment>& out) {
  const double r = pcmRMS(frame);
  if (!inSpeech) {
    // The floor moves by 2% per quiet frame and only outside speech, so the threshold stays fixed
    // while an utterance runs.
    if (r < threshold) {
      noiseFloor = std::max(40.0, 0.98 * noiseFloor + 0.02 * r);
      threshold = thresholdFor(noiseFloor);
      preroll.insert(preroll.end(), frame.begin(), frame.end());
      keepTail(preroll, static_cast<size_t>(prerollBytes));
      return;
    }
    inSpeech = true;
    voicedMs = silenceMs = lastPartialMs = 0;
    utterance = preroll;
    leadBytes = static_cast<int>(utterance.size());
    frameLevels.clear();
    preroll.clear();
  }

  utterance.insert(utterance.end(), frame.begin(), frame.end());
  frameLevels.push_back(r);
  if (r >= threshold) {
    voicedMs += frameMs;
    silenceMs = 0;
  } else {
    silenceMs += frameMs;
  }

  const int d = bufferedMS();
  if (silenceMs >= hangover(d)) {
    finish(out);
  } else if (d < maxMs) {
    // Counted in voiced time, so a pause brings no further snapshots.
    if (voicedMs - lastPartialMs >= partialEveryMs) {
      lastPartialMs = voicedMs;
      out.push_back({segmentPartial, utterance});
    }
  } else {
    split(out);
  }
}

// Looks back over 2000 / 20 = 100 frames. Only a strictly quieter frame replaces the choice, so
// among equals the latest wins.
void segmenter::split(std::vector<segment>& out) {
  const size_t n = static_cast<size_t>(splitSearchMs / frameMs);
  const size_t last = frameLevels.size() - 1;
  const size_t first = frameLevels.size() > n ? frameLevels.size() - n : 0;
  size_t c = last;
  for (size_t i = last; i-- > first;) {
    if (frameLevels[i] < frameLevels[c]) c = i;
  }
  // The cut falls after the quietest frame. With a lead of 9600 bytes and c = 340 it is 9600 + 341
  // * 640 = 227840 bytes, or 7120 ms.
  const size_t p = static_cast<size_t>(leadBytes) + (c + 1) * static_cast<size_t>(frameBytes);
  if (c == last || p >= utterance.size()) {
    finish(out);
    return;
  }
  out.push_back({segmentFinal, std::vector<uint8_t>(utterance.begin(), utterance.begin() + static_cast<std::ptrdiff_t>(p))});
  utterance.erase(utterance.begin(), utterance.begin() + static_cast<std::ptrdiff_t>(p));
  frameLevels.erase(frameLevels.begin(), frameLevels.begin() + static_cast<std::ptrdiff_t>(c + 1));
  leadBytes = 0;
  // The rest starts a new count, since voicedMs still included the part just handed out.
  voicedMs = frameMs * static_cast<int>(std::count_if(frameLevels.begin(), frameLevels.end(),
                                                      [&](double level) { return level >= threshold; }));
  lastPartialMs = 0;
}

void segmenter::finish(std::vector<segment>& out) {
  const bool wasInSpeech = inSpeech;
  std::vector<uint8_t> pcm = std::move(utterance);
  const int voiced = voicedMs;
  const int silence = silenceMs;
  inSpeech = false;
  utterance.clear();
  frameLevels.clear();
  leadBytes = 0;
  voicedMs = silenceMs = lastPartialMs = 0;

  // With 20 ms frames, 12 voiced frames (240 ms) are dropped and 13 (260 ms) are kept.
  if (!wasInSpeech || voiced < minVoicedMs) {
    preroll.clear();
    return;
  }
  // Leaves 180 ms of the closing silence: after 560 ms at 16000 Hz, 380 ms or 12160 bytes go.
  int64_t t = std::max<int64_t>(0, static_cast<int64_t>(silence - 180) * sampleRate / 1000) * 2;
  const auto length = static_cast<int64_t>(pcm.size());
  if (t >= length) t = length - 2;
  if (t > 0) {
    int64_t kept = length - t;
    if (kept % 2 != 0) kept--;
    pcm.resize(static_cast<size_t>(kept));
  }
  // The tail becomes the lead-in of the next utterance; it must be copied before pcm is moved
  // away.
  preroll.assign(pcm.end() - std::min<std::ptrdiff_t>(prerollBytes, static_cast<std::ptrdiff_t>(pcm.size())), pcm.end());
  out.push_back({segmentFinal, std::move(pcm)});
}

}  // namespace quorlex::stt
