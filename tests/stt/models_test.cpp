/*
 * Checks how speech model files are found on disk, named, sized and removed, and how the download
 * catalogues and the JSON form look. The tests build throwaway folders filled with sparse files,
 * then point ModelsDir and environment variables at them before calling the code. ModelsDir is a
 * global, so a test that changes it does so through a guard that puts the old value back. Since
 * files are recognised by name and size, their contents stay empty zeros.
 */
#include "internal/stt/models.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quorlex::stt {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A file of the given size without writing its bytes.
void Sparse(const std::string& path, int64_t size) {
  // O_CREAT makes only the file itself, so the parent folders must exist first. A failed ASSERT
  // here leaves just this helper; the calling test runs on.
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  // ftruncate sets the length in either direction, so a second call on the same path resizes the
  // file, which the Installed tests use.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

constexpr int64_t MiB = 1 << 20;

// Replaces the global ModelsDir for one scope. Guards may be nested: locals are destroyed in
// reverse order, so each one restores the value that the guard before it had set.
class ModelsDirGuard {
 public:
  // saved_ is initialised before the body runs, so it captures the old folder and not the new one.
  explicit ModelsDirGuard(std::string dir) : saved_(ModelsDir) { ModelsDir = std::move(dir); }
  ~ModelsDirGuard() { ModelsDir = saved_; }

 private:
  std::string saved_;
};

TEST(HumanSize, Table) {
  // The unit is chosen before rounding, which is why 1048575, one byte short of 1 MB, reads
  // "1024.0 KB". 1536 / 1024 gives 1.5, and INT64_MAX shows that EB is the largest unit needed.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},           {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},  {574041195, "547.4 MB"},   {2105130240, "2.0 GB"},     {1536, "1.5 KB"},
      {int64_t{1} << 40, "1.0 TB"}, {int64_t{1} << 60, "1.0 EB"}, {INT64_MAX, "8.0 EB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(HumanSize(n), want) << n;
}

TEST(ModelName, Table) {
  // Only the last extension goes, so the dot in "my-model.v2.gguf" survives. Hyphens become spaces
  // while underscores stay, and a name made of nothing but prefix and extension ends up empty.
  const std::pair<const char*, const char*> cases[] = {
      {"ggml-large-v3-turbo-q5_0.bin", "large v3 turbo q5_0"},
      {"ggml-model-whisper-small.bin", "small"},
      {"my-model.v2.gguf", "my model.v2"},
      {"plain", "plain"},
      {"ggml-.bin", ""},
  };
  for (const auto& [file, want] : cases) EXPECT_EQ(detail::modelName(file), want) << file;
}

TEST(DefaultModelDirs, WindowsFoldersOnlyWhenSetThenTheHomeFolders) {
  // APPDATA is set but empty, and must add no folder, just like a variable that is unset.
  ScopedEnv env(testing::EnvVars{{"LOCALAPPDATA", "/l"}, {"APPDATA", ""}});
  EXPECT_EQ(detail::defaultModelDirs("/h"),
            (std::vector<std::string>{"/l/whisper.cpp/models", "/h/.cache/whisper.cpp", "/h/Documents/whisper.cpp/models"}));
  env.Set("APPDATA", std::string("/a"));
  env.Set("LOCALAPPDATA", std::nullopt);
  // With an empty home the paths come out relative, without a leading slash.
  EXPECT_EQ(detail::defaultModelDirs(""),
            (std::vector<std::string>{"/a/whisper.cpp/models", ".cache/whisper.cpp", "Documents/whisper.cpp/models"}));
}

TEST(ScanModels, EnvironmentFoldersFirstEachPathOnceNoSubfolders) {
  TempDir tmp;
  std::string a = tmp.Join("a"), b = tmp.Join("b"), mine = tmp.Join("mine"), home = tmp.Join("home");
  // The upper-case extension must still match.
  Sparse(a + "/model.BIN", 2 * MiB);
  // At 100 KiB this file is left out despite its extension, while the 1 MiB ggml-small.bin below
  // is listed.
  Sparse(a + "/notes.bin", 100 * 1024);
  Sparse(a + "/model.gguf.part", 2 * MiB);
  Sparse(a + "/readme.txt", 2 * MiB);
  Sparse(a + "/sub/deep.bin", 2 * MiB);
  Sparse(b + "/ggml-small.bin", MiB);
  Sparse(b + "/z.ggml", 3 * MiB);
  Sparse(mine + "/ggml-model-whisper-base.gguf", 5 * MiB);
  Sparse(home + "/.cache/whisper.cpp/ggml-tiny.bin", 4 * MiB);
  Sparse(home + "/Documents/whisper.cpp/models/ggml-medium.bin", 6 * MiB);
  // The list names b twice, has an empty item between the two colons and ends in a folder that
  // does not exist. None of these may add an entry or stop the scan.
  ScopedEnv env(testing::EnvVars{{"QUORLEX_MODEL_DIRS", b + ":" + a + ":" + b + "::" + tmp.Join("missing")},
                 {"HOME", home}, {"LOCALAPPDATA", std::nullopt}, {"APPDATA", std::nullopt}});
  ModelsDirGuard guard(mine);
  auto got = ScanModels();
  // The order is part of the result: b before a as in the variable, then ModelsDir, then the two
  // home folders.
  std::vector<Model> want = {
      {"small", b + "/ggml-small.bin", MiB},
      {"z", b + "/z.ggml", 3 * MiB},
      {"model", a + "/model.BIN", 2 * MiB},
      {"base", mine + "/ggml-model-whisper-base.gguf", 5 * MiB},
      {"tiny", home + "/.cache/whisper.cpp/ggml-tiny.bin", 4 * MiB},
      {"medium", home + "/Documents/whisper.cpp/models/ggml-medium.bin", 6 * MiB},
  };
  EXPECT_EQ(got, want);
}

TEST(ScanModels, WithoutAModelsFolderOnlyTheOtherFolders) {
  TempDir tmp;
  Sparse(tmp.Join("env/a.bin"), 2 * MiB);
  // HOME points to a folder that was never created, so the default folders contribute nothing.
  ScopedEnv env(testing::EnvVars{{"QUORLEX_MODEL_DIRS", tmp.Join("env")}, {"HOME", tmp.Join("nohome")},
                 {"LOCALAPPDATA", std::nullopt}, {"APPDATA", std::nullopt}});
  ModelsDirGuard guard("");
  auto got = ScanModels();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Path, tmp.Join("env/a.bin"));
}

TEST(Installed, OnlyTheExactSizeCounts) {
  TempDir tmp;
  ModelsDirGuard guard(tmp.path());
  Downloadable row{"x", "ggml-x.bin", 2 * MiB, std::string(64, 'a')};
  EXPECT_EQ(row.Installed(), "");
  Sparse(tmp.Join("ggml-x.bin"), 2 * MiB - 1);
  EXPECT_EQ(row.Installed(), "");
  Sparse(tmp.Join("ggml-x.bin"), 2 * MiB);
  EXPECT_EQ(row.Installed(), tmp.Join("ggml-x.bin"));
  {
    // The file is still on disk, but with no models folder set there is nowhere to look. The outer
    // folder comes back when this block ends.
    ModelsDirGuard none("");
    EXPECT_EQ(row.Installed(), "");
  }
}

// The two sizes differ, so swapped files would show up, and they add up to 5 MiB.
CohereDownloadable Pair() {
  return CohereDownloadable{"pair", 8, "http://hub/", {}, {"m.gguf", 3 * MiB, ""}, {"mm.gguf", 2 * MiB, ""}};
}

TEST(CoherePair, InstalledOnlyWithBothExactSizes) {
  TempDir tmp;
  ModelsDirGuard guard(tmp.path());
  auto row = Pair();
  std::string dir = tmp.Join("cohere/pair");
  EXPECT_EQ(row.dir(), dir);
  EXPECT_EQ(row.TotalSize(), 5 * MiB);
  Sparse(dir + "/m.gguf", 3 * MiB);
  EXPECT_EQ(row.Installed(), (std::pair<std::string, std::string>{}));
  // One byte too many is refused as well, and the answer is then two empty strings, never one path
  // alone.
  Sparse(dir + "/mm.gguf", 2 * MiB + 1);
  EXPECT_EQ(row.Installed(), (std::pair<std::string, std::string>{}));
  Sparse(dir + "/mm.gguf", 2 * MiB);
  EXPECT_EQ(row.Installed(), (std::pair{dir + "/m.gguf", dir + "/mm.gguf"}));
  ModelsDirGuard none("");
  EXPECT_EQ(row.dir(), "");
  EXPECT_EQ(row.Installed(), (std::pair<std::string, std::string>{}));
  EXPECT_TRUE(row.Remove());
}

TEST(CoherePair, RemoveTriesAllFourAndReportsTheFirstFailure) {
  TempDir tmp;
  ModelsDirGuard guard(tmp.path());
  auto row = Pair();
  EXPECT_TRUE(row.Remove()) << "nothing downloaded is no error";
  std::string dir = tmp.Join("cohere/pair");
  Sparse(dir + "/m.gguf", 10);
  Sparse(dir + "/m.gguf.part", 10);
  Sparse(dir + "/mm.gguf.part", 10);
  // A folder with something in it stands where the second file belongs, so deleting that name
  // fails while the other three can go.
  Sparse(dir + "/mm.gguf/blocker", 1);  // a folder that cannot be removed
  auto r = row.Remove();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Contains(r.error().message(), "mm.gguf")) << r.error().message();
  EXPECT_FALSE(base::Exists(dir + "/m.gguf"));
  EXPECT_FALSE(base::Exists(dir + "/m.gguf.part"));
  EXPECT_FALSE(base::Exists(dir + "/mm.gguf.part"));
  // The folder has to remain because the blocked entry is still inside it.
  EXPECT_TRUE(base::IsDir(dir));
}

TEST(Catalogues, AddressesByRole) {
  EXPECT_EQ(ModelBaseURL, "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/");
  // This must be an ASSERT, since the lines below index into the list.
  ASSERT_EQ(CohereModels.size(), 2u);
  const auto& nano = CohereModels[0];
  EXPECT_EQ(nano.BaseURL, "https://huggingface.co/orvane/cohere-transcribe-2.0-nano-GGUF/resolve/main/");
  EXPECT_EQ(nano.Mirrors, (std::vector<std::string>{
                              "https://modelscope.cn/models/orvane/cohere-transcribe-2.0-nano-GGUF/resolve/master/",
                              "https://hf-mirror.com/orvane/cohere-transcribe-2.0-nano-GGUF/resolve/main/"}));
  // The sum, 2199752288, is above the 32-bit limit of 2147483647, so the LL suffix is needed to
  // add in 64 bits.
  EXPECT_EQ(CohereModels[1].TotalSize(), 94622048 + 2105130240LL);
}

TEST(Model, JSONKeys) {
  // dump() writes the keys in alphabetical order without spaces, so the text can be compared
  // exactly.
  nlohmann::json j = Model{"small", "/m/ggml-small.bin", 42};
  EXPECT_EQ(j.dump(), R"({"name":"small","path":"/m/ggml-small.bin","size":42})");
  EXPECT_EQ(j.get<Model>(), (Model{"small", "/m/ggml-small.bin", 42}));
}

}  // namespace
}  // namespace quorlex::stt
