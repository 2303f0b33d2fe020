/*
 * Fits the Cohere model into the shared run of local engines. Start describes the run as a
 * localPlan and hands it to runLocal together with the server object. The plan's callbacks lead
 * back to ensureServer, which checks the files and starts llama-server, and to infer, which wraps
 * samples as a WAV file and posts them to the base address it is given.
 */
#include "internal/stt/cohere.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/stt/local_engine.h"
#include "internal/stt/local_request.h"
#include "internal/stt/pcm.h"

namespace quorlex::stt {
namespace {

constexpr std::array<std::string_view, 14> cohereLanguages = {"ar", "de", "el", "en", "es", "fr", "it",
                                                              "ja", "ko", "nl", "pl", "pt", "vi", "zh"};

}  // namespace

std::shared_ptr<Cohere> NewCohere(CohereConfig cfg) {
  if (cfg.Threads <= 0) cfg.Threads = 6;
  // Set whatever the caller passed, because the plan and the WAV data both take their rate from
  // here.
  cfg.SampleRate = 16000;
  return std::make_shared<Cohere>(std::move(cfg));
}

std::string cohereLanguageCode(std::string_view language) {
  std::string code = base::ToLower(base::TrimSpace(language));
  if (code.empty() || code == "auto") return "";
  // " zh-CN " has become "zh-cn" here and is cut to "zh"; "ru" is not in the list and gives an
  // empty code. A separator in first place is left alone, and the lookup then finds no match.
  size_t cut = code.find_first_of("-_");
  if (cut != std::string::npos && cut != 0) code.resize(cut);
  if (std::find(cohereLanguages.begin(), cohereLanguages.end(), code) == cohereLanguages.end()) return "";
  return code;
}

base::Result<std::string> Cohere::ensureServer(const base::Context& ctx) {
  std::string model = base::TrimSpace(cfg_.ModelPath);
  std::string mmproj = base::TrimSpace(cfg_.MmprojPath);
  if (model.empty() || mmproj.empty()) return base::Fail("未选择 Cohere 识别模型：请在设置里下载或选择模型");
  // Checked before the launch, so a missing file is reported with its path.
  if (!base::Stat(model)) return base::Fail(fmt::format("模型文件不可用：{}", model));
  if (!base::Stat(mmproj)) return base::Fail(fmt::format("音频编码器文件不可用：{}", mmproj));
  auto program = resolveLlamaServer(cfg_.ServerPath, cfg_.lookup);
  if (!program) return base::Fail(program.error());
  // "--port" stands last without a value, so the port number has to come as the next argument; a
  // new option belongs before it.
  return server_.start(ctx, {.program = *program,
                             .args = {"-m", model, "--mmproj", mmproj, "-t", std::to_string(cfg_.Threads),
                                      "--parallel", "1", "--no-webui", "--host", "127.0.0.1", "--port"},
                             .name = "llama-server",
                             .logName = "cohere llama-server",
                             .timing = cfg_.timing,
                             .log = cfg_.Log});
}

base::Result<std::string> Cohere::infer(const base::Context& ctx, const std::string& baseURL,
                                        std::span<const uint8_t> pcm) {
  auto wav = WAV(cfg_.SampleRate, 1, pcm);
  platform::http::MultipartForm form;
  form.AddFile("file", "segment.wav", std::string(wav.begin(), wav.end()));
  // A language without a listed code leaves the field out altogether.
  if (std::string code = cohereLanguageCode(cfg_.Language); !code.empty()) form.AddField("language", code);
  return transcribe(ctx, baseURL + "/v1/audio/transcriptions", std::move(form), cfg_.timing.requestLimit, "cohere");
}

base::Result<void> Cohere::Start(const base::Context& ctx, ChunkChan& chunks, EventFunc onEvent) {
  // The callbacks capture this, so the engine object has to outlive the run. There is no prompt,
  // and the infer callback ignores its last argument.
  localPlan plan{
      .cohere = true,
      .loadingStatus = "正在加载 Cohere 识别模型…",
      .readyStatus = "Cohere 识别模型已就绪",
      .serverName = "llama-server",
      .sampleRate = cfg_.SampleRate,
      .partialEveryMs = 1200,
      .timing = cfg_.timing,
      .log = cfg_.Log,
      .ensureServer = [this](const base::Context& c) { return ensureServer(c); },
      .prompt = nullptr,
      .infer = [this](const base::Context& c, const std::string& b, std::span<const uint8_t> pcm,
                      const std::string&) { return infer(c, b, pcm); },
  };
  return runLocal(plan, server_, ctx, chunks, onEvent);
}

}  // namespace quorlex::stt
