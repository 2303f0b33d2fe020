/*
 * Runs the file helpers against a real file system, giving each fixture test its own new folder
 * under /tmp that is removed afterwards. Results are read back through the same helpers, and the
 * atomic-write tests also list the folder, because a leftover temporary file would show up there.
 * The path checks at the end work on strings alone and need no folder.
 */
#include "internal/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorlex::base {
namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/quorlex-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { (void)RemoveAll(dir_); }
  std::string dir_;
};

TEST_F(Files, AtomicWriteReplacesWithModeAndLeavesNoTemp) {
  std::string path = JoinPath(dir_, "config.json");
  ASSERT_TRUE(WriteFile(path, "old"));
  ASSERT_TRUE(WriteFileAtomic(path, "new", 0600, ".config-*.json"));
  EXPECT_EQ(*ReadFile(path), "new");
  // Compared with the bare permission bits, so mode must come without the file-type bits.
  EXPECT_EQ(Stat(path)->mode, 0600u);
  EXPECT_EQ(*ListDir(dir_), std::vector<std::string>{"config.json"});
}

TEST_F(Files, FailedAtomicWriteLeavesTargetAndNoTemp) {
  // Root may write anywhere, so make the rename fail: the target is a folder.
  std::string path = JoinPath(dir_, "config.json");
  ASSERT_TRUE(MkdirAll(path));
  auto r = WriteFileAtomic(path, "data", 0600, ".config-*.json");
  ASSERT_FALSE(r);
  // The temporary file can be created here, so the error has to name the later step that failed.
  EXPECT_NE(r.error().message().find("rename"), std::string::npos);
  EXPECT_EQ(*ListDir(dir_), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(IsDir(path));

  // A parent that is a plain file fails at creating the temporary file.
  std::string file = JoinPath(dir_, "plain");
  ASSERT_TRUE(WriteFile(file, ""));
  EXPECT_FALSE(WriteFileAtomic(JoinPath(file, "x.json"), "d", 0600, ".x-*.json"));
}

TEST_F(Files, ExclusiveCreateRefusesExisting) {
  std::string path = JoinPath(dir_, "a.md");
  auto f = CreateExclusive(path);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write("one\n"));
  ASSERT_TRUE(f->Sync());
  auto again = CreateExclusive(path);
  ASSERT_FALSE(again);
  // The first handle is still open; what counts is that the path exists.
  EXPECT_TRUE(Is(again.error(), kExist));
  ASSERT_TRUE(f->Close());
  auto closed = f->Write("x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "file already closed");
  auto app = OpenAppend(path);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->Write("two\n"));
  EXPECT_EQ(*ReadFile(path), "one\ntwo\n");
}

TEST_F(Files, DescriptorsAreCloseOnExec) {
  auto f = CreateExclusive(JoinPath(dir_, "c"));
  ASSERT_TRUE(f);
  EXPECT_TRUE(fcntl(f->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(Files, MkdirAllAndErrors) {
  std::string deep = JoinPath(dir_, "a/b/c");
  ASSERT_TRUE(MkdirAll(deep));
  EXPECT_TRUE(IsDir(deep));
  // A tree that is already there counts as success.
  EXPECT_TRUE(MkdirAll(deep));
  auto missing = ReadFile(JoinPath(dir_, "nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), kNotExist));
  EXPECT_EQ(missing.error().message(), "open " + JoinPath(dir_, "nope") + ": no such file or directory");
}

TEST(Paths, JoinDirBase) {
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  EXPECT_EQ(Dir("/a/b/c.md"), "/a/b");
  EXPECT_EQ(Dir("c.md"), ".");
  EXPECT_EQ(BaseName("/a/b/c.md"), "c.md");
  // Only the last dot of the last path element counts: "c.tar.gz" gives ".gz", and the dot in
  // "a.b" is ignored.
  EXPECT_EQ(Extension("/a/b/c.tar.gz"), ".gz");
  EXPECT_EQ(Extension("/a.b/c"), "");
}

}  // namespace
}  // namespace quorlex::base
