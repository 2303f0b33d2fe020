/*
 * Fits the whisper-server program into the shared flow for local engines. Start fills a localPlan
 * with settings and callbacks and hands it to runLocal together with the server object. The
 * callbacks start the server, build the prompt and post one WAV as a multipart form. They capture
 * this, so the engine must outlive the Start call.
 */
#include "internal/stt/whisper.h"

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/stt/local_engine.h"
#include "internal/stt/local_request.h"
#include "internal/stt/pcm.h"
#include "internal/stt/terms.h"

namespace quorlex::stt {

std::shared_ptr<Whisper> NewWhisper(WhisperConfig cfg) {
  if (cfg.Threads == 0) cfg.Threads = 6;
  if (cfg.Language.empty()) cfg.Language = "en";
  // Overrides whatever the caller set; the WAV header in whisperForm is written with this rate.
  cfg.SampleRate = 16000;
  return std::make_shared<Whisper>(std::move(cfg));
}

std::string whisperPrompt(std::string_view contextText, std::string_view language, std::string_view tail) {
  std::string context = base::TrimSpace(contextText);
  if (!context.empty()) {
    // For a language other than "zh", text outside ASCII is reduced to its terms: "讲解 GPU 和 CUDA"
    // becomes "GPU, CUDA". Nothing may be left, which the check for an empty context below covers.
    if (language != "zh" && hasNonASCII(context)) context = base::Join(extractASCIITerms(context), ", ");
    // Counts characters and not bytes, so no multi-byte character is split. The tail is added
    // afterwards and does not count towards the 120.
    context = base::LastRunes(base::TrimSpace(context), 120);
  }
  if (context.empty()) return std::string(tail);
  return tail.empty() ? context : context + " " + std::string(tail);
}

base::Result<std::string> Whisper::ensureServer(const base::Context& ctx) {
  // The model is checked before the program is looked up or started, so the user gets a message
  // that names the real cause.
  if (cfg_.ModelPath.empty()) return base::Fail("未选择本地模型：请在设置里选择已下载的 whisper 模型");
  if (!base::Stat(cfg_.ModelPath)) return base::Fail(fmt::format("模型文件不可用：{}", cfg_.ModelPath));
  auto program = resolveWhisperServer(cfg_.ServerPath, cfg_.lookup);
  if (!program) return base::Fail(program.error());
  // The arguments end in a bare --port because the number is not known here; the start call has to
  // supply it.
  return server_.start(ctx, {.program = *program,
                             .args = {"-m", cfg_.ModelPath, "-t", std::to_string(cfg_.Threads), "-l", cfg_.Language,
                                      "-nt", "-sns", "-ac", "768", "--host", "127.0.0.1", "--port"},
                             .name = "whisper-server",
                             .logName = "whisper-server",
                             .timing = cfg_.timing,
                             .log = cfg_.Log});
}

platform::http::MultipartForm whisperForm(int sampleRate, std::span<const uint8_t> pcm, const std::string& language,
                                          const std::string& prompt) {
  // The samples are raw PCM for one channel, so they need a WAV header before they can be sent as
  // a file.
  auto wav = WAV(sampleRate, 1, pcm);
  platform::http::MultipartForm form;
  form.AddFile("file", "segment.wav", std::string(wav.begin(), wav.end()));
  form.AddField("response_format", "json");
  form.AddField("temperature", "0.0");
  form.AddField("language", language);
  // An empty prompt is left out of the form altogether.
  if (!prompt.empty()) form.AddField("prompt", prompt);
  return form;
}

base::Result<std::string> Whisper::infer(const base::Context& ctx, const std::string& baseURL,
                                         std::span<const uint8_t> pcm, const std::string& prompt) {
  return transcribe(ctx, baseURL + "/inference", whisperForm(cfg_.SampleRate, pcm, cfg_.Language, prompt),
                    cfg_.timing.requestLimit, "whisper");
}

base::Result<void> Whisper::Start(const base::Context& ctx, ChunkChan& chunks, EventFunc onEvent) {
  localPlan plan{
      .cohere = false,
      .loadingStatus = "正在加载本地模型…",
      .readyStatus = "本地模型已就绪",
      .serverName = "whisper-server",
      .sampleRate = cfg_.SampleRate,
      .partialEveryMs = 800,
      .timing = cfg_.timing,
      .log = cfg_.Log,
      .ensureServer = [this](const base::Context& c) { return ensureServer(c); },
      .prompt = [this](const std::string& tail) { return whisperPrompt(cfg_.ContextText, cfg_.Language, tail); },
      .infer = [this](const base::Context& c, const std::string& b, std::span<const uint8_t> pcm,
                      const std::string& prompt) { return infer(c, b, pcm, prompt); },
  };
  return runLocal(plan, server_, ctx, chunks, onEvent);
}

}  // namespace quorlex::stt
