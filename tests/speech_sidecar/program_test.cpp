// QuorlexSpeak as Quorlex runs it: command line, start-up failures, the
// command and event protocol byte for byte, and shutdown.
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "speech_sidecar/sherpa_onnx_api.h"
#include "tests/speech_sidecar/speak_child.h"
#include "tests/support/scoped_env.h"
#include "tests/support/services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_kokoro.h"

namespace quorlex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Tests compare the first output line with this before they send anything. NextLine gives nullopt
// on a timeout or an early exit, and value_or("") turns that into a plain mismatch.
const char kReady[] = R"({"ev":"ready","engine":"kokoro","speakers":2,"sampleRate":24000})";
const char kStatus[] = "STATUS: stdin closed, exiting\n";

// Trailing line feeds go first, so "a\nb\n" gives "b" and not an empty string. Text without a line
// feed comes back whole, and empty text stays empty.
std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// A copy of the tiny model that a test may break.
std::string CopyModel(const TempDir& tmp) {
  std::string dir = tmp.Join("model");
  // Without the recursive option only the files directly in the folder are copied, so the copy
  // never brings an espeak-ng-data folder along.
  std::filesystem::copy(TinyKokoroDir(), dir);
  return dir;
}

// What a finished run leaves behind. The out lines are only those that NextLine has not already
// taken.
struct Finished {
  platform::process::ExitStatus status;
  std::vector<std::string> out;
  std::string err;
};

// The order matters: a child that serves commands exits once its input ends, so Wait could block
// for good without the close. Wait also joins the reader thread, so by then the line channel is
// closed and RestOfOutput cannot hang.
Finished RunToEnd(SpeakChild& child) {
  child.CloseInput();
  Finished f;
  f.status = child.Wait();
  f.out = child.RestOfOutput();
  f.err = child.Stderr();
  return f;
}

TEST(SpeakStartup, UsageErrors) {
  // No arguments, the flag as the only word, the flag last after another option, and the flag in
  // the wrong case. In each of them no word follows an exact --model, so there is no folder to
  // load.
  const std::vector<std::vector<std::string>> argvs = {{}, {"--model"}, {"--threads", "2", "--model"}, {"--Model", "/m"}};
  for (const auto& args : argvs) {
    SpeakChild child(args);
    // A child that did not start has no process object, and RunToEnd would dereference a null
    // pointer.
    ASSERT_TRUE(child.started());
    auto f = RunToEnd(child);
    EXPECT_EQ(f.status.Code, 64);
    EXPECT_EQ(f.err, "FAILED: usage: QuorlexSpeak --model <dir> [--threads 4]\n");
    EXPECT_THAT(f.out, IsEmpty());
  }
}

TEST(SpeakStartup, MissingModelFileIsNamed) {
  ASSERT_FALSE(TinyKokoroDir().empty());
  // Each round breaks a fresh copy in one place only, so the path in the message can come from no
  // other file.
  for (const char* name : {"model.onnx", "voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"}) {
    TempDir tmp;
    std::string dir = CopyModel(tmp);
    std::string path = dir + "/" + name;
    std::filesystem::remove(path);
    if (std::string(name) == "tokens.txt") std::filesystem::create_directory(path);  // a folder counts as missing
    SpeakChild child({"--model", dir, "--threads", "1"});
    auto f = RunToEnd(child);
    EXPECT_EQ(f.status.Code, 5) << name;
    // The whole of standard error is compared, so this check has to come before anything else that
    // prints.
    EXPECT_EQ(f.err, "FAILED: kokoro: 模型文件缺失：" + path + "\n");
    EXPECT_THAT(f.out, IsEmpty());
  }
}

TEST(SpeakStartup, ModelThatDoesNotLoad) {
  ASSERT_FALSE(TinyKokoroDir().empty());
  // The engine refuses an espeak-ng data folder without its phoneme tables.
  TempDir tmp;
  std::string dir = CopyModel(tmp);
  std::filesystem::create_directory(dir + "/espeak-ng-data");
  // The five files of the previous test are all in the copy, so the check for missing files passes
  // and it is the load itself that fails.
  ASSERT_TRUE(base::WriteFile(dir + "/espeak-ng-data/phontab", "x"));
  SpeakChild child({"--model", dir});
  auto f = RunToEnd(child);
  EXPECT_EQ(f.status.Code, 5);
  // Only the last line is fixed, because the engine may write lines of its own before it.
  EXPECT_EQ(LastLine(f.err), "FAILED: kokoro: 模型加载失败：" + dir);
  EXPECT_THAT(f.out, IsEmpty());
}

TEST(SpeakStartup, NoAudioServer) {
  ASSERT_FALSE(TinyKokoroDir().empty());
  TempDir tmp;
  // Nothing creates the no-server socket, so the connection must fail. The runtime folder points
  // into the temporary folder too, which keeps the client away from a server of the logged-in
  // user.
  SpeakChild child({"--model", TinyKokoroDir()},
                   {{"PULSE_SERVER", "unix:" + tmp.Join("no-server")}, {"XDG_RUNTIME_DIR", tmp.path()}});
  auto f = RunToEnd(child);
  // The exit codes tell the start-up failures apart: 64 for usage, 5 for the model, 6 for audio
  // output.
  EXPECT_EQ(f.status.Code, 6);
  EXPECT_THAT(LastLine(f.err), MatchesRegex("FAILED: audio output: .* HRESULT 0x[0-9a-f]{8}"));
  EXPECT_THAT(f.out, IsEmpty());
}

// A private PulseAudio server without a single sink.
class EmptyPulse {
 public:
  // Returns after the socket has appeared or the wait has run out. A failed start raises nothing
  // here and shows only through ok(), so a test must ask that first.
  explicit EmptyPulse(const TempDir& tmp) : dir_(tmp.Join("pulse")) {
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::create_directories(dir_ + "/state");
    (void)base::WriteFile(dir_ + "/empty.pa",
                          "load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0\n");
    // Runtime, state and cookie paths all lie under dir_, so this server shares nothing with one
    // that already runs for the user.
    std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", dir_ + "/run"},
                                              {"PULSE_RUNTIME_PATH", dir_ + "/run/pulse"},
                                              {"PULSE_STATE_PATH", dir_ + "/state"},
                                              {"PULSE_COOKIE", dir_ + "/cookie"}};
    // The server inherits the environment of this process, so the variables must be in place
    // across Start. Clearing them right after it keeps them out of children started later, such as
    // QuorlexSpeak.
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const auto& [k, v] : env) scoped.push_back(std::make_unique<ScopedEnv>(k, v));
    platform::process::Options o;
    o.Path = "/usr/bin/pulseaudio";
    // With -n the default script is not loaded and -F runs only empty.pa, which is why no sink
    // exists. Without a daemon fork the started process is the server itself, so Kill reaches it,
    // and an idle time of -1 keeps it up while no client is connected.
    o.Args = {"--daemonize=no", "-n", "-F", dir_ + "/empty.pa", "--exit-idle-time=-1", "--use-pid-file=no",
              "--log-target=file:" + dir_ + "/pulse.log"};
    auto p = platform::process::Process::Start(o);
    scoped.clear();
    if (p) proc_ = *p;
    // Polls for at most 100 x 50 ms = 5 s. The socket is the sign that the server can take
    // clients.
    for (int i = 0; i < 100 && !base::Exists(Socket()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~EmptyPulse() {
    if (!proc_) return;
    (void)proc_->Kill();
    proc_->Wait();
  }
  // The native protocol module puts its socket into PULSE_RUNTIME_PATH, so this path has to match
  // the one set in the constructor.
  std::string Socket() const { return dir_ + "/run/pulse/native"; }
  bool ok() const { return proc_ && base::Exists(Socket()); }

 private:
  std::string dir_;
  std::shared_ptr<platform::process::Process> proc_;
};

TEST(SpeakStartup, NoOutputDevice) {
  ASSERT_FALSE(TinyKokoroDir().empty());
  TempDir tmp;
  // Declared after tmp and so destroyed before it: the server is gone by the time its folder is
  // removed.
  EmptyPulse pulse(tmp);
  ASSERT_TRUE(pulse.ok()) << "the empty PulseAudio did not start";
  SpeakChild child({"--model", TinyKokoroDir()}, {{"PULSE_SERVER", "unix:" + pulse.Socket()}});
  auto f = RunToEnd(child);
  EXPECT_EQ(f.status.Code, 6);
  // Unlike NoAudioServer, the connection succeeds here and the search for a device is what fails,
  // so text and code are fixed exactly instead of by a pattern.
  EXPECT_EQ(LastLine(f.err), "FAILED: audio output: no active audio output device HRESULT 0x80070490");
  EXPECT_THAT(f.out, IsEmpty());
}

TEST(SherpaOnnxLibrary, LoadFailuresAreText) {
  speak::SherpaOnnx api;
  std::string err;
  EXPECT_FALSE(speak::loadSherpaOnnx("/nonexistent/libsherpa-onnx-c-api.so", api, err));
  EXPECT_THAT(err, StartsWith("sherpa-onnx: cannot load /nonexistent/libsherpa-onnx-c-api.so: "));
  // A library without the engine's functions.
  EXPECT_FALSE(speak::loadSherpaOnnx("libm.so.6", api, err));
  // The library itself opens, so the failure is the first function looked up. The exact match also
  // shows that err is replaced and not appended to after the earlier failure.
  EXPECT_EQ(err, "sherpa-onnx: missing function SherpaOnnxGetVersionStr");
  // A failed load leaves the function pointer null, so a caller can still tell that nothing usable
  // was loaded.
  EXPECT_EQ(api.createOfflineTts, nullptr);

  // The same api object is filled after two failed attempts, so a failure must leave nothing
  // behind that blocks a later load.
  ASSERT_TRUE(speak::loadSherpaOnnx(BinPath("libsherpa-onnx-c-api.so"), api, err)) << err;
  EXPECT_THAT(std::string(api.versionStr()), StartsWith(speak::kSherpaOnnxSeries));
}

class SpeakProtocol : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies need not check the
  // model folder again.
  void SetUp() override {
    QUORLEX_REQUIRE_PULSE();
    ASSERT_FALSE(TinyKokoroDir().empty());
  }
};

TEST_F(SpeakProtocol, RepliesToEveryLineExactly) {
  // The word "many" reads as 0 threads, and the ready line must come all the same: a thread count
  // that is no number does not stop the start.
  SpeakChild child({"--model", TinyKokoroDir(), "--threads", "many"});
  ASSERT_EQ(child.NextLine().value_or(""), kReady);
  // Only the first 13 non-blank lines get a reply. Blank lines, flush, incomplete mute and volume
  // commands and the cancel of an unknown id pass silently, and the last speak is dropped because
  // its line never ends.
  child.Send(
      "{\"cmd\":\"speak\"}\n"
      "{\"cmd\":\"speak\",\"id\":5,\"text\":\"\"}\n"
      "{\"cmd\":\"speak\",\"id\":5}\n"
      "{\"cmd\":\"speak\",\"text\":\"no id\",\"id\":\"7\"}\n"
      "{\"cmd\":\"Speak\",\"id\":1,\"text\":\"x\"}\n"
      "{\"id\":1}\n"
      "{\"cmd\":5}\n"
      "[\"speak\"]\n"
      " \t{\"cmd\":\"nope\"}\n"
      "{\"cmd\":\"after\"} trailing {\"cmd\":\"x\"}\n"
      "{\"cmd\":\"tab\\there\\u0001\"}\n"
      "{\"cmd\":\"crlf\"}\r\n"
      "\r\n"
      "\n"
      "{bad \"quote\" \\ }\n"
      "{\"cmd\":\"flush\"}\n"
      "{\"cmd\":\"mute\"}\n"
      "{\"cmd\":\"mute\",\"on\":\"yes\"}\n"
      "{\"cmd\":\"volume\",\"value\":\"x\"}\n"
      "{\"cmd\":\"volume\",\"value\":1e999}\n"
      "{\"cmd\":\"cancel\",\"id\":3}\n"
      "{\"cmd\":\"speak\",\"id\":9,\"text\":\"dropped: no line feed\"}");
  auto f = RunToEnd(child);
  EXPECT_EQ(f.status.Code, 0);
  // ElementsAre fixes order and number, so a reply to one of the silent lines would fail too. An
  // id given as the string "7" reads as 0, a cmd that is no string reads as empty, and text after
  // the first object on a line is ignored.
  EXPECT_THAT(f.out, ElementsAre(R"({"ev":"error","id":0,"msg":"speak needs id and text"})",
                                 R"({"ev":"error","id":5,"msg":"speak needs id and text"})",
                                 R"({"ev":"error","id":5,"msg":"speak needs id and text"})",
                                 R"({"ev":"error","id":0,"msg":"speak needs id and text"})",
                                 R"({"ev":"error","msg":"unknown command Speak"})",
                                 R"({"ev":"error","msg":"unknown command "})",
                                 R"({"ev":"error","msg":"unknown command "})",
                                 R"({"ev":"error","msg":"bad command: [\"speak\"]"})",
                                 R"({"ev":"error","msg":"unknown command nope"})",
                                 R"({"ev":"error","msg":"unknown command after"})",
                                 R"({"ev":"error","msg":"unknown command tab\there\u0001"})",
                                 R"({"ev":"error","msg":"unknown command crlf"})",
                                 R"({"ev":"error","msg":"bad command: {bad \"quote\" \\ }"})"));
  EXPECT_THAT(f.err, EndsWith(kStatus));
}

TEST_F(SpeakProtocol, QuitEndsLikeTheEndOfInput) {
  SpeakChild child({"--model", TinyKokoroDir()});
  ASSERT_EQ(child.NextLine().value_or(""), kReady);
  child.Send("{\"cmd\":\"quit\"}\n{\"cmd\":\"never read\"}\n");
  // The input is still open here, so quit alone must end the child. Had the second line been read,
  // an "unknown command" error would stand in the output.
  auto status = child.Wait();
  EXPECT_EQ(status.Code, 0);
  EXPECT_THAT(child.RestOfOutput(), IsEmpty());
  EXPECT_THAT(child.Stderr(), EndsWith(kStatus));
}

// Collects the lines of one job until its done event.
std::vector<std::string> JobLines(SpeakChild& child) {
  std::vector<std::string> lines;
  // Stops at the done event of any id, so only one job may be under way. A timeout or the end of
  // output ends the loop as well, and the caller then gets a shorter list that it has to check.
  while (auto line = child.NextLine()) {
    lines.push_back(*line);
    if (line->starts_with(R"({"ev":"done")")) break;
  }
  return lines;
}

TEST_F(SpeakProtocol, JobEventsCarryTheExactId) {
  SpeakChild child({"--model", TinyKokoroDir()});
  ASSERT_EQ(child.NextLine().value_or(""), kReady);
  const std::string id = "9007199254740993";  // 2^53 + 1: no double holds it
  // The id goes in as bare digits. A parser that went through a double would round it to
  // 9007199254740992 and every event below would differ.
  child.Send(R"({"cmd":"speak","id":)" + id + R"(,"text":"Hello world.","sid":1,"rate":2})" "\n");
  auto lines = JobLines(child);
  // At least one progress event must lie between started and done.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), R"({"ev":"started","id":)" + id + "}");
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_THAT(lines[i], MatchesRegex(R"(\{"ev":"progress","id":)" + id + R"(,"chars":[0-9]+,"total":[0-9]+\})"));
  }
  // Here total counts the characters of the text, 12 for "Hello world.", while in progress events
  // it counts samples.
  EXPECT_THAT(lines.back(), MatchesRegex(R"(\{"ev":"done","id":)" + id + R"(,"ms":[1-9][0-9]*,"total":12\})"));
  auto f = RunToEnd(child);
  EXPECT_EQ(f.status.Code, 0);
  EXPECT_THAT(f.out, IsEmpty());
}

// The "total" of a job's progress events: the samples generated.
int64_t GeneratedSamples(const std::vector<std::string>& lines) {
  for (const auto& l : lines) {
    auto at = l.find(R"("total":)");
    // The searched key is 8 characters long, so at + 8 is the first digit, and stoll stops at the
    // closing brace. The prefix test keeps out the done event, whose total is in characters.
    if (l.starts_with(R"({"ev":"progress")") && at != std::string::npos) return std::stoll(l.substr(at + 8));
  }
  // Without a progress event the result is -1, which the check for more than 0 samples catches.
  return -1;
}

TEST_F(SpeakProtocol, RateSetsTheSpeedWithAFloorOfOneHalf) {
  SpeakChild child({"--model", TinyKokoroDir()});
  ASSERT_EQ(child.NextLine().value_or(""), kReady);
  std::map<std::string, int64_t> samples;
  // The rate is pasted in as JSON text, so "\"fast\"" arrives as a string. Each job is read to its
  // done event before the next is sent, which is why one id can serve them all.
  for (const std::string rate : {"1", "2", "0.5", "0.3", "\"fast\""}) {
    child.Send(R"({"cmd":"speak","id":1,"text":"Hello world.","rate":)" + rate + "}\n");
    samples[rate] = GeneratedSamples(JobLines(child));
  }
  ASSERT_GT(samples["1"], 0);
  // Double speed gives half the samples. There is no tolerance, so the tiny model must give an
  // even count at rate 1.
  EXPECT_EQ(samples["2"] * 2, samples["1"]);
  EXPECT_EQ(samples["0.5"], samples["1"] * 2);
  // 0.3 is raised to the floor of 0.5 and so gives as many samples as 0.5 itself.
  EXPECT_EQ(samples["0.3"], samples["0.5"]);
  EXPECT_EQ(samples["\"fast\""], samples["0.5"]);  // a rate that is no number reads as 0
}

TEST_F(SpeakProtocol, SynthesisFailureReportsErrorThenDone) {
  SpeakChild child({"--model", TinyKokoroDir()});
  ASSERT_EQ(child.NextLine().value_or(""), kReady);
  // The text is one zero byte: the engine gets an empty string and gives no audio.
  child.Send(R"({"cmd":"speak","id":77,"text":"\u0000"})" "\n");
  // A job without audio has no started event: the error comes first, and done still follows so
  // that a client waiting for it is released.
  EXPECT_EQ(child.NextLine().value_or(""), R"({"ev":"error","id":77,"msg":"合成失败"})");
  EXPECT_EQ(child.NextLine().value_or(""), R"({"ev":"done","id":77,"ms":0,"total":1})");
  // The worker goes on with the next job; a character beyond the BMP counts 2.
  child.Send(R"({"cmd":"speak","id":78,"text":"\ud83d\ude00"})" "\n");
  auto lines = JobLines(child);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), R"({"ev":"started","id":78})");
  EXPECT_THAT(lines.back(), MatchesRegex(R"(\{"ev":"done","id":78,"ms":[0-9]+,"total":2\})"));
}

TEST_F(SpeakProtocol, CancelRemovesQueuedJobsAndStopsTheCurrentOne) {
  SpeakChild child({"--model", TinyKokoroDir()});
  ASSERT_EQ(child.NextLine().value_or(""), kReady);
  std::string longText;
  for (int i = 0; i < 20; ++i) longText += "Hello world. ";
  // One write queues all four lines. Both jobs with id 8 wait behind the long one, and a single
  // cancel must remove the two of them.
  child.Send(R"({"cmd":"speak","id":7,"text":")" + longText + R"("})" "\n"
             R"({"cmd":"speak","id":8,"text":"eight"})" "\n"
             R"({"cmd":"speak","id":8,"text":"eight again"})" "\n"
             R"({"cmd":"cancel","id":8})" "\n");
  // Waiting for started makes sure that the next cancel meets job 7 while it runs and not in the
  // queue.
  ASSERT_EQ(child.NextLine().value_or(""), R"({"ev":"started","id":7})");
  auto t0 = base::Now();
  // Job 9 shows that the worker goes on after a cancel, and its done event gives the loop below
  // its end.
  child.Send(R"({"cmd":"cancel","id":7})" "\n" R"({"cmd":"speak","id":9,"text":"nine"})" "\n");
  std::vector<std::string> lines;
  while (auto line = child.NextLine()) {
    lines.push_back(*line);
    if (line->starts_with(R"({"ev":"done","id":9)")) break;
  }
  ASSERT_FALSE(lines.empty());
  auto done7 = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with(R"({"ev":"done","id":7,)"); });
  ASSERT_NE(done7, lines.end());
  EXPECT_LT(base::Now() - t0, std::chrono::seconds(4));  // the 8 s text did not play out
  // A job cancelled in the queue leaves no event at all, not even done, whereas the cancelled
  // running job still reports done.
  for (const auto& l : lines) EXPECT_THAT(l, ::testing::Not(HasSubstr(R"("id":8)")));
  EXPECT_EQ(*std::next(done7), R"({"ev":"started","id":9})");
}

TEST_F(SpeakProtocol, EndOfInputFinishesTheRunningJob) {
  SpeakChild child({"--model", TinyKokoroDir()});
  ASSERT_EQ(child.NextLine().value_or(""), kReady);
  child.Send(R"({"cmd":"speak","id":3,"text":"Hello world. Hello world. Hello world."})" "\n"
             R"({"cmd":"speak","id":4,"text":"never spoken"})" "\n");
  // The input may close only after job 3 has started. A job still waiting at the end of input is
  // dropped, as job 4 is.
  ASSERT_EQ(child.NextLine().value_or(""), R"({"ev":"started","id":3})");
  auto f = RunToEnd(child);
  EXPECT_EQ(f.status.Code, 0);
  EXPECT_THAT(f.err, EndsWith(kStatus));
  ASSERT_FALSE(f.out.empty());
  // The running job plays to its done event, and that is the last line of output.
  EXPECT_THAT(f.out.back(), StartsWith(R"({"ev":"done","id":3,)"));
  for (const auto& l : f.out) EXPECT_THAT(l, ::testing::Not(HasSubstr(R"("id":4)")));
}

}  // namespace
}  // namespace quorlex::testing
