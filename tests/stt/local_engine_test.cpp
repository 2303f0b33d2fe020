// Whisper and Cohere against the fake recognition server.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/stt/cohere.h"
#include "internal/stt/whisper.h"
#include "tests/stt/engine_harness.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace quorlex::stt {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::Concat;
using testing::Recorder;
using testing::EngineRun;
using testing::ServerScript;
using testing::Silence;
using testing::Tone;

const std::string kFake = quorlex::testing::BinPath("fake_recognition_server");

// The start limit and health poll are set for a local fake that comes up within milliseconds; the
// other timings keep their defaults.
localTimings Quick() {
  localTimings t;
  t.startLimit = 5s;
  t.healthPoll = 20ms;
  return t;
}

// One loud burst: one final, too short for a partial.
std::vector<uint8_t> Burst() { return Concat({Silence(400), Tone(600), Silence(1000)}); }

// Fixture that pairs one scripted fake server with a real engine. A test sets script_ first, since
// both engine factories read the model path from it, then runs the engine and examines rec, the
// server's log and the engine's own log lines.
class LocalEngineTest : public ::testing::Test {
 protected:
  // Checks two things: this process has no child left, and each remembered server pid is gone. The
  // pids are kept in pids_ because the log they came from may already have been deleted with its
  // per-case folder.
  void TearDown() override {
    EXPECT_TRUE(quorlex::testing::LiveChildren().empty()) << "a server outlived its engine";
    for (int pid : pids_) EXPECT_TRUE(quorlex::testing::ProcessGone(pid)) << pid;
  }

  // The returned reference dies when script_ is replaced, by another Script call or by a direct
  // assignment as in the tests that loop over cases.
  ServerScript& Script(json behaviour) {
    script_ = std::make_unique<ServerScript>(dir.path(), std::move(behaviour));
    return *script_;
  }

  // adjust runs after the defaults are filled in, so a test can override the paths, timing or
  // lookup before the engine is built.
  std::shared_ptr<Whisper> NewTestWhisper(std::function<void(WhisperConfig&)> adjust = nullptr) {
    WhisperConfig cfg{.ServerPath = kFake, .ModelPath = script_->modelPath(), .Log = logger(), .timing = Quick()};
    if (adjust) adjust(cfg);
    return NewWhisper(std::move(cfg));
  }

  std::shared_ptr<Cohere> NewTestCohere(std::function<void(CohereConfig&)> adjust = nullptr) {
    std::string mmproj = dir.Join("mmproj.gguf");
    // The encoder file has to exist for the engine's check of its path; its content is a dummy
    // word, as the fake server does the recognising.
    EXPECT_TRUE(base::WriteFile(mmproj, "encoder"));
    CohereConfig cfg{.ServerPath = kFake, .ModelPath = script_->modelPath(), .MmprojPath = mmproj, .Log = logger(),
                     .timing = Quick()};
    if (adjust) adjust(cfg);
    return NewCohere(std::move(cfg));
  }

  // Runs the engine over the PCM to the end of the audio.
  base::Result<void> RunOver(std::shared_ptr<Engine> engine, const std::vector<uint8_t>& pcm) {
    // All the audio is queued and the channel closed before the engine starts reading, so the PCM
    // has to fit: 600 chunks of 100 ms are 60 s.
    ChunkChan chunks(600);
    testing::Feed(chunks, pcm);
    chunks.Close();
    EngineRun run(std::move(engine), base::Context::Background(), chunks, rec);
    auto result = run.Wait();
    // Done once the run has ended, while the log file still exists; callers may delete its folder
    // right afterwards.
    rememberServer();
    return result;
  }

  void rememberServer() {
    // ServerPid is 0 when the engine failed before starting a server; such runs leave nothing to
    // check in TearDown.
    if (script_ && script_->ServerPid() > 0) pids_.push_back(script_->ServerPid());
  }

  std::vector<std::string> LogLines() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  base::LogFunc logger() {
    // The callback captures this, so the engine must not log after the fixture is gone. It takes
    // logMu_ because EngineRun starts the engine on another thread than the one that reads
    // LogLines.
    return [this](std::string_view line) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(line);
    };
  }

  quorlex::testing::TempDir dir;
  Recorder rec;
  std::unique_ptr<ServerScript> script_;

 private:
  std::mutex logMu_;
  std::vector<std::string> log_;
  std::vector<int> pids_;
};

TEST_F(LocalEngineTest, WhisperRecognisesSpeechInOrderWithTheExactRequest) {
  // The fake fills in {n} with the request's number and {ms} with the length of its audio, so each
  // final's text says which request produced it. The single reply serves every request.
  auto& script = Script({{"startup_ms", 200}, {"replies", {{{"text", " utterance {n} of {ms} ms"}}}}});
  auto pcm = Concat({Silence(500), testing::Speech(dir.path(), "The quick brown fox jumps over the lazy dog."),
                     Silence(1500), testing::Speech(dir.path(), "Hello world, this is a test."), Silence(1500)});
  ASSERT_TRUE(RunOver(NewTestWhisper(), pcm));

  auto statuses = rec.Texts(KindStatus);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "正在加载本地模型…");
  EXPECT_EQ(statuses[1], "本地模型已就绪");
  // After loading and ready, statuses come in pairs of recognising and ready. The ASSERT on i + 1
  // fails the test on an unpaired last status instead of reading past the end.
  for (size_t i = 2; i < statuses.size(); i += 2) {
    EXPECT_EQ(statuses[i], "正在识别语音…");
    ASSERT_LT(i + 1, statuses.size());
    EXPECT_EQ(statuses[i + 1], "本地模型已就绪");
  }

  auto argv = script.Log("start").at(0)["argv"];
  json want = {"-m", script.modelPath(), "-t", "6", "-l", "en", "-nt", "-sns", "-ac", "768", "--host", "127.0.0.1", "--port"};
  // The port is chosen at run time, so the expected list stops at "--port" and the one extra
  // argument is the port number.
  ASSERT_EQ(argv.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(argv[i], want[i]) << i;
  int port = std::stoi(argv[want.size()].get<std::string>());

  std::vector<Event> finals;
  for (const auto& e : rec.All()) {
    if (e.Kind == KindFinal) finals.push_back(e);
  }
  ASSERT_EQ(finals.size(), 2u);
  auto requests = script.Log("request");
  int lastN = 0;
  std::string firstFinal;
  for (const auto& f : finals) {
    // Partials use up request numbers too, so the finals may be, say, 2 and 5. Their numbers must
    // rise but need not be consecutive, and n - 1 finds the matching log entry.
    int n = 0, ms = 0;
    ASSERT_EQ(sscanf(f.Text.c_str(), "utterance %d of %d ms", &n, &ms), 2) << f.Text;
    EXPECT_GT(n, lastN) << "finals out of order";
    lastN = n;
    EXPECT_GT(ms, 1500) << "a sentence is longer than that";
    EXPECT_NE(f.Heard, base::WallTime{});
    EXPECT_LE(f.Heard, f.At);
    const json& req = requests.at(n - 1);
    EXPECT_EQ(req["audio_ms"], ms);
    // The first final has no transcript before it, so its request carries no prompt. The second
    // must carry the first final's text, in the trimmed form the event shows and not with the
    // leading space of the reply.
    if (firstFinal.empty()) {
      EXPECT_FALSE(req["fields"].contains("prompt")) << "no transcript yet";
      firstFinal = f.Text;
    } else {
      EXPECT_EQ(req["fields"]["prompt"], firstFinal) << "the prompt is the transcript so far";
    }
  }
  // These checks cover the requests of partials as well as finals: both have the same multipart
  // layout, with the file part first.
  for (const auto& req : requests) {
    EXPECT_EQ(req["path"], "/inference");
    EXPECT_TRUE(req["content_type"].get<std::string>().starts_with("multipart/form-data; boundary="));
    EXPECT_EQ(req["file"]["name"], "file");
    EXPECT_EQ(req["file"]["filename"], "segment.wav");
    EXPECT_EQ(req["order"][0], "file");
    EXPECT_EQ(req["fields"]["response_format"], "json");
    EXPECT_EQ(req["fields"]["temperature"], "0.0");
    EXPECT_EQ(req["fields"]["language"], "en");
    const json& wav = req["wav"];
    EXPECT_TRUE(wav["ok"].get<bool>());
    EXPECT_EQ(wav["format"], 1);
    EXPECT_EQ(wav["channels"], 1);
    EXPECT_EQ(wav["rate"], 16000);
    // 16000 samples × 1 channel × 2 bytes make 32000 bytes a second, and one frame is 2 bytes.
    EXPECT_EQ(wav["byte_rate"], 32000);
    EXPECT_EQ(wav["block_align"], 2);
    EXPECT_EQ(wav["bits"], 16);
    EXPECT_EQ(wav["fmt_size"], 16);
    EXPECT_EQ(wav["data_len"], wav["actual_data_len"]);
    // The RIFF size leaves out its own 8-byte header, so with a 44-byte WAV header it is 36 plus
    // the data: 32000 data bytes give 32036.
    EXPECT_EQ(wav["riff_size"].get<int>(), 36 + wav["data_len"].get<int>());
  }

  auto lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "whisper-server 启动中（pid " + std::to_string(script.ServerPid()) + "）");
  EXPECT_TRUE(lines[1].starts_with("whisper-server 已就绪（" + std::to_string(port) + "），加载耗时 ")) << lines[1];
  // Lines for partials say partial=true and are not counted, so the count has to equal the two
  // finals.
  size_t finalLines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("识别完成（partial=false，音频 ") && l.ends_with("，错误 <nil>）");
  });
  EXPECT_EQ(finalLines, 2u);
}

TEST_F(LocalEngineTest, AFinalCancelsTheRunningPartialWhoseTextIsNeverShown) {
  // The first request hangs for 8 s, long enough to be still running when the sentence ends. Later
  // requests use the second reply.
  auto& script = Script({{"replies", {{{"text", "partial one"}, {"delay_ms", 8000}}, {{"text", "final {n}"}}}}});
  auto speech = testing::Speech(dir.path(), "The quick brown fox jumps over the lazy dog and runs away.");
  // 64000 bytes are 2 s. The sentence is cut at 48000 bytes (1.5 s), so this leaves at least half
  // a second of speech to follow the partial.
  ASSERT_GT(speech.size(), 64000u);
  ChunkChan chunks(600);
  EngineRun run(NewTestWhisper(), base::Context::Background(), chunks, rec);
  // Enough voiced audio for a partial, then wait until it is being recognised.
  std::vector<uint8_t> head = Concat({Silence(500), std::vector<uint8_t>(speech.begin(), speech.begin() + 48000)});
  testing::Feed(chunks, head);
  // The rest is held back until the server has the partial's request. Fed at once, the sentence
  // could end before a partial was sent, and there would be nothing to cancel.
  ASSERT_TRUE(script.WaitFor("request"));
  testing::Feed(chunks, Concat({std::vector<uint8_t>(speech.begin() + 48000, speech.end()), Silence(1500)}));
  chunks.Close();
  ASSERT_TRUE(run.Wait());
  rememberServer();

  auto aborted = script.Log("aborted");
  ASSERT_FALSE(aborted.empty()) << "the partial request was not cancelled";
  // Request 1 is the partial, the only one with the long delay.
  EXPECT_EQ(aborted[0]["n"], 1);
  auto partials = rec.Texts(KindPartial);
  EXPECT_EQ(std::count(partials.begin(), partials.end(), "partial one"), 0);
  auto finals = rec.Texts(KindFinal);
  ASSERT_EQ(finals.size(), 1u);
  // Only the prefix is checked, since further partials may have raised the number before the final
  // was sent.
  EXPECT_TRUE(finals[0].starts_with("final ")) << finals[0];
}

TEST_F(LocalEngineTest, StopDrainsQueuedFinalsAndShowsNoPartials) {
  // With 300 ms per reply, recognition falls behind the audio, which is handed over as fast as the
  // engine takes it, so finals are waiting when the stop comes.
  auto& script = Script({{"replies", {{{"text", "final {n}"}, {"delay_ms", 300}}}}});
  std::vector<uint8_t> pcm = Silence(500);
  for (const char* text : {"The quick brown fox jumps over the lazy dog.", "She sells sea shells by the sea shore.",
                           "Good morning, how are you today?"}) {
    pcm = Concat({pcm, testing::Speech(dir.path(), text), Silence(1500)});
  }
  ChunkChan chunks(600);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  EngineRun run(NewTestWhisper(), ctx, chunks, rec);
  testing::Feed(chunks, pcm);
  while (chunks.Size() > 0) std::this_thread::sleep_for(5ms);
  // The channel is empty by now, so the engine has taken all three sentences, and one request has
  // reached the server. Cancelling earlier could drop audio that was never read, and the count of
  // three finals would not hold.
  ASSERT_TRUE(script.WaitFor("request"));
  auto stoppedAt = base::WallNow();
  auto begun = base::Now();
  cancel();
  auto result = run.Wait();
  rememberServer();
  // The run still ends with the cancellation error, even though the drain delivered every final.
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::IsCancelled(result.error()));
  EXPECT_LT(base::Now() - begun, 10s);

  auto finals = rec.Texts(KindFinal);
  EXPECT_EQ(finals.size(), 3u) << "every queued sentence is still recognised";
  for (const auto& e : rec.All()) {
    // Finals may arrive after the stop, partials may not. stoppedAt is read before cancel, so
    // whatever the engine emits in response to the stop has a later time.
    if (e.Kind == KindPartial) EXPECT_LT(e.At, stoppedAt) << "a partial after the stop: " << e.Text;
  }
}

TEST_F(LocalEngineTest, TheDrainEndsAfterItsLimitAndRetriesAFailedFinalOnce) {
  // A 30 s reply outlasts both the drain limit and the test's own bound, so no request can finish.
  auto& script = Script({{"replies", {{{"text", "never"}, {"delay_ms", 30000}}}}});
  ChunkChan chunks(600);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  EngineRun run(NewTestWhisper([](WhisperConfig& c) { c.timing.drainLimit = 500ms; }), ctx, chunks, rec);
  // Burst is too short for a partial, so both logged requests belong to the one final. The channel
  // stays open, leaving the cancel as the only thing that ends the run.
  testing::Feed(chunks, Burst());
  ASSERT_TRUE(script.WaitFor("request"));
  auto begun = base::Now();
  cancel();
  auto result = run.Wait();
  rememberServer();
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::IsCancelled(result.error()));
  // The retry is cut off after the 500 ms drain limit; waiting for the reply would take 30 s.
  EXPECT_LT(base::Now() - begun, 5s);
  auto requests = script.Log("request");
  ASSERT_EQ(requests.size(), 2u) << "the final is sent again under the drain token";
  // Equal lengths show that the same segment was sent again, not a second one.
  EXPECT_EQ(requests[0]["audio_ms"], requests[1]["audio_ms"]);
  EXPECT_TRUE(rec.Texts(KindFinal).empty());
  EXPECT_TRUE(rec.Texts(KindError).empty()) << "a request ended by the stop is no error";
}

TEST_F(LocalEngineTest, WhisperClearsTheLiveLineOnAnEmptyFinal) {
  // The blank-audio marker counts as no speech, so once it and the spaces are removed the text is
  // empty. That gives no final, but an empty partial that wipes whatever the live line showed.
  Script({{"replies", {{{"text", "  [BLANK_AUDIO]  "}}}}});
  ASSERT_TRUE(RunOver(NewTestWhisper(), Burst()));
  EXPECT_TRUE(rec.Texts(KindFinal).empty());
  EXPECT_EQ(rec.Texts(KindPartial), std::vector<std::string>{""});
}

// A failed request costs only its own segment: each run still succeeds and reports one error
// event. The body of an HTTP error is trimmed for the message, valid JSON that is not an object
// counts as unparseable, and a 5 MiB body gets that same prefix.
TEST_F(LocalEngineTest, WhisperRequestFailuresAreErrorEvents) {
  struct Case {
    json reply;
    std::string want;  // prefix of the error text
  } cases[] = {
      {{{"status", 500}, {"body", " boom \n"}}, "whisper 返回 HTTP 500: boom"},
      {{{"body", "not json"}}, "whisper 响应无法解析："},
      {{{"body", "[1,2]"}}, "whisper 响应无法解析："},
      {{{"bytes", 5 * 1024 * 1024}}, "whisper 响应无法解析："},
  };
  for (const auto& c : cases) {
    // A folder per case gives each server a fresh behaviour file and log. rec is shared by the
    // cases, so it is cleared before each run.
    quorlex::testing::TempDir caseDir;
    script_ = std::make_unique<ServerScript>(caseDir.path(), json{{"replies", {c.reply}}});
    rec.Clear();
    ASSERT_TRUE(RunOver(NewTestWhisper(), Burst())) << c.want;
    auto errors = rec.Texts(KindError);
    ASSERT_EQ(errors.size(), 1u) << c.want;
    EXPECT_TRUE(errors[0].starts_with(c.want)) << errors[0];
    EXPECT_TRUE(rec.Texts(KindFinal).empty());
  }
}

// The language code loses its region before it is sent: "en-US" becomes "en" and "zh_CN" becomes
// "zh". For "auto", an unsupported code such as "ru" or an empty setting the field is left out
// altogether.
TEST_F(LocalEngineTest, CohereStatusesArgumentsAndLanguageField) {
  struct Case {
    std::string language;
    std::optional<std::string> field;
  } cases[] = {{"en-US", "en"}, {"zh_CN", "zh"}, {"auto", std::nullopt}, {"ru", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    quorlex::testing::TempDir caseDir;
    script_ = std::make_unique<ServerScript>(
        caseDir.path(), json{{"startup_ms", 300}, {"replies", {{{"text", "  cohere {n}  "}}}}});
    rec.Clear();
    ASSERT_TRUE(RunOver(NewTestCohere([&](CohereConfig& cfg) { cfg.Language = c.language; }), Burst()));
    // The list is exact: unlike Whisper, Cohere reports no recognising status around a request.
    EXPECT_EQ(rec.Texts(KindStatus),
              (std::vector<std::string>{"正在加载 Cohere 识别模型…", "Cohere 识别模型已就绪"}));
    // The spaces around the reply are trimmed, and the number 1 shows that the final was the first
    // request.
    EXPECT_EQ(rec.Texts(KindFinal), std::vector<std::string>{"cohere 1"});
    auto req = script_->Log("request").at(0);
    EXPECT_EQ(req["path"], "/v1/audio/transcriptions");
    EXPECT_EQ(req["file"]["filename"], "segment.wav");
    if (c.field) {
      // The whole object is compared, so a field sent besides the language would fail the test
      // too.
      EXPECT_EQ(req["fields"], json({{"language", *c.field}})) << c.language;
    } else {
      EXPECT_EQ(req["fields"], json::object()) << c.language;
    }
    auto argv = script_->Log("start").at(0)["argv"];
    // The encoder path is under dir, where NewTestCohere writes it, while the model path is in the
    // case's own folder.
    json want = {"-m", script_->modelPath(), "--mmproj", dir.Join("mmproj.gguf"), "-t", "6", "--parallel", "1",
                 "--no-webui", "--host", "127.0.0.1", "--port"};
    ASSERT_EQ(argv.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(argv[i], want[i]) << i;
  }
  auto lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("cohere llama-server 已就绪（"); }));
}

TEST_F(LocalEngineTest, CohereReportsRequestFailuresAsStatus) {
  Script({{"replies", {{{"status", 500}, {"body", "boom"}}}}});
  ASSERT_TRUE(RunOver(NewTestCohere(), Burst()));
  auto statuses = rec.Texts(KindStatus);
  // A Cohere request failure arrives as a third status after loading and ready, where Whisper
  // sends an error event. The run itself still succeeds.
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[2], "识别出错：cohere 返回 HTTP 500: boom");
  EXPECT_TRUE(rec.Texts(KindError).empty());
  auto lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "cohere 识别出错：cohere 返回 HTTP 500: boom"), lines.end());
}

// The fake prints 63 "x" and a line feed per 64 bytes of filler.
std::string Filler(long bytes) {
  std::string out;
  // The last line is shorter when the size is no multiple of 64: 20000 bytes are 312 full lines
  // and one of 31 "x" and a line feed.
  for (long left = bytes; left > 0; left -= 64) out += std::string(static_cast<size_t>(std::min(left, 64L)) - 1, 'x') + "\n";
  return out;
}

TEST_F(LocalEngineTest, StartUpFailuresCarryTheOutputTail) {
  // want is a prefix of the error, which lets a case stop before text that varies, such as the
  // port in the Cohere listening line. The cases that exit do so after 100 ms, well before their 5
  // s start-up and the 1 s limit, so they report the exit and not a timeout.
  struct Case {
    std::string name;
    bool cohere;
    json behaviour;
    std::string want;
  } cases[] = {
      {"whisper never ready", false, {{"never_ready", true}, {"stderr_lines", {"loading model"}}},
       "whisper-server 启动超时：loading model"},
      {"cohere never ready", true, {{"never_ready", true}, {"stderr_lines", {"loading model"}}},
       "llama-server 启动超时：loading model\nmain: server is listening on http://127.0.0.1:"},
      {"whisper exits", false,
       {{"startup_ms", 5000}, {"exit_after_ms", 100}, {"exit_code", 3}, {"exit_stderr", "error: failed to initialize whisper context"}},
       "whisper-server 提前退出：exit status 3 error: failed to initialize whisper context"},
      {"cohere exits", true, {{"startup_ms", 5000}, {"exit_after_ms", 100}, {"exit_code", 1}, {"exit_stderr", "exiting due to model loading error"}},
       "llama-server 提前退出：exit status 1 "},
      {"a long output keeps its last 8192 bytes", false, {{"never_ready", true}, {"stderr_bytes", 20000}},
       "whisper-server 启动超时：" + base::TrimSpace(Filler(20000).substr(20000 - 8192))},
  };
  for (const auto& c : cases) {
    quorlex::testing::TempDir caseDir;
    script_ = std::make_unique<ServerScript>(caseDir.path(), c.behaviour);
    rec.Clear();
    auto begun = base::Now();
    // The empty PCM only closes the channel; the run has to fail during start-up, before audio
    // matters. The limit is cut to 1 s so that the never-ready cases end quickly.
    auto result = c.cohere ? RunOver(NewTestCohere([](CohereConfig& cfg) { cfg.timing.startLimit = 1s; }), {})
                           : RunOver(NewTestWhisper([](WhisperConfig& cfg) { cfg.timing.startLimit = 1s; }), {});
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().message().starts_with(c.want)) << c.name << ": " << result.error().message();
    EXPECT_LT(base::Now() - begun, 5s) << c.name;
    EXPECT_EQ(rec.Texts(KindStatus).size(), 1u) << c.name << ": only the loading status";
  }
}

TEST_F(LocalEngineTest, ACrashDuringTheRunEndsItWithTheExitAndTail) {
  // The server dies by a signal on its first request. Unlike an HTTP error, which costs one
  // segment, this ends the whole run, with the signal and the last output in the error.
  Script({{"crash_on", 1}});
  ChunkChan chunks(600);
  testing::Feed(chunks, Burst());  // the audio goes on: the run has no end of its own
  EngineRun run(NewTestWhisper(), base::Context::Background(), chunks, rec);
  auto result = run.Wait();
  rememberServer();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("whisper-server 提前退出：signal: aborted")) << result.error().message();
  EXPECT_TRUE(base::Contains(result.error().message(), "fatal: crashing on request 1")) << result.error().message();
}

TEST_F(LocalEngineTest, ModelAndProgramChecks) {
  Script(json::object());
  std::string bundled = dir.Join("app");
  ASSERT_TRUE(base::MkdirAll(bundled));
  // Links to the fake under the real program names stand in for a bundled installation. The search
  // path is empty in both lookups, so a server installed on the machine cannot change the outcome.
  ASSERT_EQ(symlink(kFake.c_str(), base::JoinPath(bundled, "whisper-server").c_str()), 0);
  ASSERT_EQ(symlink(kFake.c_str(), base::JoinPath(bundled, "llama-server").c_str()), 0);
  serverLookup withBundle{.programDir = bundled, .searchPath = ""};
  serverLookup nothing{.programDir = dir.Join("empty"), .searchPath = ""};
  // Exactly one of the two functions is set in each case; the other is null, and the loop picks
  // the engine by testing which one is there.
  struct Case {
    std::string name;
    std::function<void(WhisperConfig&)> whisper;
    std::function<void(CohereConfig&)> cohere;
    std::string want;
  } cases[] = {
      {"no model", [](WhisperConfig& c) { c.ModelPath = ""; }, nullptr,
       "未选择本地模型：请在设置里选择已下载的 whisper 模型"},
      {"missing model", [&](WhisperConfig& c) { c.ModelPath = dir.Join("gone.bin"); }, nullptr,
       "模型文件不可用：" + dir.Join("gone.bin")},
      {"configured server missing despite a bundled one",
       [&](WhisperConfig& c) { c.ServerPath = "/nonexistent/whisper-server"; c.lookup = withBundle; }, nullptr,
       "whisper-server 不存在：/nonexistent/whisper-server"},
      {"no server anywhere", [&](WhisperConfig& c) { c.ServerPath = ""; c.lookup = nothing; }, nullptr,
       "找不到 whisper-server，请在设置里指定路径或先安装 whisper.cpp"},
      {"cohere without encoder", nullptr, [](CohereConfig& c) { c.MmprojPath = "  "; },
       "未选择 Cohere 识别模型：请在设置里下载或选择模型"},
      {"cohere encoder missing", nullptr, [&](CohereConfig& c) { c.MmprojPath = dir.Join("gone.gguf"); },
       "音频编码器文件不可用：" + dir.Join("gone.gguf")},
      {"cohere configured server missing", nullptr,
       [&](CohereConfig& c) { c.ServerPath = "  /nonexistent/llama-server "; c.lookup = withBundle; },
       "llama-server 不存在：/nonexistent/llama-server"},
      {"cohere no server anywhere", nullptr, [&](CohereConfig& c) { c.ServerPath = ""; c.lookup = nothing; },
       "找不到 llama-server，请在设置里指定路径或重新安装 Quorlex"},
  };
  for (const auto& c : cases) {
    rec.Clear();
    auto result = c.whisper ? RunOver(NewTestWhisper(c.whisper), {}) : RunOver(NewTestCohere(c.cohere), {});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.want) << c.name;
    // The loading status is sent before the checks, so even a run that fails them shows it once.
    EXPECT_EQ(rec.Texts(KindStatus).size(), 1u) << c.name;
  }
  // The cases share one log, so an entry from any of them would show here. It also makes the count
  // of 1 below belong to the last run alone.
  EXPECT_TRUE(script_->Log("start").empty()) << "no server was started";

  // With no path set, the bundled program is the one that runs.
  rec.Clear();
  ASSERT_TRUE(RunOver(NewTestWhisper([&](WhisperConfig& c) { c.ServerPath = ""; c.lookup = withBundle; }), {}));
  EXPECT_EQ(script_->Log("start").size(), 1u);
}

TEST_F(LocalEngineTest, AProgramPlantedInTheWorkingFolderIsNotRun) {
  Script(json::object());
  std::string marker = dir.Join("planted-ran");
  // Executable scripts are put in the places where a lookup relative to the working folder would
  // find them. Running one would create the marker file.
  for (const char* place : {"resources/whisper-server", "resources/linux-amd64/whisper-server",
                            "resources/windows-amd64/whisper-server", "whisper-server"}) {
    std::string path = dir.Join(place);
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFile(path, "#!/bin/sh\ntouch " + marker + "\n", 0755));
  }
  char* old = getcwd(nullptr, 0);
  // The working folder belongs to the whole process, so it is put back right after the run and
  // before the assertions, which could leave the test early.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  auto result = RunOver(NewTestWhisper([&](WhisperConfig& c) {
    c.ServerPath = "";
    // The search path holds a dot, a relative folder and, after the last colon, an empty entry,
    // which by Unix custom also means the working folder. None of them may yield a program, and
    // the program folder does not exist.
    c.lookup = {.programDir = dir.Join("bin"), .searchPath = ".:resources:"};
  }), {});
  EXPECT_EQ(chdir(old), 0);
  free(old);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "找不到 whisper-server，请在设置里指定路径或先安装 whisper.cpp");
  EXPECT_FALSE(base::Exists(marker));
}

// For English, a context with non-ASCII text is reduced to its ASCII terms, joined by commas and
// without "and"; a purely ASCII context is kept whole, as is any context for Chinese. The tail
// follows after a space. A long context keeps its end: of 131 characters the last 120 remain, 119
// "a" and the "Z".
TEST(WhisperPrompt, ContextAndTail) {
  struct Case {
    std::string context, language, tail, want;
  } cases[] = {
      {"会议：Kubernetes and gRPC", "en", "", "Kubernetes, gRPC"},
      {"会议：Kubernetes and gRPC", "en", "so far", "Kubernetes, gRPC so far"},
      {"会议：Kubernetes and gRPC", "zh", "", "会议：Kubernetes and gRPC"},
      {"  plain ASCII context  ", "en", "", "plain ASCII context"},
      {"", "en", "tail only", "tail only"},
      {"   ", "en", "", ""},
      {"会议", "en", "tail", "tail"},  // no terms: the tail alone
      {std::string(130, 'a') + "Z", "en", "", std::string(119, 'a') + "Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(whisperPrompt(c.context, c.language, c.tail), c.want) << c.context;
}

// The part before "-" or "_" is trimmed and put in lower case, then looked up. An unsupported code
// gives an empty string, and so does "-en", where nothing stands before the dash.
TEST(CohereLanguage, Codes) {
  struct Case {
    std::string in, want;
  } cases[] = {{"en", "en"},   {"EN-us", "en"}, {"pt-BR", "pt"}, {"zh_CN", "zh"}, {" ja ", "ja"},
               {"auto", ""},   {"", ""},        {"ru", ""},      {"-en", ""},     {"vi", "vi"}};
  for (const auto& c : cases) EXPECT_EQ(cohereLanguageCode(c.in), c.want) << c.in;
}

TEST(TailBuffer, KeepsTheLastBytesTrimmed) {
  tailBuffer t(8);
  // Write returns the number of bytes it was given, not the number kept; the 23-byte write below
  // returns 23 though only 8 fit.
  EXPECT_EQ(t.Write("  abc"), 5u);
  EXPECT_EQ(t.String(), "abc");
  // These 8 bytes fill the buffer and push out all of "  abc". The line feed takes up one of the 8
  // places and is trimmed only when String reads the buffer, leaving 7 characters.
  t.Write("defghij\n");
  EXPECT_EQ(t.String(), "defghij");
  // A single write larger than the buffer keeps its own last 8 bytes: five "z" and "end".
  EXPECT_EQ(t.Write(std::string(20, 'z') + "end"), 23u);
  EXPECT_EQ(t.String(), "zzzzzend");
}

}  // namespace
}  // namespace quorlex::stt
