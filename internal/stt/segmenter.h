// Energy-based voice-activity detection for the local engines of this package.
//
// The segmenter cuts PCM into utterances on 20 ms frames: an adaptive noise
// floor sets the speech threshold, a pre-roll keeps the audio just before an
// utterance, a hangover that shrinks as the utterance grows ends it, long
// talk is split at its quietest recent frame, and utterances with too little
// voiced audio (clicks, coughs) are dropped. While an utterance runs it hands
// out snapshots for partial results.
//
// Package-internal. One segmenter belongs to one engine run and is used from
// that run's task only; it holds no locks. Every segment owns a fresh copy of
// its audio, so the engine may queue it while the segmenter keeps going.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorlex::stt {

enum segmentKind : int {
  // A finished utterance, or the front part of a forced split.
  segmentFinal = 0,
  // A snapshot of the utterance in progress.
  segmentPartial = 1,
};

struct segment {
  segmentKind kind = segmentFinal;
  std::vector<uint8_t> pcm;
};

struct segmenter {
  // Settings, fixed by newSegmenter (partialEveryMs may be changed after).
  int sampleRate = 16000;
  int frameMs = 20;
  int frameBytes = 640;
  int prerollBytes = 9600;
  int endSilenceMs = 560;
  int endSilenceLongMs = 200;
  int shortMs = 2500;
  int longMs = 6000;
  int splitSearchMs = 2000;
  int minVoicedMs = 260;
  int maxMs = 8000;
  int partialEveryMs = 800;
  // Adapt to the quiet audio between utterances, for the whole run.
  double noiseFloor = 120;
  double threshold = 340;
  // State.
  std::vector<uint8_t> preroll;
  std::vector<uint8_t> utterance;  // pre-roll included
  std::vector<double> frameLevels;  // one RMS per frame of utterance, none for the pre-roll
  int leadBytes = 0;                // head of utterance without frameLevels entries
  std::vector<uint8_t> carry;       // less than a frame left from the last chunk
  bool inSpeech = false;
  int voicedMs = 0;
  int silenceMs = 0;
  int lastPartialMs = 0;

  // Feeds a chunk of any length; returns the segments it completes, in order.
  std::vector<segment> Push(std::span<const uint8_t> chunk);
  // At the end of the audio or on cancellation: the utterance in progress,
  // if it has enough voiced audio. The carry is not used.
  std::vector<segment> Flush();

  // Trailing silence that ends an utterance of d ms (pre-roll included).
  int hangover(int d) const;
  // Length of the utterance in ms.
  int bufferedMS() const;

 private:
  void pushFrame(std::span<const uint8_t> frame, std::vector<segment>& out);
  void split(std::vector<segment>& out);
  void finish(std::vector<segment>& out);
};

segmenter newSegmenter(int sampleRate);

}  // namespace quorlex::stt
