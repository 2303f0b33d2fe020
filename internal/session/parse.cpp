/*
 * Turns transcript text back into header values and records in one pass over its lines. Each line
 * is tried against the patterns in turn; a heading closes the record before it and begins the
 * next, and a label line chooses the field that the following lines extend. finishRecord then
 * derives the status from the translation as shown, reversing what section printed. Lines that fit
 * nowhere are skipped, so there is no error result.
 */
#include "internal/session/parse.h"

#include <re2/re2.h>

#include <ctime>

#include "internal/base/text.h"

namespace quorlex::session {

namespace {

// Labels are accepted in Chinese and English and with either colon, because files of both label
// sets go through the same patterns.
struct patterns {
  RE2 title{R"(^# (?:Quorlex|Verrimoot) · (\d{4}-\d{2}-\d{2} \d{2}:\d{2}))"};
  RE2 source{R"(^- (音源|Source)\s*[:：]\s*(.*)$)"};
  RE2 language{R"(^- (语言|Language)\s*[:：]\s*(.*)$)"};
  RE2 background{R"(^- (场景背景|場景背景|Context)\s*[:：]\s*(.*)$)"};
  RE2 heading{R"(^## (\d{2}:\d{2}:\d{2})\s*$)"};
  RE2 original{R"(^\*\*(原文|Original)\s*[:：]\*\*\s*(.*)$)"};
  RE2 translation{R"(^\*\*(译文|Translation)\s*[:：]\*\*\s*(.*)$)"};
};

const patterns& compiled() {
  static const patterns p;
  return p;
}

config::Source sourceFromText(std::string_view text) {
  // Wording that names no microphone counts as system sound, the value parseTranscript also starts
  // from.
  if (text == "麦克风" || text == "Microphone") return std::string(config::SourceMic);
  if (text == "麦克风 + 系统声" || text == "Mic + system audio") return std::string(config::SourceBoth);
  return std::string(config::SourceSystem);
}

// The start date (today's without one) at the heading's hh:mm:ss, local time.
base::WallTime recordTime(const std::optional<base::WallTime>& start, std::string_view hms) {
  std::tm tm = base::LocalTm(start.value_or(base::WallNow()));
  int h = 0, m = 0, s = 0;
  // An hour such as 25 sets the whole time to 00:00:00; the section itself is kept.
  if (std::sscanf(std::string(hms).c_str(), "%2d:%2d:%2d", &h, &m, &s) != 3 || h > 23 || m > 59 || s > 59) {
    h = m = s = 0;
  }
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // The flag copied from the start moment may not hold at this hour; -1 is the C convention for
  // leaving daylight saving open.
  tm.tm_isdst = -1;
  return base::FromLocalTm(tm);
}

bool dropPrefix(std::string& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.erase(0, prefix.size());
  return true;
}

void dropSuffix(std::string& s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.erase(s.size() - suffix.size());
}

// Trims the fields and sets the status from the shown translation; false
// when the record has no original and is to be dropped.
bool finishRecord(Record& r) {
  r.Original = base::TrimSpace(r.Original);
  r.Translation = base::TrimSpace(r.Translation);
  const auto failed = [&](std::string_view prefix, std::string_view suffix) {
    r.Status = std::string(StatusFailed);
    // Starts from the whole shown text and strips both ends: "(Translation failed: timeout)"
    // leaves "timeout".
    r.Error = r.Translation;
    dropPrefix(r.Error, prefix);
    dropSuffix(r.Error, suffix);
    r.Translation.clear();
  };
  if (r.Translation.starts_with("（翻译失败")) {
    failed("（翻译失败：", "）");
  } else if (r.Translation.starts_with("(Translation failed")) {
    failed("(Translation failed: ", ")");
  } else if (r.Translation == "（未翻译）" || r.Translation == "(Not translated)") {
    // The marker stands for a finished record with an empty translation, so its words must not
    // come back as a translation.
    r.Status = std::string(StatusDone);
    r.Translation.clear();
  } else if (!r.Translation.empty()) {
    r.Status = std::string(StatusDone);
  } else {
    r.Status = std::string(StatusTranslating);
  }
  return !r.Original.empty();
}

}  // namespace

parsedTranscript parseTranscript(std::string_view text) {
  const patterns& p = compiled();
  parsedTranscript out;
  out.source = std::string(config::SourceSystem);
  out.language = "自动 → 简体中文";

  std::optional<Record> current;
  std::string* openField = nullptr;
  bool sectionBegun = false;
  const auto finishCurrent = [&] {
    if (current && finishRecord(*current)) out.records.push_back(std::move(*current));
    // openField points into current, so both are cleared together.
    current.reset();
    openField = nullptr;
  };

  // Without this a carriage return would stay at the end of the lines that continue a field.
  const std::string normalized = base::ReplaceAll(text, "\r\n", "\n");
  for (const std::string& line : base::Split(normalized, "\n")) {
    std::string a, b;
    if (RE2::PartialMatch(line, p.title, &a)) {
      if (auto t = base::ParseLocal("%Y-%m-%d %H:%M", a)) out.startedAt = *t;
    } else if (RE2::PartialMatch(line, p.source, &a, &b)) {
      out.source = sourceFromText(base::TrimSpace(b));
    } else if (RE2::PartialMatch(line, p.language, &a, &b)) {
      out.language = base::TrimSpace(b);
    } else if (!sectionBegun && RE2::PartialMatch(line, p.background, &a, &b)) {
      out.background = config::NormalizeContext(b);
    } else if (RE2::PartialMatch(line, p.heading, &a)) {
      finishCurrent();
      sectionBegun = true;
      // Numbered after finishCurrent has stored or dropped the record before, so IDs run without
      // gaps: with two records kept, this one is 3.
      current = Record{.ID = static_cast<int64_t>(out.records.size()) + 1, .At = recordTime(out.startedAt, a)};
    } else if (current) {
      if (RE2::PartialMatch(line, p.original, &a, &b)) {
        current->Original = b;
        openField = &current->Original;
      } else if (RE2::PartialMatch(line, p.translation, &a, &b)) {
        current->Translation = b;
        openField = &current->Translation;
      } else if (base::IsBlank(line)) {
        // A blank line closes the field; plain text after it is ignored until the next label.
        openField = nullptr;
      } else if (openField) {
        *openField += "\n" + line;
      }
    }
  }
  finishCurrent();
  return out;
}

}  // namespace quorlex::session
