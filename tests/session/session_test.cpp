#include "internal/session/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/files.h"
#include "tests/support/temp_dir.h"

namespace quorlex::session {
namespace {

// Text that does not parse fails the test but still yields a default time, so the caller can carry
// on.
base::WallTime local(const char* text) {
  auto t = base::ParseLocal("%Y-%m-%d %H:%M:%S", text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(base::WallTime{});
}

// The placeholder makes a comparison fail with a visible text when the file cannot be read.
std::string read(const std::string& path) { return base::ReadFile(path).value_or("<unreadable>"); }

std::string fixture(const char* name) { return read(std::string(QUORLEX_SOURCE_DIR) + "/tests/session/testdata/" + name); }

// The defaults give a file named 2025-03-01-0930.md, which several tests below count on.
std::shared_ptr<Session> create(const Store& store, const char* start = "2025-03-01 09:30:00",
                                const config::Source& source = "both", std::string_view language = "English → 简体中文",
                                std::string_view background = "") {
  auto s = store.CreateWithBackground(local(start), source, language, background);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s.value_or(nullptr);
}

std::shared_ptr<Session> open(const std::string& path) {
  // Open takes a full path, so the store's own folder need not exist.
  auto s = NewStore("/nonexistent").Open(path);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s.value_or(nullptr);
}

Record rec(int64_t id, const char* at, const char* original, const char* translation, std::string_view status,
           const char* error = "") {
  return {id, local(at), original, translation, std::string(status), error};
}

// The message is evaluated only when the check fails, and then Err holds a value.
void expectWritten(const Committed& c) { EXPECT_FALSE(c.Err.has_value()) << c.Err->message(); }

struct LabelSet {
  const char* name;
  const Labels* labels;
  const char* golden;
  const char* continued;  // the section a reopened file gets
};
const LabelSet kLabelSets[] = {
    {"english", &EnglishLabels, "english.md", "## 10:05:00\n**Original:** One more thing.\n\n**Translation:** 还有一件事。\n\n"},
    {"chinese", &ChineseLabels, "chinese.md", "## 10:05:00\n**原文：** One more thing.\n\n**译文：** 还有一件事。\n\n"},
};

// The session's life is run through once per label set: add, complete, fail, retry, close, reopen
// and continue. The whole file is compared at each stage, so a changed blank line or label shows
// up.
TEST(Session, GoldenFiles) {
  for (const auto& set : kLabelSets) {
    testing::TempDir dir;
    // The folder "records" does not exist yet; creating the session has to make it.
    Store store = NewStore(dir.Join("records"));
    store.WithLabels(*set.labels);
    // The background has line breaks and runs of blanks, which must come out as single spaces:
    // "Optics lecture: lenses and mirrors".
    auto s = create(store, "2025-03-01 09:30:00", "both", "English → 简体中文", "  Optics lecture:\n\tlenses   and mirrors  ");
    ASSERT_TRUE(s) << set.name;
    EXPECT_EQ(s->Path(), dir.Join("records/2025-03-01-0930.md"));

    EXPECT_EQ(s->AddOriginal("Good morning, everyone.", local("2025-03-01 09:31:05")).ID, 1);
    EXPECT_EQ(s->AddOriginal("Today we talk about light.", local("2025-03-01 09:31:12")).ID, 2);
    EXPECT_EQ(s->AddOriginal("Any questions?", local("2025-03-01 09:32:40")).ID, 3);
    // The part of the golden file before the first "## " is the header, so this compares the file
    // with a header that has no sections.
    EXPECT_EQ(read(s->Path()), fixture(set.golden).substr(0, fixture(set.golden).find("## ")))
        << set.name << ": adding writes nothing";

    expectWritten(s->Complete(1, "  早上好，各位。\n", std::nullopt));
    // With an error given, the translation text is dropped, and the record keeps the error's
    // message instead.
    const Committed failed = s->Complete(2, "ignored", base::Error("HTTP 500: upstream busy"));
    expectWritten(failed);
    EXPECT_EQ(failed.Record, rec(2, "2025-03-01 09:31:12", "Today we talk about light.", "", StatusFailed, "HTTP 500: upstream busy"));
    // An empty translation without an error still counts as done, as the records read back below
    // show.
    expectWritten(s->Complete(3, "", std::nullopt));
    // The record keeps its id 2 and its time in memory, while the file gets a further section
    // after the third.
    const Committed retried = s->RetrySection(2, " 今天我们讲光。 ");
    expectWritten(retried);
    EXPECT_EQ(retried.Record, rec(2, "2025-03-01 09:31:12", "Today we talk about light.", "今天我们讲光。", StatusDone));
    ASSERT_TRUE(s->Close().has_value());
    EXPECT_EQ(read(s->Path()), fixture(set.golden)) << set.name;

    // Reopened: the records come back, numbering and labels continue, no second header.
    EXPECT_EQ(ReadBackground(s->Path()), "Optics lecture: lenses and mirrors");
    // The session is rebuilt from the file alone, so the failed section stays record 2 and its
    // retry becomes record 4, with the time of the original sentence.
    auto again = open(s->Path());
    ASSERT_TRUE(again) << set.name;
    const std::vector<Record> want = {
        rec(1, "2025-03-01 09:31:05", "Good morning, everyone.", "早上好，各位。", StatusDone),
        rec(2, "2025-03-01 09:31:12", "Today we talk about light.", "", StatusFailed, "HTTP 500: upstream busy"),
        rec(3, "2025-03-01 09:32:40", "Any questions?", "", StatusDone),
        rec(4, "2025-03-01 09:31:12", "Today we talk about light.", "今天我们讲光。", StatusDone),
    };
    EXPECT_EQ(again->Snapshot(), want) << set.name;
    // Numbering goes on from the four sections found in the file.
    EXPECT_EQ(again->AddOriginal("One more thing.", local("2025-03-01 10:05:00")).ID, 5);
    expectWritten(again->Complete(5, "还有一件事。", std::nullopt));
    ASSERT_TRUE(again->Close().has_value());
    // The old text must be untouched, with the new section following directly and no second header
    // in between.
    EXPECT_EQ(read(s->Path()), fixture(set.golden) + set.continued) << set.name;
  }
}

TEST(Session, HeaderVariants) {
  struct Case {
    const char* name;
    const Labels* labels;
    config::Source source;
    std::string background;
    std::string want;
  };
  // Collapsing the line breaks gives 150 + 1 + 150 = 301 characters. The cut at 200 keeps the 150
  // a's, the space and 49 b's.
  const std::string longBackground = std::string(150, 'a') + "\n\n" + std::string(150, 'b');
  const Case cases[] = {
      {"no background line", &EnglishLabels, "mic", "",
       "# Quorlex · 2025-03-01 09:30\n\n- Source: Microphone\n- Language: en → zh\n\n"},
      {"blank background", &ChineseLabels, "system", " \n\t ",
       "# Quorlex · 2025-03-01 09:30\n\n- 音源：系统声\n- 语言：en → zh\n\n"},
      {"unknown source written unchanged", &EnglishLabels, "loopback", "",
       "# Quorlex · 2025-03-01 09:30\n\n- Source: loopback\n- Language: en → zh\n\n"},
      {"long background collapsed and cut", &ChineseLabels, "mic", longBackground,
       "# Quorlex · 2025-03-01 09:30\n\n- 音源：麦克风\n- 语言：en → zh\n- 场景背景：" + std::string(150, 'a') + " " +
           std::string(49, 'b') + "\n\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    Store store = NewStore(dir.path());
    store.WithLabels(*c.labels);
    // The seconds are dropped, not rounded: 09:30:59 still gives 09:30 in the title.
    auto s = create(store, "2025-03-01 09:30:59", c.source, "en → zh", c.background);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(read(s->Path()), c.want) << c.name;
  }

  // An unknown source reads back as the system audio; the background as written.
  testing::TempDir dir;
  auto s = create(NewStore(dir.path()), "2025-03-01 09:30:00", "loopback", "en → zh", longBackground);
  EXPECT_EQ(ReadBackground(s->Path()), std::string(150, 'a') + " " + std::string(49, 'b'));
}

TEST(Session, EmptyBackgroundLabelFallsBack) {
  testing::TempDir dir;
  Labels labels = EnglishLabels;
  // Only the label text falls back to the Chinese one; the colon and space after it stay in the
  // English style.
  labels.Background = "";
  Store store = NewStore(dir.path());
  // WithLabels changes the store and also returns it, so the call can be chained here or stand
  // alone as in the tests above.
  auto s = create(store.WithLabels(labels), "2025-03-01 09:30:00", "mic", "en", "Chemistry");
  EXPECT_EQ(read(s->Path()), "# Quorlex · 2025-03-01 09:30\n\n- Source: Microphone\n- Language: en\n- 场景背景: Chemistry\n\n");
}

TEST(Session, TakenNamesGetANumber) {
  testing::TempDir dir;
  const Store store = NewStore(dir.path());
  std::vector<std::string> names;
  // The first three fall into the same minute and want the same name, so they get no number, then
  // -2, then -3. The fourth is in the next minute and starts afresh.
  for (const char* start : {"2025-03-01 09:30:00", "2025-03-01 09:30:40", "2025-03-01 09:30:59", "2025-03-01 09:31:00"}) {
    auto s = create(store, start);
    ASSERT_TRUE(s);
    names.push_back(base::BaseName(s->Path()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"2025-03-01-0930.md", "2025-03-01-0930-2.md", "2025-03-01-0930-3.md",
                                              "2025-03-01-0931.md"}));
  // A folder under the name is taken too.
  ASSERT_TRUE(base::MkdirAll(dir.Join("2025-03-01-0932.md")).has_value());
  EXPECT_EQ(base::BaseName(create(store, "2025-03-01 09:32:00")->Path()), "2025-03-01-0932-2.md");
}

TEST(Session, FreeNameSearchIsBounded) {
  testing::TempDir dir;
  ASSERT_TRUE(base::WriteFile(dir.Join("2025-03-01-0930.md"), "").has_value());
  // The plain name and the numbers 2 to 10000 make exactly 10000 candidates, all of them taken.
  for (int n = 2; n <= 10000; n++) {
    ASSERT_TRUE(base::WriteFile(dir.Join("2025-03-01-0930-" + std::to_string(n) + ".md"), "").has_value());
  }
  // Calls the store directly, since the create helper would report the expected error as a
  // failure.
  auto s = NewStore(dir.path()).CreateWithBackground(local("2025-03-01 09:30:00"), "mic", "en", "");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "create transcript: no free name for 2025-03-01-0930.md after 10000 candidates");
  EXPECT_NE(s.error().cause(), nullptr);

  // The last candidate is still tried.
  ASSERT_TRUE(base::Remove(dir.Join("2025-03-01-0930-10000.md")).has_value());
  EXPECT_EQ(base::BaseName(create(NewStore(dir.path()))->Path()), "2025-03-01-0930-10000.md");
}

TEST(Session, CreateFailures) {
  testing::TempDir dir;
  ASSERT_TRUE(base::WriteFile(dir.Join("file"), "x").has_value());
  // The parent of "records" is a regular file, so the folder cannot be made.
  auto blocked = NewStore(dir.Join("file/records")).CreateWithBackground(local("2025-03-01 09:30:00"), "mic", "en", "");
  ASSERT_FALSE(blocked.has_value());
  ASSERT_NE(blocked.error().cause(), nullptr);
  EXPECT_EQ(blocked.error().message(), "create records directory: " + blocked.error().cause()->message());

  // A dangling link looks free, but the exclusive create refuses it.
  ASSERT_EQ(::symlink(dir.Join("missing").c_str(), dir.Join("2025-03-01-0930.md").c_str()), 0);
  auto linked = NewStore(dir.path()).CreateWithBackground(local("2025-03-01 09:30:00"), "mic", "en", "");
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(linked.error().message().starts_with("create transcript: ")) << linked.error().message();
  EXPECT_TRUE(base::Is(linked.error(), base::kExist));
  // Nothing may have been created through the link.
  EXPECT_FALSE(base::Exists(dir.Join("missing")));
}

TEST(Session, CompleteFailures) {
  testing::TempDir dir;
  auto s = create(NewStore(dir.path()));
  ASSERT_TRUE(s);
  const std::string header = read(s->Path());
  // Stays unfinished for now, so the file should hold nothing but the header until the end of this
  // test.
  s->AddOriginal("Hello there.", local("2025-03-01 09:31:00"));

  // Both calls name an id that was not given out; they return an empty record with the error and
  // write nothing.
  for (const Committed& c : {s->Complete(9, "x", std::nullopt), s->RetrySection(9, "x")}) {
    ASSERT_TRUE(c.Err.has_value());
    EXPECT_EQ(c.Err->message(), "record 9 not found");
    EXPECT_EQ(c.Record, Record{});
  }
  EXPECT_EQ(read(s->Path()), header);

  ASSERT_TRUE(s->Close().has_value());
  EXPECT_TRUE(s->Close().has_value()) << "closing twice is no error";
  // The file is closed, so the write fails, but the record has already been trimmed and marked
  // done in memory. A caller therefore gets the translation and the error together.
  const Committed late = s->Complete(1, " 你好。 ", std::nullopt);
  ASSERT_TRUE(late.Err.has_value());
  EXPECT_EQ(late.Err->message(), "file already closed");
  EXPECT_TRUE(base::Is(*late.Err, base::kFileClosed));
  const Record want = rec(1, "2025-03-01 09:31:00", "Hello there.", "你好。", StatusDone);
  EXPECT_EQ(late.Record, want);
  EXPECT_EQ(s->Snapshot(), std::vector<Record>{want}) << "updated in memory";
  // A known id gets past the lookup, so this fails at the closed file and not with "not found".
  EXPECT_EQ(s->RetrySection(1, "x").Err->message(), "file already closed");
  EXPECT_EQ(read(s->Path()), header);
}

TEST(Session, OpenFailures) {
  testing::TempDir dir;
  auto missing = NewStore(dir.path()).Open(dir.Join("gone.md"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::kNotExist));
  EXPECT_FALSE(missing.error().message().starts_with("open transcript")) << "the read error comes unchanged";
  // A missing file gives an empty background and no error.
  EXPECT_EQ(ReadBackground(dir.Join("gone.md")), "");

  // Readable, but not for appending: a running program is busy for writing.
  const auto self = base::Executable();
  ASSERT_TRUE(self.has_value());
  auto readOnly = NewStore(dir.path()).Open(*self);
  ASSERT_FALSE(readOnly.has_value());
  EXPECT_TRUE(readOnly.error().message().starts_with("open transcript: ")) << readOnly.error().message();
  EXPECT_NE(readOnly.error().cause(), nullptr);
}

TEST(Session, Parser) {
  // A file without a title has no date of its own, so its records are expected to take the current
  // one.
  const std::string today = base::FormatLocal(base::WallNow(), "%Y-%m-%d");
  struct Case {
    const char* name;
    std::string text;
    std::vector<Record> want;
    std::string background;
  };
  // Section headings hold only a clock time, and the date comes from the title: 2024-12-31 with
  // 23:59:30 gives the full time. A heading time that is not valid becomes midnight of that date.
  // A section without a translation line is still translating, while one marked as not translated
  // is done with an empty text. A dropped section uses up no number, so the next one is record 1.
  const Case cases[] = {
      {"earlier product word",
       "# Verrimoot · 2024-12-31 23:59\n\n- 音源：系统声\n\n## 23:59:30\n**原文：** Bye.\n\n**译文：** 再见。\n\n",
       {rec(1, "2024-12-31 23:59:30", "Bye.", "再见。", StatusDone)}, ""},
      {"crlf line ends",
       "# Quorlex · 2025-03-01 09:30\r\n\r\n- Context: Maths\r\n\r\n## 09:31:00\r\n**Original:** One.\r\n\r\n"
       "**Translation:** 一。\r\n\r\n",
       {rec(1, "2025-03-01 09:31:00", "One.", "一。", StatusDone)}, "Maths"},
      {"section without an original is dropped",
       "# Quorlex · 2025-03-01 09:30\n\n## 09:31:00\n**Translation:** lost\n\n## 09:32:00\n**Original:** Kept.\n\n"
       "**Translation:** 留。\n\n",
       {rec(1, "2025-03-01 09:32:00", "Kept.", "留。", StatusDone)}, ""},
      {"no title: today's date",
       "## 10:11:12\n**Original:** Hi.\n\n**Translation:** 嗨。\n\n",
       {rec(1, (today + " 10:11:12").c_str(), "Hi.", "嗨。", StatusDone)}, ""},
      {"continuation lines",
       "# Quorlex · 2025-03-01 09:30\n\n## 09:31:00\n**Original:** first line\nsecond line\n\n**Translation:** a\nb\n\n"
       "ignored after the blank line\n",
       {rec(1, "2025-03-01 09:31:00", "first line\nsecond line", "a\nb", StatusDone)}, ""},
      {"loose colons and spaces",
       "# Quorlex · 2025-03-01 09:30\n\n- 場景背景 :  Chemistry   lab \n## 09:31:00\n**Original :**   Spaced.\n"
       "**译文：**Packed\n",
       {rec(1, "2025-03-01 09:31:00", "Spaced.", "Packed", StatusDone)}, "Chemistry lab"},
      {"background only before the first section",
       "# Quorlex · 2025-03-01 09:30\n\n## 09:31:00\n- Context: late\n**Original:** x\n\n",
       {rec(1, "2025-03-01 09:31:00", "x", "", StatusTranslating)}, ""},
      {"invalid heading time",
       "# Quorlex · 2025-03-01 09:30\n\n## 25:61:00\n**Original:** x\n\n**Translation:** (Translation failed)\n\n",
       {rec(1, "2025-03-01 00:00:00", "x", "", StatusFailed, "(Translation failed")}, ""},
      {"chinese failure and untranslated",
       "# Quorlex · 2025-03-01 09:30\n\n## 09:31:00\n**原文：** a\n\n**译文：** （翻译失败：超时）\n\n## 09:32:00\n**原文：** b\n\n"
       "**译文：** （未翻译）\n\n",
       {rec(1, "2025-03-01 09:31:00", "a", "", StatusFailed, "超时"), rec(2, "2025-03-01 09:32:00", "b", "", StatusDone)}, ""},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.Join("t.md");
    ASSERT_TRUE(base::WriteFile(path, c.text).has_value());
    // Reads the file through the same Open that a continued session uses.
    auto s = open(path);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->Snapshot(), c.want) << c.name;
    // Reads the file separately from the session, so both readers are checked on the same text.
    EXPECT_EQ(ReadBackground(path), c.background) << c.name;
  }
}

TEST(Session, ReopenedFileWithoutFinalLineFeed) {
  testing::TempDir dir;
  const std::string path = dir.Join("edited.md");
  // Ends in the middle of a line, as an editor may leave it. A heading appended right behind it
  // would become part of the translation.
  const std::string text = "# Quorlex · 2025-03-01 09:30\n\n- Source: Microphone\n\n## 09:31:00\n**Original:** One.\n\n"
                           "**Translation:** hand edited";
  ASSERT_TRUE(base::WriteFile(path, text).has_value());
  auto s = open(path);
  ASSERT_TRUE(s);
  s->AddOriginal("Two.", local("2025-03-01 09:40:00"));
  expectWritten(s->Complete(2, "二。", std::nullopt));
  // The missing line feed was supplied before the first new section, so this second one must
  // follow without another.
  expectWritten(s->RetrySection(2, "二！"));
  ASSERT_TRUE(s->Close().has_value());
  // The old text stays as it was, with one line feed added after it. That leaves no blank line
  // before the heading, which by itself has to end the translation above.
  EXPECT_EQ(read(path), text +
                            "\n## 09:40:00\n**Original:** Two.\n\n**Translation:** 二。\n\n"
                            "## 09:40:00\n**Original:** Two.\n\n**Translation:** 二！\n\n");
  // In memory the retry changed record 2; in the file it is a section of its own and comes back as
  // record 3.
  EXPECT_EQ(open(path)->Snapshot(), (std::vector<Record>{
                                        rec(1, "2025-03-01 09:31:00", "One.", "hand edited", StatusDone),
                                        rec(2, "2025-03-01 09:40:00", "Two.", "二。", StatusDone),
                                        rec(3, "2025-03-01 09:40:00", "Two.", "二！", StatusDone),
                                    }));
}

// Eight threads add and complete 40 sentences each on one session, 320 in all. Sections written at
// the same time must not mix or get lost.
TEST(Session, ConcurrentCommitsNeverInterleave) {
  testing::TempDir dir;
  auto s = create(NewStore(dir.path()));
  ASSERT_TRUE(s);
  constexpr int kThreads = 8, kEach = 40;
  // Made once: mktime re-reads the time zone on every call, which the thread
  // sanitizer reports between threads.
  const base::WallTime at = local("2025-03-01 09:31:00");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // The thread number is captured by value, because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        const std::string text = "sentence " + std::to_string(t) + "-" + std::to_string(i);
        const Record r = s->AddOriginal(text, at);
        // Uses the id that AddOriginal returned, as other threads may have added records in the
        // meantime.
        expectWritten(s->Complete(r.ID, "translation of " + text, std::nullopt));
        (void)s->Snapshot();
        (void)s->Path();
      }
    });
  }
  // The threads use s by reference, so they must all have ended before it is closed and examined.
  for (auto& th : threads) th.join();
  ASSERT_TRUE(s->Close().has_value());

  const std::vector<Record> back = open(s->Path())->Snapshot();
  ASSERT_EQ(back.size(), static_cast<size_t>(kThreads * kEach));
  const std::vector<Record> inMemory = s->Snapshot();
  // In memory the records stand in the order of their ids, 1 to 320 without a gap. The file
  // follows the order of the commits, which can differ, so its sections are compared by text and
  // not by position.
  for (size_t i = 0; i < inMemory.size(); i++) EXPECT_EQ(inMemory[i].ID, static_cast<int64_t>(i + 1));
  std::vector<std::string> ids;
  for (const Record& r : back) {
    // Original and translation carry the same thread and sentence numbers, so a section mixed from
    // two commits does not match.
    EXPECT_EQ(r.Translation, "translation of " + r.Original);
    ids.push_back(r.Original);
  }
  // adjacent_find compares neighbours only, so equal texts must first be sorted next to each
  // other.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "every sentence written once";
}

}  // namespace
}  // namespace quorlex::session
