// The part of sherpa-onnx's C interface (1.13.x, x86-64) that the sidecar
// uses for offline text-to-speech with a Kokoro model. The package ships no
// header, so the records are declared here with their layout checked below.
//
// The library is opened at run time (dlopen), so a missing or broken library
// is an ordinary start-up failure instead of a loader crash. Ownership: the
// engine handle belongs to whoever created it and is destroyed with
// destroyOfflineTts after every generation has returned; generated audio is
// owned by the library and freed with destroyGeneratedAudio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorlex::speak {

extern "C" {

struct SherpaOnnxOfflineTtsVitsModelConfig {
  const char* model;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float noise_scale_w;
  float length_scale;
  const char* dict_dir;
};

struct SherpaOnnxOfflineTtsMatchaModelConfig {
  const char* acoustic_model;
  const char* vocoder;
  const char* lexicon;
  const char* tokens;
  const char* data_dir;
  float noise_scale;
  float length_scale;
  const char* dict_dir;
};

struct SherpaOnnxOfflineTtsKokoroModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
  const char* dict_dir;
  const char* lexicon;  // comma-separated files, no spaces
  const char* lang;
};

struct SherpaOnnxOfflineTtsKittenModelConfig {
  const char* model;
  const char* voices;
  const char* tokens;
  const char* data_dir;
  float length_scale;
};

struct SherpaOnnxOfflineTtsZipvoiceModelConfig {
  const char* tokens;
  const char* encoder;
  const char* decoder;
  const char* vocoder;
  const char* data_dir;
  const char* lexicon;
  float feat_scale;
  float t_shift;
  float target_rms;
  float guidance_scale;
};

struct SherpaOnnxOfflineTtsPocketModelConfig {
  const char* lm_flow;
  const char* lm_main;
  const char* encoder;
  const char* decoder;
  const char* text_conditioner;
  const char* vocab_json;
  const char* token_scores_json;
  int32_t voice_embedding_cache_capacity;
};

struct SherpaOnnxOfflineTtsSupertonicModelConfig {
  const char* duration_predictor;
  const char* text_encoder;
  const char* vector_estimator;
  const char* vocoder;
  const char* tts_json;
  const char* unicode_indexer;
  const char* voice_style;
};

struct SherpaOnnxOfflineTtsModelConfig {
  SherpaOnnxOfflineTtsVitsModelConfig vits;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  SherpaOnnxOfflineTtsMatchaModelConfig matcha;
  SherpaOnnxOfflineTtsKokoroModelConfig kokoro;
  SherpaOnnxOfflineTtsKittenModelConfig kitten;
  SherpaOnnxOfflineTtsZipvoiceModelConfig zipvoice;
  SherpaOnnxOfflineTtsPocketModelConfig pocket;
  SherpaOnnxOfflineTtsSupertonicModelConfig supertonic;
};

struct SherpaOnnxOfflineTtsConfig {
  SherpaOnnxOfflineTtsModelConfig model;
  const char* rule_fsts;
  int32_t max_num_sentences;
  const char* rule_fars;
  float silence_scale;
};

struct SherpaOnnxGenerationConfig {
  float silence_scale;
  float speed;
  int32_t sid;
  const float* reference_audio;
  int32_t reference_audio_len;
  int32_t reference_sample_rate;
  const char* reference_text;
  int32_t num_steps;
  const char* extra;
};

struct SherpaOnnxGeneratedAudio {
  const float* samples;
  int32_t n;
  int32_t sample_rate;
};

struct SherpaOnnxOfflineTts;

// Non-zero continues the generation, 0 stops it. The samples are valid only
// during the call.
typedef int32_t (*SherpaOnnxGeneratedAudioProgressCallbackWithArg)(const float* samples, int32_t n,
                                                                   float progress, void* arg);

}  // extern "C"

static_assert(sizeof(void*) == 8, "the layout below is that of x86-64");
static_assert(sizeof(SherpaOnnxOfflineTtsVitsModelConfig) == 56);
static_assert(sizeof(SherpaOnnxOfflineTtsMatchaModelConfig) == 56);
static_assert(sizeof(SherpaOnnxOfflineTtsKokoroModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsKittenModelConfig) == 40);
static_assert(sizeof(SherpaOnnxOfflineTtsZipvoiceModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsPocketModelConfig) == 64);
static_assert(sizeof(SherpaOnnxOfflineTtsSupertonicModelConfig) == 56);
static_assert(sizeof(SherpaOnnxOfflineTtsModelConfig) == 416);
static_assert(sizeof(SherpaOnnxOfflineTtsConfig) == 448);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, num_threads) == 56);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, provider) == 64);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, kokoro) == 128);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, kitten) == 192);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, zipvoice) == 232);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, pocket) == 296);
static_assert(offsetof(SherpaOnnxOfflineTtsModelConfig, supertonic) == 360);
static_assert(offsetof(SherpaOnnxOfflineTtsKokoroModelConfig, data_dir) == 24);
static_assert(offsetof(SherpaOnnxOfflineTtsKokoroModelConfig, length_scale) == 32);
static_assert(offsetof(SherpaOnnxOfflineTtsKokoroModelConfig, lexicon) == 48);
static_assert(offsetof(SherpaOnnxOfflineTtsKokoroModelConfig, lang) == 56);
static_assert(offsetof(SherpaOnnxOfflineTtsConfig, rule_fsts) == 416);
static_assert(offsetof(SherpaOnnxOfflineTtsConfig, max_num_sentences) == 424);
static_assert(offsetof(SherpaOnnxOfflineTtsConfig, rule_fars) == 432);
static_assert(offsetof(SherpaOnnxOfflineTtsConfig, silence_scale) == 440);
static_assert(sizeof(SherpaOnnxGenerationConfig) == 56);
static_assert(offsetof(SherpaOnnxGenerationConfig, sid) == 8);
static_assert(offsetof(SherpaOnnxGenerationConfig, reference_audio) == 16);
static_assert(offsetof(SherpaOnnxGenerationConfig, reference_text) == 32);
static_assert(offsetof(SherpaOnnxGenerationConfig, extra) == 48);
static_assert(sizeof(SherpaOnnxGeneratedAudio) == 16);
static_assert(offsetof(SherpaOnnxGeneratedAudio, sample_rate) == 12);

// The library's entry points, bound by name.
struct SherpaOnnx {
  const SherpaOnnxOfflineTts* (*createOfflineTts)(const SherpaOnnxOfflineTtsConfig*) = nullptr;
  int32_t (*sampleRate)(const SherpaOnnxOfflineTts*) = nullptr;
  int32_t (*numSpeakers)(const SherpaOnnxOfflineTts*) = nullptr;
  const SherpaOnnxGeneratedAudio* (*generateWithConfig)(const SherpaOnnxOfflineTts*, const char* text,
                                                        const SherpaOnnxGenerationConfig*,
                                                        SherpaOnnxGeneratedAudioProgressCallbackWithArg,
                                                        void* arg) = nullptr;
  void (*destroyGeneratedAudio)(const SherpaOnnxGeneratedAudio*) = nullptr;
  void (*destroyOfflineTts)(const SherpaOnnxOfflineTts*) = nullptr;
  const char* (*versionStr)() = nullptr;
};

// The version series whose record layout is declared above.
inline constexpr const char* kSherpaOnnxSeries = "1.13.";

// Opens the library at path and binds every entry point, checking that its
// version has the layout declared above. Returns false with err filled.
// The library stays loaded for the life of the process.
bool loadSherpaOnnx(const std::string& path, SherpaOnnx& api, std::string& err);

// Where the library is looked for: beside the program, then the folder the
// build was configured with.
std::string findSherpaOnnxLibrary();

}  // namespace quorlex::speak
