/*
 * Feeds LineReader and ReadAll from an in-memory source that cuts its text into small pieces, so
 * endings, limits and errors fall on either side of a read. Expectations are repeated for several
 * piece sizes, since the result must not depend on how the bytes arrive. ReadLine has three
 * outcomes, an error, a line, or an empty optional at the end of the stream, so callers test the
 * outer result before the inner one.
 */
#include "internal/base/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlex::base {
namespace {

// Hands out the text in pieces of at most `step` bytes, then an optional error.
struct PieceSource {
  std::string text;
  // Must be above 0: a step of 0 would return 0 bytes, which reads as the end of the stream.
  size_t step;
  std::optional<Error> fail_at_end;
  size_t pos = 0;

  Result<size_t> operator()(char* buf, size_t n) {
    // pos stays at the end, so further calls repeat the same error or the same 0.
    if (pos == text.size()) {
      if (fail_at_end) return Fail(*fail_at_end);
      return 0;
    }
    size_t k = std::min({n, step, text.size() - pos});
    text.copy(buf, k, pos);
    pos += k;
    return k;
  }
};

std::vector<std::string> AllLines(LineReader& r) {
  std::vector<std::string> out;
  for (;;) {
    auto line = r.ReadLine();
    EXPECT_TRUE(line.has_value()) << line.error().message();
    if (!line || !*line) return out;
    out.push_back(**line);
  }
}

TEST(LineReader, SplitsOnEveryEndingWhateverThePieceSize) {
  const std::string text = "data: one\r\n\r\nsecond\nlast without end\r";
  const std::vector<std::string> want = {"data: one", "", "second", "last without end"};
  for (size_t step : {1u, 2u, 3u, 7u, 4096u}) {
    LineReader r(PieceSource{text, step}, 64);
    EXPECT_EQ(AllLines(r), want) << "step " << step;
    // Reading past the end is allowed and gives the end again.
    auto again = r.ReadLine();
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
  }
}

TEST(LineReader, LimitIsOnTheLineWithoutItsEnding) {
  struct Case {
    std::string text;
    bool ok;
  };
  // With the limit of 4, "abcd\r\n" passes although it has six bytes, and a lone "\r" at the end
  // of the stream counts as an ending too.
  const Case cases[] = {
      {"abcd\n", true},     {"abcd\r\n", true},  {"abcd", true},       {"abcd\r", true},
      {"abcde\n", false},   {"abcde", false},    {"abcde\r\n", false}, {"ab\nabcdef\n", false},
  };
  for (const auto& c : cases) {
    for (size_t step : {1u, 100u}) {
      LineReader r(PieceSource{c.text, step}, 4);
      bool failed = false;
      // No text has more than two lines, so four rounds suffice, and the bound stops a reader that
      // never reports its end.
      for (int i = 0; i < 4; ++i) {
        auto line = r.ReadLine();
        if (!line) {
          EXPECT_TRUE(Is(line.error(), kLineTooLong));
          failed = true;
          break;
        }
        if (!*line) break;
      }
      EXPECT_EQ(failed, !c.ok) << "text " << c.text << " step " << step;
    }
  }
}

TEST(LineReader, SourceErrorEndsTheReaderAndRepeats) {
  LineReader r(PieceSource{"whole\npartial", 3, Error("connection reset")}, 64);
  auto first = r.ReadLine();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "whole");
  // The unfinished "partial" is not handed out as a line; both calls give the error.
  for (int i = 0; i < 2; ++i) {
    auto line = r.ReadLine();
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().message(), "connection reset");
  }
}

TEST(LineReader, SkipLineGoesOnAfterAnOverlongLine) {
  const std::string text = "ok\n" + std::string(300, 'x') + "\r\nnext\n" + std::string(50, 'y') + "\nlast";
  for (size_t step : {1u, 7u, 64u, 4096u}) {
    LineReader r(PieceSource{text, step}, 16);
    std::vector<std::string> got;
    int skipped = 0;
    for (int i = 0; i < 10; ++i) {
      auto line = r.ReadLine();
      if (!line) {
        ASSERT_TRUE(Is(line.error(), kLineTooLong));
        ++skipped;
        // The ending must go as well, or the leftover "\n" would appear in got as an empty line.
        r.SkipLine();
        continue;
      }
      if (!*line) break;
      got.push_back(**line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ok", "next", "last"})) << "step " << step;
    EXPECT_EQ(skipped, 2) << "step " << step;
  }
  // An over-long last line without an ending: the stream simply ends.
  LineReader r(PieceSource{std::string(40, 'z'), 5}, 16);
  auto line = r.ReadLine();
  ASSERT_FALSE(line.has_value());
  r.SkipLine();
  auto end = r.ReadLine();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

TEST(ReadAll, StopsAtTheLimitAndLeavesTheRest) {
  PieceSource src{std::string(200000, 'x') + "tail", 5000};
  // std::ref lets both calls advance the same pos. ReadAll may not take more than it returns, or
  // those bytes would be lost: 200004 - 150000 leaves 50004.
  auto head = ReadAll(std::ref(src), 150000);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), 150000u);
  auto rest = ReadAll(std::ref(src), 1 << 20);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 50004u);
  EXPECT_EQ(rest->substr(rest->size() - 4), "tail");
}

}  // namespace
}  // namespace quorlex::base
