/*
 * Tests fetching a model file from a hub into the local model folder, with a fake hub standing in
 * for the main source and two mirrors. SetUp points the global LocalModelsDir at a temporary
 * folder and describes one file by its real size and SHA-256. Each test then chooses what the
 * sources serve and checks the returned path, the progress reports and the hub's request log.
 */
#include <gtest/gtest.h>

#include <vector>

#include "internal/base/files.h"
#include "internal/translate/models.h"
#include "tests/peers/hub/hub_peer.h"
#include "tests/support/digest.h"
#include "tests/support/temp_dir.h"

namespace quorlex::translate {
namespace {

class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // This global is shared by the whole test program, so TearDown clears it again and later tests
    // don't inherit a path to a deleted folder.
    LocalModelsDir = dir_.Join("models/translate");
    // Fill the content before row_ is built, because the size and the hash below are taken from
    // it.
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + i % 26);
    row_ = Downloadable{.ID = "tiny",
                        .File = "tiny-Q4.gguf",
                        .Size = static_cast<int64_t>(content_.size()),
                        .SHA256 = testing::Sha256Hex(content_),
                        .MinRAMGB = 1,
                        .BaseURL = hub_.URL() + "/main/",
                        .Mirrors = {hub_.URL() + "/second/", hub_.URL() + "/mirror/"}};
  }
  void TearDown() override { LocalModelsDir.clear(); }

  base::Result<std::string> download(const Downloadable& row) {
    // Progress from an earlier call must not count towards this one.
    progress_.clear();
    return Download(base::Context::Background(), row,
                    [this](int64_t done, int64_t total) { progress_.emplace_back(done, total); });
  }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : hub_.Requests()) out.push_back(r.path);
    return out;
  }

  testing::TempDir dir_;
  peers::HubPeer hub_;
  // Three MiB plus 17 bytes, so the size isn't a round multiple of a likely buffer size.
  std::string content_ = std::string(3 * 1024 * 1024 + 17, '\0');
  Downloadable row_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
};

TEST_F(ModelDownload, FromTheHubIntoTheModelFolder) {
  hub_.Put("/main/tiny-Q4.gguf", content_);
  auto path = download(row_);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, base::JoinPath(LocalModelsDir, "tiny-Q4.gguf"));
  // value_or turns a failed read into an empty string, which then simply fails the comparison.
  EXPECT_EQ(base::ReadFile(*path).value_or(""), content_);
  EXPECT_FALSE(base::Exists(*path + ".part"));
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), (std::pair<int64_t, int64_t>{row_.Size, row_.Size}));
  EXPECT_EQ(paths(), std::vector<std::string>{"/main/tiny-Q4.gguf"});
  EXPECT_EQ(row_.Installed(), *path);

  // Installed already: nothing is fetched and no progress is reported.
  hub_.ClearRequests();
  auto again = download(row_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *path);
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(hub_.Requests().empty());
}

TEST_F(ModelDownload, MirrorsAfterAFailingMainSource) {
  hub_.Put("/main/tiny-Q4.gguf", content_, {.mode = peers::HubMode::kFail500});
  hub_.Put("/mirror/tiny-Q4.gguf", content_);
  auto path = download(row_);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(base::ReadFile(*path).value_or(""), content_);
  auto seen = paths();
  // The main source fails and nothing was put under the second address, so at least three requests
  // are needed to reach the last mirror. The loose bound allows a source to be asked more than
  // once.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "/main/tiny-Q4.gguf");
  EXPECT_EQ(seen.back(), "/mirror/tiny-Q4.gguf");
}

TEST_F(ModelDownload, ErrorsComeBackUnchanged) {
  // All three sources serve damaged data, so the checksum error is what remains whichever is tried
  // last, and nothing may count as installed.
  hub_.Put("/main/tiny-Q4.gguf", content_, {.mode = peers::HubMode::kCorrupt});
  hub_.Put("/second/tiny-Q4.gguf", content_, {.mode = peers::HubMode::kCorrupt});
  hub_.Put("/mirror/tiny-Q4.gguf", content_, {.mode = peers::HubMode::kCorrupt});
  auto bad = download(row_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::Is(bad.error(), stt::kChecksumMismatch)) << bad.error().message();
  EXPECT_EQ(row_.Installed(), "");

  // The context is cancelled before the call starts. The same call shows that a null progress
  // callback is accepted.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto cancelled = Download(ctx, row_, nullptr);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::IsCancelled(cancelled.error())) << cancelled.error().message();
}

TEST_F(ModelDownload, NeedsAModelFolder) {
  // Undoes what SetUp did: with no folder set, the download must fail before it contacts the hub.
  LocalModelsDir.clear();
  auto r = download(row_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no folder for translation models");
  EXPECT_TRUE(hub_.Requests().empty());
}

}  // namespace
}  // namespace quorlex::translate
