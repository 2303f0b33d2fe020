/*
 * Checks the voice model table, the on-disk install check and the helpers that map languages and
 * speaker names. Expected values are written out literally, so a change to the table must be
 * matched here. The models directory is process-wide state set through SetVoiceModelsDir, and a
 * model's Dir and Installed follow its current value.
 */
#include "internal/tts/voices.h"

#include <set>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "tests/support/temp_dir.h"

namespace quorlex::tts {
namespace {

TEST(VoiceModels, TableHoldsTheKokoroModel) {
  auto m = FindModel("kokoro-multi-lang-v1_1");
  ASSERT_TRUE(m);
  // Lookup needs the whole ID; a leading part of it finds nothing.
  EXPECT_FALSE(FindModel("kokoro").has_value());
  EXPECT_EQ(m->Size(), 387430323);
  ASSERT_EQ(m->Files.size(), 5u);
  EXPECT_EQ(m->Files[2].Name, "tokens.txt");
  EXPECT_EQ(m->Files[2].Size, 1111);
  ASSERT_EQ(m->Speakers.size(), 103u);
  EXPECT_EQ(m->Speakers[0], "af_maple");
  EXPECT_EQ(m->Speakers[2], "bf_vale");
  EXPECT_EQ(m->Speakers[3], "zf_001");
  EXPECT_EQ(m->Speakers[57], "zf_099");
  EXPECT_EQ(m->Speakers[58], "zm_009");
  EXPECT_EQ(m->Speakers[102], "zm_100");
  // The Chinese voices are numbered 001 to 100, each once.
  std::set<std::string> numbers;
  // Dropping the three-character prefix, zf_ or zm_, leaves the number. 100 entries giving 100
  // distinct values rules out duplicates, and zero padding makes the set's text order numeric.
  for (size_t i = 3; i < m->Speakers.size(); ++i) numbers.insert(m->Speakers[i].substr(3));
  EXPECT_EQ(numbers.size(), 100u);
  EXPECT_EQ(*numbers.begin(), "001");
  EXPECT_EQ(*numbers.rbegin(), "100");
}

TEST(VoiceModels, InstalledComparesExactSizes) {
  testing::TempDir tmp;
  Model m{.ID = "voice", .Files = {{"a.bin", 3, ""}, {"b.txt", 0, ""}}};
  SetVoiceModelsDir("");
  EXPECT_EQ(m.Dir(), "");
  EXPECT_EQ(m.Installed(), "");
  SetVoiceModelsDir(tmp.path());
  std::string dir = tmp.Join("voice");
  EXPECT_EQ(m.Dir(), dir);
  EXPECT_EQ(m.Installed(), "");  // nothing there
  ASSERT_TRUE(base::MkdirAll(dir));
  ASSERT_TRUE(base::WriteFile(dir + "/a.bin", "abcd"));
  ASSERT_TRUE(base::WriteFile(dir + "/b.txt", ""));
  EXPECT_EQ(m.Installed(), "");  // a.bin one byte too long
  ASSERT_TRUE(base::WriteFile(dir + "/a.bin", "abc"));
  EXPECT_EQ(m.Installed(), dir);
  // The file must go first, since a directory cannot be created over it.
  ASSERT_TRUE(base::Remove(dir + "/b.txt"));
  ASSERT_TRUE(base::MkdirAll(dir + "/b.txt"));
  EXPECT_EQ(m.Installed(), "");  // a folder is no file
  // Clears the shared directory so later tests don't see the temporary path.
  SetVoiceModelsDir("");
}

TEST(VoiceModels, DefaultSpeakerGroupsAndLanguages) {
  const Model& m = VoiceModels().front();
  struct Speaker {
    const char* lang;
    int want;
  };
  for (auto [lang, want] : {Speaker{"zh-TW", 3}, {"zh-CN", 3}, {"zh", 3}, {"en", 0}, {"", 0}, {"ja", 0}}) {
    EXPECT_EQ(DefaultSpeaker(lang, m), want) << lang;
  }
  EXPECT_EQ(DefaultSpeaker("zh-CN", Model{.Speakers = {"af_x"}}), 0);
  // The result is an index into Speakers: English skips zf_1 at 0 and picks af_x at 1.
  EXPECT_EQ(DefaultSpeaker("en", Model{.Speakers = {"zf_1", "af_x"}}), 1);

  struct Group {
    const char* name;
    const char* want;
  };
  // The group ends at the first underscore, so a_b_c gives a. With no underscore, or only a
  // leading one, the whole name comes back.
  for (auto [name, want] : {Group{"zm_045", "zm"}, {"af_maple", "af"}, {"voice", "voice"}, {"_x", "_x"}, {"a_b_c", "a"}}) {
    EXPECT_EQ(SpeakerGroup(name), want) << name;
  }

  struct Lang {
    const char* name;
    const char* want;
  };
  // Surrounding spaces are ignored but case counts, and an unknown name gives an empty string.
  for (auto [name, want] : {Lang{" English ", "en"}, {"english", ""}, {"简体中文", "zh-CN"}, {"繁體中文", "zh-TW"},
                            {"日本語", "ja"}, {"한국어", "ko"}, {"Français", "fr"}, {"हिन्दी", "hi"},
                            {"العربية", "ar"}, {"Klingon", ""}, {"", ""}}) {
    EXPECT_EQ(LangPrefix(name), want) << name;
  }
}

}  // namespace
}  // namespace quorlex::tts
