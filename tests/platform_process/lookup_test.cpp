#include "internal/platform/process/lookup.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "tests/support/temp_dir.h"

namespace quorlex::platform::process {
namespace {

void Plant(const std::string& path, mode_t mode = 0755) {
  ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
  ASSERT_TRUE(base::WriteFile(path, "#!/bin/sh\n", mode));
}

// Runs a body with the working folder changed, and restores it.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) : old_(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(dir.c_str()), 0); }
  ~InFolder() {
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
  }

 private:
  char* old_;
};

TEST(Lookup, BundledPlacesInOrderRelativeToTheProgramFolder) {
  testing::TempDir root;
  std::string bin = root.Join("app/bin");
  ASSERT_TRUE(base::MkdirAll(bin));
  ProgramSearch s{.Name = "srv", .Places = ServerPlaces(), .ProgramDir = bin, .SearchPath = ""};
  // Each step plants one more place, earlier in the order; the earliest wins.
  const char* later_to_earlier[] = {
      "resources",   "resources/windows", "resources/windows-amd64", "resources/linux", "resources/linux-amd64",
      "../Resources", "windows",          "windows-amd64",           "linux",           "linux-amd64",
      "",
  };
  EXPECT_EQ(ChooseProgram(s), "");
  for (const char* place : later_to_earlier) {
    std::string expected = base::JoinPath(base::JoinPath(bin, place), "srv");
    Plant(expected);
    EXPECT_EQ(ChooseProgram(s), expected) << place;
  }
}

TEST(Lookup, TheWorkingFolderIsNeverSearched) {
  testing::TempDir work, bin;
  Plant(work.Join("resources/srv"));
  Plant(work.Join("resources/linux-amd64/srv"));
  Plant(work.Join("srv"));
  InFolder in(work.path());
  ProgramSearch s{.Name = "srv", .Places = ServerPlaces(), .ProgramDir = bin.path(), .SearchPath = ".::resources"};
  EXPECT_EQ(ChooseProgram(s), "");
  EXPECT_FALSE(FileExists("resources/srv"));
  EXPECT_FALSE(FileExists("srv"));
}

TEST(Lookup, SearchPathTakesAbsoluteExecutableEntries) {
  testing::TempDir a, b, c, bin;
  Plant(a.Join("srv"), 0644);  // not executable
  ASSERT_TRUE(base::MkdirAll(b.Join("srv")));  // a folder
  Plant(c.Join("srv"));
  std::string list = "relative:" + a.path() + ":" + b.path() + "::" + c.path();
  EXPECT_EQ(LookPath("srv", list), c.Join("srv"));
  ProgramSearch s{.Name = "srv", .Places = ServerPlaces(), .ProgramDir = bin.path(), .SearchPath = list};
  EXPECT_EQ(ChooseProgram(s), c.Join("srv"));
  s.UseSearchPath = false;
  EXPECT_EQ(ChooseProgram(s), "");
  EXPECT_EQ(LookPath("sub/srv", list), "");
}

TEST(Lookup, AConfiguredPathIsTheOnlyCandidate) {
  testing::TempDir bin;
  Plant(bin.Join("srv"));
  ProgramSearch s{.Configured = "/nowhere/srv", .Name = "srv", .Places = ServerPlaces(), .ProgramDir = bin.path()};
  EXPECT_EQ(ChooseProgram(s), "/nowhere/srv");
  EXPECT_FALSE(FileExists(ChooseProgram(s)));
  s.Configured = "srv";  // relative: would name the working folder's file
  EXPECT_FALSE(FileExists(ChooseProgram(s)));
  s.Configured = bin.Join("srv");
  EXPECT_TRUE(FileExists(ChooseProgram(s)));
  EXPECT_FALSE(FileExists(bin.path())) << "a folder is no program";
}

}  // namespace
}  // namespace quorlex::platform::process
