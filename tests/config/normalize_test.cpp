/*
 * Checks how normalize repairs a Config. Each row of the main table damages a fresh default record
 * with its edit function, runs normalize, and inspects the outcome with its check function. The
 * remaining tests cover what surrounds that step: decoding an empty object, clones that share no
 * data, lookups by ID, the length limit on context text, and the Soniox addresses derived from a
 * region.
 */
#include <functional>

#include <gtest/gtest.h>

#include "internal/config/codec.h"
#include "internal/config/config.h"

namespace quorlex::config {
namespace {

// Appends s whole each time, so multi-byte characters stay intact; n of 0 or less gives an empty
// string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One row of the table: edit runs before normalize and check after it, on a record that no other
// row touches.
struct Case {
  const char* name;
  std::function<void(Config&)> edit;
  std::function<void(const Config&)> check;
};

TEST(Normalize, Rules) {
  // Repairs differ by field. A font scale of 0 becomes 1, yet 0.5 is raised to 0.75 and 3 is
  // lowered to 2, while other fields drop a bad value and go back to a fixed one.
  const Case cases[] = {
      {"font scale 0 becomes 1", [](Config& c) { c.FontScale = 0; }, [](const Config& c) { EXPECT_EQ(c.FontScale, 1); }},
      {"font scale 0.5 becomes 0.75", [](Config& c) { c.FontScale = 0.5; },
       [](const Config& c) { EXPECT_EQ(c.FontScale, 0.75); }},
      {"font scale 3 becomes 2", [](Config& c) { c.FontScale = 3; }, [](const Config& c) { EXPECT_EQ(c.FontScale, 2); }},
      {"threads below 1", [](Config& c) { c.Local.Threads = 0; c.Cohere.Threads = -2; c.Translate.Local.Threads = 0; },
       [](const Config& c) {
         // Both 0 and -2 give 6; a bad count is replaced, not raised to 1.
         EXPECT_EQ(c.Local.Threads, 6);
         EXPECT_EQ(c.Cohere.Threads, 6);
         EXPECT_EQ(c.Translate.Local.Threads, 6);
       }},
      {"dubbing speed 5, max 1", [](Config& c) { c.Dubbing.Speed = 5; c.Dubbing.MaxSpeed = 1; },
       [](const Config& c) {
         // A speed of 5 is replaced by 1.3 instead of being lowered to a limit. In the next row
         // 2.5 is accepted as a speed, and the maximum of 2 is raised to meet it.
         EXPECT_EQ(c.Dubbing.Speed, 1.3);
         EXPECT_EQ(c.Dubbing.MaxSpeed, 1.8);
       }},
      {"dubbing speed 2.5, max 2", [](Config& c) { c.Dubbing.Speed = 2.5; c.Dubbing.MaxSpeed = 2; },
       [](const Config& c) { EXPECT_EQ(c.Dubbing.MaxSpeed, 2.5); }},
      {"dubbing volume", [](Config& c) { c.Dubbing.Volume = 0.4; }, [](const Config& c) { EXPECT_EQ(c.Dubbing.Volume, 1); }},
      {"subtitle lines 0", [](Config& c) { c.Subtitles.Lines = 0; }, [](const Config& c) { EXPECT_EQ(c.Subtitles.Lines, 2); }},
      {"subtitle lines 4", [](Config& c) { c.Subtitles.Lines = 4; }, [](const Config& c) { EXPECT_EQ(c.Subtitles.Lines, 2); }},
      {"subtitle opacity 1.5", [](Config& c) { c.Subtitles.Opacity = 1.5; },
       [](const Config& c) { EXPECT_EQ(c.Subtitles.Opacity, 0.6); }},
      {"subtitle content Both", [](Config& c) { c.Subtitles.Content = "Both"; },
       [](const Config& c) { EXPECT_EQ(c.Subtitles.Content, "both"); }},
      {"subtitle font size", [](Config& c) { c.Subtitles.FontSize = 49; },
       [](const Config& c) { EXPECT_EQ(c.Subtitles.FontSize, 22); }},
      {"region EU in capitals", [](Config& c) { c.Soniox.Region = "EU"; c.Soniox.Endpoint = "wss://elsewhere"; },
       [](const Config& c) {
         // Regions are matched with case, so "EU" is unknown and falls back to "us".
         EXPECT_EQ(c.Soniox.Region, "us");
         // The endpoint is derived from the region, so a hand-written address does not survive.
         EXPECT_EQ(c.Soniox.Endpoint, SonioxEndpoint("us"));
       }},
      {"region jp keeps its endpoint", [](Config& c) { c.Soniox.Region = "jp"; },
       [](const Config& c) { EXPECT_EQ(c.Soniox.Endpoint, SonioxEndpoint("jp")); }},
      {"soniox model trimmed, hints, delay",
       [](Config& c) {
         // White space is trimmed before the test for emptiness, so two spaces count as no model.
         c.Soniox.Model = "  ";
         c.Soniox.LanguageHints.clear();
         // 499 is replaced by 1500, not moved to a nearby bound.
         c.Soniox.MaxEndpointDelayMS = 499;
       },
       [](const Config& c) {
         EXPECT_EQ(c.Soniox.Model, "stt-rt-v6");
         EXPECT_EQ(c.Soniox.LanguageHints, std::vector<std::string>{"en"});
         EXPECT_EQ(c.Soniox.MaxEndpointDelayMS, 1500);
       }},
      {"empty strings take defaults",
       [](Config& c) {
         c.Recognition = "";
         c.DefaultSource = "";
         c.LanguagePair = "";
         c.UILanguage = "";
         c.Appearance.DarkTheme = "";
         c.Local.Language = "";
         c.Translate.TargetLanguage = "";
       },
       [](const Config& c) {
         EXPECT_EQ(c.Recognition, "local");
         EXPECT_EQ(c.DefaultSource, "system");
         EXPECT_EQ(c.LanguagePair, "自动 → 简体中文");
         EXPECT_EQ(c.UILanguage, "auto");
         EXPECT_EQ(c.Appearance.DarkTheme, "nord");
         EXPECT_EQ(c.Local.Language, "en");
         EXPECT_EQ(c.Translate.TargetLanguage, "简体中文");
       }},
      {"unknown recognition kept, unknown mode replaced",
       [](Config& c) { c.Recognition = "apple"; c.Translate.Mode = "cloud"; },
       [](const Config& c) {
         // Recognition is replaced when empty, but an unknown name is left alone; an unknown
         // translation mode is not.
         EXPECT_EQ(c.Recognition, "apple");
         EXPECT_EQ(c.Translate.Mode, "api");
       }},
      {"profile IDs and names",
       [](Config& c) {
         // The first profile lacks both ID and name. The ID has to be filled in first, because the
         // name is then copied from it.
         c.Translate.Profiles = {{"", "", "u1", "m1"}, {"x", "", "u2", "m2"}};
         c.Translate.ActiveID = "";
       },
       [](const Config& c) {
         ASSERT_EQ(c.Translate.Profiles.size(), 2u);
         EXPECT_EQ(c.Translate.Profiles[0].ID, "profile-1");
         EXPECT_EQ(c.Translate.Profiles[0].Name, "profile-1");
         EXPECT_EQ(c.Translate.Profiles[1].Name, "x");
         // An empty active ID selects the first profile, by the ID it has just been given.
         EXPECT_EQ(c.Translate.ActiveID, "profile-1");
       }},
      {"active profile-1 stays",
       [](Config& c) {
         c.Translate.Profiles = {{"", "", "", ""}, {"x", "", "", ""}};
         // This ID does not exist until the first profile's empty one is filled in, so the active
         // ID must be checked after that step.
         c.Translate.ActiveID = "profile-1";
       },
       [](const Config& c) { EXPECT_EQ(c.Translate.ActiveID, "profile-1"); }},
      {"automatic IDs never repeat an existing one",
       [](Config& c) {
         // IDs already in use are gathered from the whole list, later entries included. The first
         // entry cannot take profile-1 and gets profile-2; the third finds 1, 2 and 3 in use and
         // gets profile-4.
         c.Translate.Profiles = {{"", "A", "", ""}, {"profile-1", "B", "", ""}, {"", "C", "", ""}, {"profile-3", "D", "", ""}};
       },
       [](const Config& c) {
         const auto& p = c.Translate.Profiles;
         EXPECT_EQ(p[0].ID, "profile-2");
         EXPECT_EQ(p[2].ID, "profile-4");
         EXPECT_EQ(p[3].ID, "profile-3");
       }},
      {"automatic context IDs never repeat an existing one",
       [](Config& c) {
         // The same rule for contexts: the second entry would be context-2, but the third already
         // has that ID, so it becomes context-3.
         c.Translate.Contexts = {{"general", "", ""}, {"", "Talk", "a"}, {"context-2", "Lab", "b"}};
       },
       [](const Config& c) {
         const auto& p = c.Translate.Contexts;
         // Still three entries, as no second "general" is added when one is present.
         ASSERT_EQ(p.size(), 3u);
         EXPECT_EQ(p[1].ID, "context-3");
         EXPECT_EQ(p[2].ID, "context-2");
       }},
      {"default named OpenAI 兼容",
       [](Config& c) { c.Translate.Profiles = {{"default", "OpenAI 兼容", "", ""}, {"other", "OpenAI 兼容", "", ""}}; },
       [](const Config& c) {
         // The rename is tied to the ID "default"; another profile with the same name keeps it.
         EXPECT_EQ(c.Translate.Profiles[0].Name, "OpenAI");
         EXPECT_EQ(c.Translate.Profiles[1].Name, "OpenAI 兼容");
       }},
      {"no profiles", [](Config& c) { c.Translate.Profiles.clear(); c.Translate.ActiveID = "gone"; },
       [](const Config& c) {
         // An empty list is refilled from the defaults, and the active ID is then moved to a
         // profile that exists.
         EXPECT_EQ(c.Translate.Profiles, Default().Translate.Profiles);
         EXPECT_EQ(c.Translate.ActiveID, "default");
       }},
      {"chat profile naming a deleted profile",
       [](Config& c) { c.Chat.ProfileID = "deleted"; },
       [](const Config& c) {
         // The dangling ID is cleared and not pointed elsewhere; ChatProfile resolves an empty ID
         // to a profile, here the default one.
         EXPECT_EQ(c.Chat.ProfileID, "");
         ASSERT_TRUE(c.ChatProfile());
         EXPECT_EQ(c.ChatProfile()->ID, "default");
       }},
      {"only a blank trading preset",
       [](Config& c) {
         // Name and text are both blank once trimmed, so the preset is dropped. That leaves no
         // presets, "general" is put in, and the active ID has to follow. With a name, as in the
         // next row, the preset stays.
         c.Translate.Contexts = {{"trading", " ", "\t"}};
         c.Translate.ActiveContextID = "trading";
       },
       [](const Config& c) {
         EXPECT_EQ(c.Translate.Contexts, (std::vector<ContextPreset>{{"general", "", ""}}));
         EXPECT_EQ(c.Translate.ActiveContextID, "general");
       }},
      {"a named trading preset is kept behind general",
       [](Config& c) { c.Translate.Contexts = {{"trading", "Trading", ""}}; },
       [](const Config& c) {
         EXPECT_EQ(c.Translate.Contexts,
                   (std::vector<ContextPreset>{{"general", "", ""}, {"trading", "Trading", ""}}));
       }},
      {"general keeps its place and loses its text",
       [](Config& c) { c.Translate.Contexts = {{"lab", "Lab", "x"}, {"general", "G", "text"}}; },
       [](const Config& c) {
         // An existing "general" is not moved to the front, but its name and text are emptied.
         EXPECT_EQ(c.Translate.Contexts, (std::vector<ContextPreset>{{"lab", "Lab", "x"}, {"general", "", ""}}));
       }},
      {"preset text cut to 200, blank name takes the ID",
       [](Config& c) { c.Translate.Contexts = {{"long", "   ", "  " + repeat("字", 300) + "  "}}; },
       [](const Config& c) {
         // Index 1, because the missing "general" is inserted in front.
         const auto& p = c.Translate.Contexts[1];
         EXPECT_EQ(p.Name, "long");
         // The limit counts characters: 200 of them here are 600 bytes. The outer spaces are
         // trimmed before the cut and take up none of the 200.
         EXPECT_EQ(p.Text, repeat("字", 200));
       }},
      {"active context naming a dropped preset",
       [](Config& c) {
         c.Translate.Contexts = {{"general", "", ""}, {"trading", "", ""}};
         // The ID is present in the list before normalize runs, so the active ID must be checked
         // after blank presets are dropped.
         c.Translate.ActiveContextID = "trading";
       },
       [](const Config& c) { EXPECT_EQ(c.Translate.ActiveContextID, "general"); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new default record per row keeps one row's damage out of the next.
    Config c = Default();
    tc.edit(c);
    normalize(c);
    tc.check(c);
  }
}

TEST(Normalize, EmptyObjectEqualsDefaults) {
  Config c = Default();
  // Decoding writes over the record passed in, so keys absent from the text keep the values
  // already there.
  ASSERT_TRUE(decodeConfig("{}", c));
  normalize(c);
  // Also shows that the defaults satisfy the rules of normalize, since running it changes nothing.
  EXPECT_EQ(c, Default());
}

TEST(Normalize, DefaultsAreFreshAndClonesShareNothing) {
  Config a = Default();
  Config b = clone(a);
  // The edits go to the copy's nested list elements, which a copy sharing its lists would pass on
  // to a.
  b.Translate.Profiles[0].Name = "changed";
  b.Soniox.LanguageHints.push_back("de");
  EXPECT_EQ(a.Translate.Profiles[0].Name, "OpenAI");
  EXPECT_EQ(a.Soniox.LanguageHints.size(), 1u);
  // Default is called again after the edits, so a shared object handed out by it would show up
  // here.
  EXPECT_EQ(Default(), a);
}

TEST(Normalize, LookupsTakeTheFirstMatch) {
  Config c = Default();
  // Duplicate IDs are built directly and normalize is not run, so the lookup itself has to choose.
  c.Translate.Profiles = {{"a", "first", "", ""}, {"a", "second", "", ""}};
  EXPECT_EQ(c.Profile("a")->Name, "first");
  // IDs are matched with case.
  EXPECT_FALSE(c.Profile("A"));
  c.Chat.ProfileID = "missing";
  EXPECT_FALSE(c.ChatProfile());  // no fall-back before normalisation
  EXPECT_FALSE(c.ContextPreset("nope"));
  EXPECT_EQ(c.ActiveContext()->ID, "general");
}

TEST(ContextText, NormalizeAndClamp) {
  // Line breaks and tabs count as white space: each run becomes one space, and the ends are
  // trimmed.
  EXPECT_EQ(NormalizeContext("  Physics\n\tlecture  on\r\n optics "), "Physics lecture on optics");
  EXPECT_EQ(NormalizeContext(repeat("a", 250)), repeat("a", 200));
  // Cut after collapsing, so the 200th character may be a space.
  EXPECT_EQ(NormalizeContext(repeat("漢 ", 150)), repeat("漢 ", 100));
  // Unlike NormalizeContext, this one only cuts and leaves the white space alone. The first part
  // has 3 characters, so 197 of the b's fit within 200.
  EXPECT_EQ(ClampContextInput(" a\n" + repeat("b", 300)), " a\n" + repeat("b", 197));
}

TEST(Soniox, EndpointsByRegion) {
  EXPECT_EQ(SonioxEndpoint("us"), "wss://stt-rt.soniox.com/transcribe-websocket");
  EXPECT_EQ(SonioxEndpoint("eu"), "wss://stt-rt.eu.soniox.com/transcribe-websocket");
  // An unknown region gets the "us" address, the one whose host name carries no region.
  EXPECT_EQ(SonioxEndpoint("xx"), SonioxEndpoint("us"));
  EXPECT_EQ(SonioxAPIBase("jp"), "https://api.jp.soniox.com/v1");
  EXPECT_EQ(SonioxAPIBase("in"), "https://api.in.soniox.com/v1");
}

}  // namespace
}  // namespace quorlex::config
