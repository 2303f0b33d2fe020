/*
 * Tests the store that keeps a Config in config.json: loading, creating the file on first use, and
 * updating it. Each test has its own temporary folder and compares what the store reports with the
 * bytes on disk, since a failed step must change neither. Updates pass through an edit function,
 * then normalisation, then the save, and the last test checks the number format that the saved
 * text uses.
 */
#include "internal/config/store.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/config/codec.h"
#include "tests/support/temp_dir.h"

namespace quorlex::config {
namespace {

using quorlex::testing::TempDir;

// Gives each test a fresh folder and a fixed HOME. HOME belongs to the whole process, so the
// earlier value is kept and put back.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_home_ = base::LookupEnv("HOME");
    // The final 1 overwrites a HOME that is already set.
    setenv("HOME", "/home/tester", 1);
  }
  void TearDown() override {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
  }
  std::string configPath() const { return dir_.Join("config.json"); }
  void writeConfig(std::string_view text) { ASSERT_TRUE(base::WriteFile(configPath(), text)); }
  std::string readConfig() const { return base::ReadFile(configPath()).value_or("<missing>"); }
  // Backdates the file so a rewrite shows in its modification time.
  void backdate() {
    // st_mtime has whole seconds, so a rewrite just after the first save could go unnoticed; a
    // time far in the past makes it visible.
    struct utimbuf t{1000000000, 1000000000};
    ASSERT_EQ(utime(configPath().c_str(), &t), 0);
  }
  int64_t mtime() const {
    struct stat st;
    stat(configPath().c_str(), &st);
    return st.st_mtime;
  }

  TempDir dir_;
  std::optional<std::string> old_home_;
};

TEST_F(StoreTest, FirstLoadWritesTheDefaultsFileOnce) {
  auto store = Load(dir_.path());
  ASSERT_TRUE(store) << store.error().message();
  auto golden = base::ReadFile(std::string(QUORLEX_SOURCE_DIR) + "/tests/config/testdata/default_config.json");
  ASSERT_TRUE(golden);
  // Compared byte for byte, so a changed default, key order or indent means updating the stored
  // file as well.
  EXPECT_EQ(readConfig(), *golden);
  EXPECT_EQ(base::Stat(configPath())->mode, 0600u);
  EXPECT_EQ((*store)->Get(), Default());

  backdate();
  auto again = Load(dir_.path());
  ASSERT_TRUE(again);
  // The old time is still there, so the second load read the file without writing it.
  EXPECT_EQ(mtime(), 1000000000);
  EXPECT_EQ((*again)->Get(), Default());
}

TEST_F(StoreTest, CreatesMissingDirectories) {
  std::string nested = dir_.Join("a/b/Quorlex");
  ASSERT_TRUE(Load(nested));
  EXPECT_TRUE(base::IsRegularFile(base::JoinPath(nested, "config.json")));
}

TEST_F(StoreTest, DirectoryThatCannotBeCreated) {
  ASSERT_TRUE(base::WriteFile(dir_.Join("plain"), ""));
  auto store = Load(dir_.Join("plain/sub"));
  ASSERT_FALSE(store);
  // The error names "plain", the element that blocks the path, and not the requested "plain/sub".
  EXPECT_EQ(store.error().message(),
            "create config directory: mkdir " + dir_.Join("plain") + ": not a directory");
}

TEST_F(StoreTest, PartialFileKeepsEveryOtherDefault) {
  // Only one key inside a nested object is given, so its neighbours in "translate" must keep their
  // defaults too, not just the other top-level keys.
  writeConfig(R"({"translate": {"skip": true}})");
  auto store = Load(dir_.path());
  ASSERT_TRUE(store) << store.error().message();
  Config want = Default();
  want.Translate.Skip = true;
  EXPECT_EQ((*store)->Get(), want);
}

TEST_F(StoreTest, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
  // Unknown keys sit at both the top level and inside a known object, with a list and an object as
  // their values.
  writeConfig(R"({"FontScale": 1.5, "DUBBING": {"Volume": 2}, "futureKey": [1, 2], "soniox": {"extra": {}}})");
  auto store = Load(dir_.path());
  ASSERT_TRUE(store) << store.error().message();
  Config c = (*store)->Get();
  EXPECT_EQ(c.FontScale, 1.5);
  EXPECT_EQ(c.Dubbing.Volume, 2);
  // The edit does nothing; it is there to make the store save. The text is built from the Config,
  // which has no place for unknown keys, so they vanish.
  ASSERT_TRUE((*store)->Update([](Config&) -> base::Result<void> { return {}; }));
  EXPECT_EQ(readConfig().find("futureKey"), std::string::npos);
  EXPECT_EQ(readConfig().find("extra"), std::string::npos);
}

TEST_F(StoreTest, EmptyFileLoadsDefaultsAndIsNotRewritten) {
  writeConfig("");
  auto store = Load(dir_.path());
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->Get(), Default());
  // The file stays at zero bytes; loading creates a missing file but leaves an empty one alone.
  EXPECT_EQ(readConfig(), "");
}

TEST_F(StoreTest, BadFilesFailAndStayByteForByte) {
  struct Case {
    const char* name;
    const char* text;
    const char* error_part;
  };
  // Type errors name the field by its dotted path. A thread count of 2.5 fails because the field
  // takes whole numbers, and it is not rounded.
  const Case cases[] = {
      {"syntax", R"({"recognition": "local",)", "parse error"},
      {"type mismatch", R"({"fontScale": "big"})", "cannot unmarshal string into field fontScale of type float64"},
      {"nested mismatch", R"({"local": {"threads": 2.5}})", "into field local.threads of type int64"},
      {"list mismatch", R"({"translate": {"profiles": {"id": "x"}}})", "into field translate.profiles of type array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig(c.text);
    auto store = Load(dir_.path());
    ASSERT_FALSE(store);
    const std::string& msg = store.error().message();
    // rfind with position 0 looks at the start alone, so this is a prefix test.
    EXPECT_EQ(msg.rfind("parse " + configPath() + ": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.error_part), std::string::npos) << msg;
    // A file that cannot be parsed must not be replaced by the defaults, or the user's settings
    // would be lost.
    EXPECT_EQ(readConfig(), c.text);
  }
}

TEST_F(StoreTest, UpdateNormalisesAndSaves) {
  auto store = *Load(dir_.path());
  ASSERT_TRUE(store->Update([](Config& c) -> base::Result<void> {
    // 9 becomes 2 inside Update, so both Get and the file show the repaired value.
    c.Subtitles.Lines = 9;
    c.LanguagePair = "English → <日本語> & more";
    return {};
  }));
  EXPECT_EQ(store->Get().Subtitles.Lines, 2);
  std::string text = readConfig();
  EXPECT_NE(text.find("\"lines\": 2"), std::string::npos);
  // The writer escapes <, > and & but keeps other characters as plain UTF-8; reading turns the
  // escapes back.
  EXPECT_NE(text.find(R"("English → \u003c日本語\u003e \u0026 more")"), std::string::npos);
  auto back = *Load(dir_.path());
  EXPECT_EQ(back->Get().LanguagePair, "English → <日本語> & more");
}

TEST_F(StoreTest, FailedEditChangesNothing) {
  auto store = *Load(dir_.path());
  std::string before = readConfig();
  auto r = store->Update([](Config& c) -> base::Result<void> {
    // The field is changed before the failure is returned, so the edit must work on a copy that is
    // thrown away.
    c.PinMain = true;
    return base::Fail("no thanks");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no thanks");
  EXPECT_FALSE(store->Get().PinMain);
  EXPECT_EQ(readConfig(), before);
}

TEST_F(StoreTest, FailedSaveKeepsPreviousRecordAndLeavesNoTemporaryFile) {
  auto store = *Load(dir_.path());
  // Root writes anywhere, so break the rename instead: the target is now a folder.
  ASSERT_TRUE(base::Remove(configPath()));
  ASSERT_TRUE(base::MkdirAll(configPath()));
  auto r = store->Update([](Config& c) -> base::Result<void> {
    c.ShowFloater = false;
    return {};
  });
  ASSERT_FALSE(r);
  // The record in memory may be replaced only after the save has succeeded, otherwise it would
  // differ from the disk.
  EXPECT_TRUE(store->Get().ShowFloater);
  EXPECT_EQ(*base::ListDir(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(StoreTest, ConcurrentUpdatesApplyOneAfterTheOther) {
  auto store = *Load(dir_.path());
  std::vector<std::thread> threads;
  // 8 threads with 5 updates each make 40. Reading, editing and storing must form one locked step,
  // as two threads starting from the same value would lose an increment.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(store->Update([](Config& c) -> base::Result<void> {
          c.Dubbing.Speaker += 1;
          return {};
        }));
      }
    });
  }
  // The threads hold store by reference, so they must end before it is read and goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->Get().Dubbing.Speaker, 40);
  auto back = *Load(dir_.path());
  // Saves must keep the same order as the edits, or an older record could be the last one written.
  EXPECT_EQ(back->Get().Dubbing.Speaker, 40);
}

TEST(Codec, NumbersAsTheClassicWriterPrintsThem) {
  Config c = Default();
  c.FontScale = 1.25;
  c.Soniox.EndpointSensitivity = 1e-7;
  c.Soniox.EndpointLatencyAdjustment = -3;
  std::string text = encodeConfig(c);
  EXPECT_NE(text.find("\"fontScale\": 1.25,"), std::string::npos);
  // The exponent has no padding zero, unlike the 1e-07 that printf gives.
  EXPECT_NE(text.find("\"endpointSensitivity\": 1e-7,"), std::string::npos);
  // A whole number is written without a fraction; the line break in place of a comma marks the
  // last key of its object.
  EXPECT_NE(text.find("\"endpointLatencyAdjustment\": -3\n"), std::string::npos);
  Config back = Default();
  ASSERT_TRUE(decodeConfig(text, back));
  EXPECT_EQ(back, c);
}

}  // namespace
}  // namespace quorlex::config
