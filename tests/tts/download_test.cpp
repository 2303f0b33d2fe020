// Voice model downloads from a loopback model hub.

#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/stt/download.h"
#include "internal/tts/voices.h"
#include "tests/peers/hub/hub_peer.h"
#include "tests/support/digest.h"
#include "tests/support/temp_dir.h"

namespace quorlex::tts {
namespace {

using ::testing::ElementsAre;

std::string Sha256(const std::string& s) { return testing::Sha256Hex(s); }

// Serves a three-file model with known bytes from a local hub and points the voice settings at it
// and at a temporary folder. Tests change the hub or the folder before calling Run, then look at
// the requests, the files on disk and the recorded progress.
class VoiceDownload : public ::testing::Test {
 protected:
  VoiceDownload() {
    SetVoiceModelsDir(tmp_.path());
    SetVoiceModelHub(hub_.URL() + "/");
    const std::pair<const char*, size_t> files[] = {{"model.onnx", 300000}, {"voices.bin", 70000}, {"tokens.txt", 11}};
    model_.ID = "voice";
    model_.Repo = "owner/voice-repo";
    for (auto [name, size] : files) {
      std::string content(size, '\0');
      // Mixing in the size gives the files different bytes, so swapped contents would be noticed:
      // the first bytes are 55, 222 and 11. The pattern repeats after 251 bytes.
      for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + size) % 251);
      hub_.Put(std::string("/owner/voice-repo/resolve/main/") + name, content);
      // Size and digest come from the same bytes the hub serves, so an undisturbed download passes
      // both checks.
      model_.Files.push_back({name, static_cast<int64_t>(size), Sha256(content)});
      contents_.push_back(content);
    }
  }
  ~VoiceDownload() override {
    // These settings are set through free functions and outlast the fixture, so they are put back
    // for later tests.
    SetVoiceModelsDir("");
    SetVoiceModelHub("https://huggingface.co/");
  }

  base::Result<std::string> Run(const base::Context& ctx = base::Context::Background()) {
    return Download(ctx, model_, [this](int64_t done, int64_t total) {
      // Guards progress_ while the callback appends; the test reads the list after Run has
      // returned.
      std::lock_guard l(mu_);
      progress_.emplace_back(done, total);
    });
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (const auto& r : hub_.Requests()) out.push_back(r.path);
    return out;
  }

  testing::TempDir tmp_;
  peers::HubPeer hub_;
  Model model_;
  std::vector<std::string> contents_;
  std::mutex mu_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
};

TEST_F(VoiceDownload, FetchesEveryFileIntoTheModelFolder) {
  auto dir = Run();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, tmp_.Join("voice"));
  EXPECT_EQ(model_.Installed(), *dir);
  for (size_t i = 0; i < contents_.size(); ++i) {
    EXPECT_EQ(base::ReadFile(base::JoinPath(*dir, model_.Files[i].Name)).value_or(""), contents_[i]);
  }
  // Requests follow the order of model_.Files, one after another.
  EXPECT_THAT(Paths(), ElementsAre("/owner/voice-repo/resolve/main/model.onnx", "/owner/voice-repo/resolve/main/voices.bin",
                                   "/owner/voice-repo/resolve/main/tokens.txt"));
  // One bar over all files: never backwards, ending at the sum of the sizes.
  ASSERT_FALSE(progress_.empty());
  for (size_t i = 1; i < progress_.size(); ++i) EXPECT_GE(progress_[i].first, progress_[i - 1].first);
  // The total is known from the first report on: 300000 + 70000 + 11 = 370011.
  for (const auto& p : progress_) EXPECT_EQ(p.second, 370011);
  EXPECT_EQ(progress_.back().first, 370011);
  // The end of the first file is reported exactly, before bytes of the second are added.
  EXPECT_THAT(progress_, ::testing::Contains(std::pair<int64_t, int64_t>{300000, 370011}));
}

TEST_F(VoiceDownload, GoesOnWithTheFirstMissingFile) {
  ASSERT_TRUE(base::MkdirAll(tmp_.Join("voice")));
  // The complete first file is already in place, so the hub must see requests for the other two
  // alone.
  ASSERT_TRUE(base::WriteFile(tmp_.Join("voice/model.onnx"), contents_[0]));
  auto dir = Run();
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_THAT(Paths(), ElementsAre("/owner/voice-repo/resolve/main/voices.bin", "/owner/voice-repo/resolve/main/tokens.txt"));
}

TEST_F(VoiceDownload, StopsAtTheFirstFailureAndKeepsWhatIsComplete) {
  hub_.SetBehavior("/owner/voice-repo/resolve/main/voices.bin", {.mode = peers::HubMode::kCorrupt});
  auto dir = Run();
  ASSERT_FALSE(dir);
  EXPECT_TRUE(base::Is(dir.error(), stt::kChecksumMismatch)) << dir.error().message();
  EXPECT_TRUE(base::Exists(tmp_.Join("voice/model.onnx")));
  // A file that fails its checksum must not appear under its final name, or a later run would take
  // it for complete.
  EXPECT_FALSE(base::Exists(tmp_.Join("voice/voices.bin")));
  // The failure of the second file has to stop the third from being requested.
  for (const auto& p : Paths()) EXPECT_THAT(p, ::testing::Not(::testing::EndsWith("tokens.txt")));

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The model is still incomplete at this point, so this run has work to do and must report the
  // cancellation instead.
  auto cancelled = Run(ctx);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::IsCancelled(cancelled.error())) << cancelled.error().message();
}

TEST_F(VoiceDownload, NeedsAFolderForModels) {
  // Undoes the folder set by the constructor; the failure has to come before any network request.
  SetVoiceModelsDir("");
  auto dir = Run();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "no folder for models");
  EXPECT_TRUE(hub_.Requests().empty());
}

}  // namespace
}  // namespace quorlex::tts
