// The external capture program: its arguments, its chunks, its error tail.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/audio/capture.h"
#include "internal/base/files.h"
#include "tests/audio/capture_run.h"
#include "tests/support/temp_dir.h"

namespace quorlex::audio {
namespace {

using namespace std::chrono_literals;
using quorlex::testing::TempDir;

class HelperTest : public ::testing::Test {
 protected:
  // A program that runs the fake capture with behaviour flags, then Quorlex's arguments.
  std::string Program(const std::string& flags) {
    // Raising the counter here gives each program its own script and its own record file. Record()
    // below must run after it to get the matching number.
    std::string path = dir_.Join("capture-" + std::to_string(++n_) + ".sh");
    // exec replaces the shell, so killing the started process hits the fake capture itself. The
    // flags stand unquoted in the script, so the shell splits them and honours quotes inside them.
    // The temporary stream closes at the end of the statement, before anything runs the script.
    std::ofstream(path) << "#!/bin/sh\nexec '" << quorlex::testing::BinPath("fake_capture") << "' --record '"
                        << Record() << "' " << flags << " -- \"$@\"\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  // Names the record of the latest Program() call, so read the arguments before making another
  // program.
  std::string Record() { return dir_.Join("args-" + std::to_string(n_) + ".txt"); }
  std::vector<std::string> RecordedArgs() {
    std::vector<std::string> args;
    std::ifstream in(Record());
    for (std::string l; std::getline(in, l);) args.push_back(l);
    return args;
  }
  base::Result<void> Run(const std::string& flags, const std::string& source, std::vector<stt::Chunk>* chunks = nullptr,
                         std::vector<std::string>* logs = nullptr) {
    // Start blocks until the program ends, and the chunks are read afterwards. The 100 places in
    // the channel must therefore hold a whole run; a program that hangs needs CaptureRun instead.
    capture_.Options.CaptureProgram = Program(flags);
    // The callback keeps the caller's pointer after Run returns, so the vector has to live until
    // Log is replaced or no longer called.
    if (logs) capture_.Log = [logs](std::string_view l) { logs->emplace_back(l); };
    stt::ChunkChan out(100);
    auto r = capture_.Start(base::Context::Background(), source, out, nullptr);
    while (auto c = out.TryRecv()) {
      if (chunks) chunks->push_back(std::move(*c));
    }
    return r;
  }

  TempDir dir_;
  int n_ = 0;
  Capture capture_;
};

TEST_F(HelperTest, ArgumentsNameTheSourceAndTheExcludedProcesses) {
  int asked = 0;
  capture_.ExcludePIDs = [&] {
    // Counts the calls: the list is asked for at each start, so a changed set of processes takes
    // effect with the next capture. It is asked for the microphone too, although its arguments
    // leave the ids out.
    ++asked;
    return std::vector<int>{0, 4321, -1, 88};
  };
  ASSERT_TRUE(Run("", "system").has_value());
  EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{"--source", "system", "--exclude-pid", "4321,88"}));
  ASSERT_TRUE(Run("", "mic").has_value());
  EXPECT_EQ(RecordedArgs(), (std::vector<std::string>{"--source", "mic"}));
  EXPECT_EQ(asked, 2);
}

TEST_F(HelperTest, OutputBecomesChunksAndTheShortTailIsKept) {
  std::vector<stt::Chunk> chunks;
  std::vector<double> levels;
  // Three chunks of 3200 bytes and a tail of 1000 make 10600 bytes. The tail is passed on at its
  // own length, without padding, and gets a level like the others.
  capture_.Options.CaptureProgram = Program("--chunks 3 --tail-bytes 1000");
  stt::ChunkChan out(100);
  auto r = capture_.Start(base::Context::Background(), "system", out, [&](double l) { levels.push_back(l); });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  while (auto c = out.TryRecv()) chunks.push_back(std::move(*c));
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].size(), 3200u);
  EXPECT_EQ(chunks[3].size(), 1000u);
  EXPECT_EQ(levels.size(), 4u);
  // Samples count up across chunk boundaries: nothing lost or repeated.
  int want = 1;
  for (const auto& c : chunks) {
    // The counter goes on over all four chunks, 5300 samples in total. The mask compares it as the
    // unsigned 16 bits that the two bytes form, low byte first.
    for (size_t i = 0; i + 1 < c.size(); i += 2, ++want) {
      ASSERT_EQ(c[i] | (c[i + 1] << 8), want & 0xffff);
    }
  }
}

TEST_F(HelperTest, AFailedExitReportsTheLastErrorLines) {
  struct Case {
    std::string flags;
    std::string want;
  };
  std::string last20;
  for (int i = 6; i <= 25; ++i) last20 += (i > 6 ? " | " : "") + ("line " + std::to_string(i));
  // With 25 lines the message holds the last 20, joined by " | ". A program that fails without a
  // word leaves the bare prefix, so the failure is still reported.
  const Case cases[] = {
      {"--stderr-lines 3 --exit 2", "采集程序退出：line 1 | line 2 | line 3"},
      {"--stderr-lines 25 --exit 1", "采集程序退出：" + last20},
      {"--exit 4", "采集程序退出："},
  };
  for (const auto& c : cases) {
    std::vector<std::string> logs;
    auto r = Run(c.flags, "system", nullptr, &logs);
    ASSERT_FALSE(r.has_value()) << c.flags;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST_F(HelperTest, ErrorLinesReachTheLogTrimmedAndACleanExitIsNoError) {
  std::vector<std::string> logs;
  // The exit status alone decides the result. A FAILED line on the error output is logged like any
  // other, but with status 0 it does not turn the run into an error.
  auto r = Run("--stderr-lines 2 --failed 'no loopback here'", "system", nullptr, &logs);
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(logs, (std::vector<std::string>{"line 1", "line 2", "FAILED: no loopback here"}));
}

TEST_F(HelperTest, CancellingKillsTheProgram) {
  capture_.Options.CaptureProgram = Program("--chunks 1 --hang");
  testing::CaptureRun run(capture_, "mic");
  // The first chunk proves that the program is up. Stopping earlier might test a cancelled start
  // instead of a kill.
  ASSERT_TRUE(run.Next(5000ms).has_value());
  auto stopped = std::chrono::steady_clock::now();
  auto r = run.Stop();
  // The program would hang for good, so a quick return means that it was ended and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2000ms);
  ASSERT_FALSE(r.has_value());
  // The caller sees its own cancellation, not the exit status of the killed program.
  EXPECT_TRUE(base::IsCancelled(r.error()));
}

TEST_F(HelperTest, BothStartsTwoProgramsAndGoesOnWhenOneEndsCleanly) {
  // "system" ends at once; "mic" keeps delivering.
  capture_.Options.CaptureProgram = Program("--chunks 2 --hang");
  testing::CaptureRun run(capture_, "both");
  auto chunks = run.Collect(1000ms);
  // Counts chunks with at least one byte that is not zero, so blocks of pure silence cannot
  // satisfy the test.
  int nonZero = 0;
  for (const auto& c : chunks) nonZero += std::any_of(c.begin(), c.end(), [](uint8_t b) { return b != 0; });
  EXPECT_GE(nonZero, 2);
  // The capture is still running when Stop is called; had it ended by itself, the result would not
  // be a cancellation.
  EXPECT_TRUE(base::IsCancelled(run.Stop().error()));
}

TEST_F(HelperTest, AProgramThatCannotStart) {
  std::string path = dir_.Join("not-executable");
  // A new file has no execute permission, so the launch itself fails and no exit status or error
  // output exists.
  std::ofstream(path) << "data\n";
  capture_.Options.CaptureProgram = path;
  stt::ChunkChan out(10);
  auto r = capture_.Start(base::Context::Background(), "system", out, nullptr);
  ASSERT_FALSE(r.has_value());
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  // What follows is the system's own text and may differ.
  EXPECT_EQ(r.error().message().rfind("启动采集程序失败：", 0), 0u) << r.error().message();
}

}  // namespace
}  // namespace quorlex::audio
