/*
 * Builds the text of a transcript as strings and writes nothing itself. Store takes the file name
 * from fileStem and the opening lines from header; Session appends the text of section for a
 * committed record. The words come from a Labels set, and parseTranscript looks for the same words
 * when it reads the file back, so a changed label or bracket here needs a matching pattern there.
 */
#include "internal/session/format.h"

#include <fmt/format.h>

#include "internal/base/text.h"

namespace quorlex::session {

const Labels ChineseLabels = {
    .Source = "音源",
    .Language = "语言",
    .Background = "场景背景",
    .Original = "原文",
    .Translation = "译文",
    .Untranslated = "未翻译",
    .Failed = "翻译失败",
    .Colon = "：",
    .BoldColon = "：",
    .SourceSystem = "系统声",
    .SourceMic = "麦克风",
    .SourceBoth = "麦克风 + 系统声",
};

const Labels EnglishLabels = {
    .Source = "Source",
    .Language = "Language",
    .Background = "Context",
    .Original = "Original",
    .Translation = "Translation",
    .Untranslated = "Not translated",
    .Failed = "Translation failed",
    .Colon = ": ",
    .BoldColon = ":",
    .SourceSystem = "System audio",
    .SourceMic = "Microphone",
    .SourceBoth = "Mic + system audio",
};

namespace {

// The bracket style follows the header colon: a set whose Colon begins with the full-width colon
// gives "（未翻译）", the English set gives "(Not translated)".
std::string paren(const Labels& labels, std::string_view text) {
  if (labels.Colon.starts_with("：")) return fmt::format("（{}）", text);
  return fmt::format("({})", text);
}

std::string sourceText(const Labels& labels, const config::Source& source) {
  if (source == config::SourceMic) return labels.SourceMic;
  if (source == config::SourceBoth) return labels.SourceBoth;
  if (source == config::SourceSystem) return labels.SourceSystem;
  return source;
}

std::string shownTranslation(const Labels& labels, const Record& r) {
  // A failure wins over any text: with the error "timeout" the English set shows "(Translation
  // failed: timeout)", the form finishRecord takes apart again.
  if (r.Status == StatusFailed) return paren(labels, labels.Failed + labels.Colon + r.Error);
  if (!base::IsBlank(r.Translation)) return r.Translation;
  return paren(labels, labels.Untranslated);
}

}  // namespace

std::string fileStem(base::WallTime start) { return base::FormatLocal(start, "%Y-%m-%d-%H%M"); }

std::string header(const Labels& labels, base::WallTime start, const config::Source& source,
                   std::string_view language, std::string_view background) {
  // Carries its own line feed, so the header ends in one blank line with or without a background.
  const std::string backgroundLine =
      background.empty() ? "" : fmt::format("- {}{}{}\n", labels.Background, labels.Colon, background);
  return fmt::format("# Quorlex · {}\n\n- {}{}{}\n- {}{}{}\n{}\n", base::FormatLocal(start, "%Y-%m-%d %H:%M"),
                     labels.Source, labels.Colon, sourceText(labels, source), labels.Language, labels.Colon, language,
                     backgroundLine);
}

std::string section(const Labels& labels, const Record& r) {
  return fmt::format("## {}\n**{}{}** {}\n\n", base::FormatLocal(r.At, "%H:%M:%S"), labels.Original, labels.BoldColon,
                     r.Original) +
         fmt::format("**{}{}** {}\n\n", labels.Translation, labels.BoldColon, shownTranslation(labels, r));
}

}  // namespace quorlex::session
