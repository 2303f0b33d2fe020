// QuorlexSpeak: reads translations aloud for Quorlex. Loads a Kokoro model
// through sherpa-onnx, opens the default audio output, then obeys one JSON
// command per line on standard input and answers with one JSON event per line
// on standard output. Start-up failures end with one "FAILED: " line on
// standard error and exit code 64 (usage), 5 (model) or 6 (COM or audio).
//
// Threads: this one (start-up, command reader, shutdown), the synthesis
// worker and the audio render thread.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "speech_sidecar/audio_player.h"
#include "speech_sidecar/command_line.h"
#include "speech_sidecar/commands.h"
#include "speech_sidecar/gain.h"
#include "speech_sidecar/json_line.h"
#include "speech_sidecar/sherpa_onnx_api.h"
#include "speech_sidecar/synthesizer.h"

namespace wasapi = quorlex::platform::wasapi;
using namespace quorlex::speak;

namespace {

[[noreturn]] void fail(const std::string& message, int code) {
  std::fprintf(stderr, "FAILED: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(code);
}

bool isFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// sherpa-onnx 1.13 needs an espeak-ng data folder for every Kokoro model: the
// model's own when it ships one, else the one the espeak-ng-data package installs.
std::string espeakDataDir(const std::string& modelDir) {
  for (const std::string& dir : {modelDir + "/espeak-ng-data", std::string(QUORLEX_ESPEAK_DATA_DIR)}) {
    if (isDir(dir)) return dir;
  }
  return {};
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The engine's own libraries keep a few allocations until exit; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsherpa-onnx-c-api.so\nleak:libonnxruntime.so\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
  // A client that goes away must not kill us in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string dir = argValue(argc, argv, "--model");
  if (dir.empty()) fail("usage: QuorlexSpeak --model <dir> [--threads 4]", 64);
  const int threads = threadCount(argValue(argc, argv, "--threads"));

  for (const char* name : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"}) {
    std::string path = dir + "/" + name;
    if (!isFile(path)) fail("kokoro: 模型文件缺失：" + path, 5);
  }

  SherpaOnnx api;
  std::string err;
  if (!loadSherpaOnnx(findSherpaOnnxLibrary(), api, err)) fail(err, 5);

  const std::string model = dir + "/model.onnx";
  const std::string voices = dir + "/voices.bin";
  const std::string tokens = dir + "/tokens.txt";
  const std::string lexicon = dir + "/lexicon-us-en.txt," + dir + "/lexicon-zh.txt";
  const std::string dataDir = espeakDataDir(dir);
  if (dataDir.empty()) fail("kokoro: 模型加载失败：" + dir, 5);

  SherpaOnnxOfflineTtsConfig config{};
  config.model.num_threads = threads;
  config.model.provider = "cpu";
  config.model.kokoro.model = model.c_str();
  config.model.kokoro.voices = voices.c_str();
  config.model.kokoro.tokens = tokens.c_str();
  config.model.kokoro.data_dir = dataDir.c_str();
  config.model.kokoro.length_scale = 1.0f;
  config.model.kokoro.lexicon = lexicon.c_str();
  config.max_num_sentences = 1;
  const SherpaOnnxOfflineTts* engine = api.createOfflineTts(&config);
  if (!engine) fail("kokoro: 模型加载失败：" + dir, 5);

  const int32_t sampleRate = api.sampleRate(engine);
  const int32_t speakers = api.numSpeakers(engine);

  std::shared_ptr<wasapi::Platform> audio = wasapi::DefaultPlatform();
  if (wasapi::Failed(audio->CoInitializeEx(wasapi::COINIT_MULTITHREADED))) fail("CoInitializeEx failed", 6);

  AudioPlayer player(audio);
  if (!player.open(static_cast<uint32_t>(sampleRate), err)) fail("audio output: " + err, 6);

  Synthesizer synth(api, engine, player, {kInitialTargetLevel, kInitialGain});
  synth.start();

  writeEvent(buildJsonObject({jsonMember("ev", "ready"), jsonMember("engine", "kokoro"),
                              jsonMember("speakers", speakers), jsonMember("sampleRate", sampleRate)}));

  readCommandLines(STDIN_FILENO, [&](const std::string& line) { return handleCommandLine(line, synth, player); });

  std::fputs("STATUS: stdin closed, exiting\n", stderr);
  std::fflush(stderr);
  synth.flush();
  synth.stop();
  player.close();
  api.destroyOfflineTts(engine);
  audio->CoUninitialize();
  return 0;
}
