/*
 * Checks the model catalogue, the detection of installed models, the folder scan and the rounding
 * of total memory. Model files are imitated by sparse files, so sizes of several gigabytes cost
 * next to nothing. The folder is the global LocalModelsDir and the memory source is global too, so
 * tests that change them put them back.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "internal/base/files.h"
#include "internal/platform/sysmem/sysmem.h"
#include "internal/translate/models.h"
#include "tests/support/temp_dir.h"

namespace quorlex::translate {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024ULL * 1024 * 1024;

// A file of the given size that takes no disk space.
void sparseFile(const std::string& path, int64_t size) {
  // ftruncate sets the length without writing data. A failed assertion leaves just this helper, so
  // the calling test goes on.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

class ModelsDirTest : public ::testing::Test {
 protected:
  void SetUp() override { LocalModelsDir = dir_.path(); }
  // The temporary folder is deleted with the fixture, so the global must not keep pointing at it.
  void TearDown() override { LocalModelsDir.clear(); }
  testing::TempDir dir_;
};

TEST(ModelCatalog, RowsInOrder) {
  const auto& c = ModelCatalog();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].ID, "qwen3-4b");
  EXPECT_EQ(c[0].File, "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
  EXPECT_EQ(c[0].Size, 2'497'281'120);
  EXPECT_EQ(c[0].SHA256, "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597");
  EXPECT_EQ(c[0].MinRAMGB, 16);
  EXPECT_EQ(c[1].ID, "hy-mt3-1.8b");
  EXPECT_EQ(c[1].File, "Hy-MT3-1.8B-Q4_K_M.gguf");
  EXPECT_EQ(c[1].Size, 1'348'432'160);
  EXPECT_EQ(c[1].SHA256, "bae6e591103654ff43ef0de7d1492f6e6df1f955505f6bb2cc52e86fc399a942");
  EXPECT_EQ(c[1].MinRAMGB, 8);
  EXPECT_EQ(c[2].ID, "qwen3.5-4b");
  EXPECT_EQ(c[2].File, "Qwen3.5-4B-Q4_K_M.gguf");
  EXPECT_EQ(c[2].Size, 2'740'937'888);
  EXPECT_EQ(c[2].SHA256, "00fe7986ff5f6b463e62455821146049db6f9313603938a70800d1fb69ef11a4");
  EXPECT_EQ(c[2].MinRAMGB, 16);
  for (const auto& row : c) {
    SCOPED_TRACE(row.ID);
    EXPECT_TRUE(row.BaseURL.starts_with("https://")) << row.BaseURL;
    EXPECT_TRUE(row.BaseURL.ends_with("/"));
    ASSERT_EQ(row.Mirrors.size(), 2u);
    for (const auto& m : row.Mirrors) EXPECT_TRUE(m.starts_with("https://") && m.ends_with("/")) << m;
  }
}

TEST_F(ModelsDirTest, InstalledNeedsTheExactSize) {
  for (const auto& row : ModelCatalog()) {
    SCOPED_TRACE(row.ID);
    std::string path = dir_.Join(row.File);
    EXPECT_EQ(row.Installed(), "");
    // One byte less and one byte more are both refused, so a partial download does not count as
    // installed.
    sparseFile(path, row.Size - 1);
    EXPECT_EQ(row.Installed(), "");
    sparseFile(path, row.Size + 1);
    EXPECT_EQ(row.Installed(), "");
    sparseFile(path, row.Size);
    EXPECT_EQ(row.Installed(), path);
  }
  // The file is still on disk; with no folder set it must not be found.
  LocalModelsDir.clear();
  EXPECT_EQ(ModelCatalog()[0].Installed(), "");
}

TEST_F(ModelsDirTest, InstalledIgnoresAFolderOfThatName) {
  const auto& row = ModelCatalog()[1];
  ASSERT_TRUE(base::MkdirAll(dir_.Join(row.File)));
  EXPECT_EQ(row.Installed(), "");
}

TEST_F(ModelsDirTest, ScanModelsListsLargeGGUFFilesByName) {
  for (const auto& row : ModelCatalog()) sparseFile(dir_.Join(row.File), row.Size);
  // The extension is matched without regard to case, and it is cut from the name.
  sparseFile(dir_.Join("Model.GGUF"), 60 * kMiB);
  sparseFile(dir_.Join("tiny.gguf"), 10 * kMiB);
  // The limit is inclusive: 50 MiB is listed and one byte less is not.
  sparseFile(dir_.Join("edge.gguf"), 50 * kMiB);
  sparseFile(dir_.Join("below.gguf"), 50 * kMiB - 1);
  sparseFile(dir_.Join("notes.txt"), 60 * kMiB);
  sparseFile(dir_.Join("Qwen3-4B-Instruct-2507-Q4_K_M.gguf.part"), 60 * kMiB);
  ASSERT_TRUE(base::MkdirAll(dir_.Join("folder.gguf")));
  ASSERT_TRUE(base::MkdirAll(dir_.Join("sub")));
  sparseFile(dir_.Join("sub/deep.gguf"), 60 * kMiB);

  // Names sort by byte value: capitals come before "edge", and "Qwen3-" comes before "Qwen3."
  // because the hyphen is the smaller byte. The .part file, the text file, the folder and the file
  // in the subfolder are left out.
  std::vector<LocalModel> want = {
      {"Hy-MT3-1.8B-Q4_K_M", dir_.Join("Hy-MT3-1.8B-Q4_K_M.gguf"), 1'348'432'160},
      {"Model", dir_.Join("Model.GGUF"), 60 * kMiB},
      {"Qwen3-4B-Instruct-2507-Q4_K_M", dir_.Join("Qwen3-4B-Instruct-2507-Q4_K_M.gguf"), 2'497'281'120},
      {"Qwen3.5-4B-Q4_K_M", dir_.Join("Qwen3.5-4B-Q4_K_M.gguf"), 2'740'937'888},
      {"edge", dir_.Join("edge.gguf"), 50 * kMiB},
  };
  EXPECT_EQ(ScanModels(), want);
}

TEST(ScanModels, EmptyWithoutAUsableFolder) {
  LocalModelsDir.clear();
  EXPECT_TRUE(ScanModels().empty());
  LocalModelsDir = "/nonexistent/quorlex/models";
  EXPECT_TRUE(ScanModels().empty());
  LocalModelsDir.clear();
}

TEST(TotalMemory, RoundsToNearestGiB) {
  struct Case {
    const char* name;
    std::optional<uint64_t> bytes;
    int gb;
  };
  // Half a GiB or more rounds up: 24,680,700 KiB is about 23.54 GiB and gives 24, while 7.5 GiB
  // less one byte gives 7. Unknown memory is reported as 0.
  const Case cases[] = {
      {"unknown", std::nullopt, 0},
      {"zero", 0, 0},
      {"16 GiB minus 100 MiB", 16 * kGiB - 100 * kMiB, 16},
      {"15.4 GiB", 15 * kGiB + 4 * kGiB / 10, 15},
      {"exactly half rounds up", 7 * kGiB + kGiB / 2, 8},
      {"just below half", 7 * kGiB + kGiB / 2 - 1, 7},
      {"24 GiB machine reading 23.5 GiB", 24'680'700ULL * 1024, 24},
      {"under half a GiB", 100 * kMiB, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The value is copied into the function, so the source does not depend on the loop variable.
    platform::sysmem::SetSource([b = c.bytes] { return b; });
    EXPECT_EQ(TotalMemoryBytes(), c.bytes.value_or(0));
    EXPECT_EQ(TotalMemoryGB(), c.gb);
  }
  // A null source brings back the real reading, which the next line relies on.
  platform::sysmem::SetSource(nullptr);
  EXPECT_GT(TotalMemoryGB(), 0);
}

}  // namespace
}  // namespace quorlex::translate
