/*
 * Keeps a session's records in memory and appends their text to its file. Store either creates a
 * file with a header or parses an existing one, then hands everything to the private Session
 * constructor through Init. From there AddOriginal hands out an ID, and Complete or RetrySection
 * finds the record by that ID, updates it and appends a section. The methods ending in Locked
 * expect the caller to hold mu exclusively and must not take it again.
 */
#include "internal/session/session.h"

#include <fmt/format.h>

#include <mutex>

#include "internal/base/text.h"
#include "internal/session/format.h"
#include "internal/session/parse.h"

namespace quorlex::session {

namespace {

// Stems tried before giving up: "<stem>.md", "<stem>-2.md" ... "<stem>-10000.md".
constexpr int kNameCandidates = 10000;

// The first candidate under which nothing exists; a check that fails for
// another reason than a missing file counts as taken.
base::Result<std::string> freeName(const std::string& dir, const std::string& stem) {
  // For the stem "2025-03-01-0930" the first try is "2025-03-01-0930.md" and the second
  // "2025-03-01-0930-2.md"; no name gets "-1".
  for (int n = 1; n <= kNameCandidates; n++) {
    const std::string name = n == 1 ? stem + ".md" : fmt::format("{}-{}.md", stem, n);
    const std::string path = base::JoinPath(dir, name);
    auto info = base::Stat(path);
    if (!info && base::Is(info.error(), base::kNotExist)) return path;
  }
  return base::Fail(fmt::format("no free name for {}.md after {} candidates", stem, kNameCandidates));
}

// English when the header (the text before the first section) uses English labels.
const Labels& labelsOfFile(std::string_view text) {
  // Without a section, find gives npos and the whole text counts as the header. Text not
  // recognised as English gets the Chinese set, the default of Store too, and sections added later
  // use the chosen words.
  const std::string_view head = text.substr(0, text.find("## "));
  if (base::Contains(head, "**Original:") || base::Contains(head, "- Source:")) return EnglishLabels;
  return ChineseLabels;
}

}  // namespace

Store NewStore(std::string dir) { return Store(std::move(dir)); }

base::Result<std::shared_ptr<Session>> Store::CreateWithBackground(base::WallTime start, const config::Source& source,
                                                                   std::string_view language,
                                                                   std::string_view background) const {
  if (auto made = base::MkdirAll(dir, 0755); !made) return base::Fail(base::Wrap("create records directory", made.error()));
  // freeName only looks. The file is made in the next step, and an error there ends the call
  // without trying a further name.
  auto path = freeName(dir, fileStem(start));
  if (!path) return base::Fail(base::Wrap("create transcript", path.error()));
  auto file = base::CreateExclusive(*path, 0644);
  if (!file) return base::Fail(base::Wrap("create transcript", file.error()));

  Session::Init init{
      .path = *path,
      .startedAt = start,
      .source = source,
      .language = std::string(language),
      .background = config::NormalizeContext(background),
      .labels = labels,
      .file = std::move(*file),
  };
  // With an empty word the header line would start with the bare colon, and the background pattern
  // of parseTranscript would not match it.
  if (init.labels.Background.empty()) init.labels.Background = "场景背景";

  const std::string text = header(init.labels, start, source, init.language, init.background);
  auto written = init.file.Write(text);
  // The session is handed out only once its header is written and flushed.
  if (written) written = init.file.Sync();
  if (!written) {
    (void)init.file.Close();
    return base::Fail(written.error());
  }
  return std::shared_ptr<Session>(new Session(std::move(init)));
}

base::Result<std::shared_ptr<Session>> Store::Open(const std::string& path) const {
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  parsedTranscript parsed = parseTranscript(*text);
  if (!parsed.startedAt) {
    // Without a usable title line the file's modification time stands in for the start, or the
    // present time when even that cannot be read.
    auto info = base::Stat(path);
    parsed.startedAt = info ? info->modified : base::WallNow();
  }
  auto file = base::OpenAppend(path);
  if (!file) return base::Fail(base::Wrap("open transcript", file.error()));
  return std::shared_ptr<Session>(new Session({
      .path = path,
      .startedAt = *parsed.startedAt,
      .source = std::move(parsed.source),
      .language = std::move(parsed.language),
      .background = std::move(parsed.background),
      .labels = labelsOfFile(*text),
      .records = std::move(parsed.records),
      .file = std::move(*file),
      .needsNewline = !text->empty() && text->back() != '\n',
  }));
}

std::string ReadBackground(const std::string& path) {
  auto text = base::ReadFile(path);
  // An unreadable file and one without a background line give the same empty result.
  if (!text) return {};
  return parseTranscript(*text).background;
}

// Members are initialised in the order the class declares them, so nextID counts the records
// already moved in, not the emptied ones in init. Three records read back set it to 3, and the
// next sentence becomes 4. Declaring nextID above records would break this.
Session::Session(Init init)
    : path(std::move(init.path)),
      startedAt(init.startedAt),
      source(std::move(init.source)),
      language(std::move(init.language)),
      background(std::move(init.background)),
      labels(std::move(init.labels)),
      records(std::move(init.records)),
      nextID(static_cast<int64_t>(records.size())),
      file(std::move(init.file)),
      needsNewline(init.needsNewline) {}

std::string Session::Path() const {
  std::shared_lock lock(mu);
  return path;
}

Record Session::AddOriginal(std::string_view text, base::WallTime at) {
  std::unique_lock lock(mu);
  // Raised before use, so the first sentence of a new session gets 1. The caller receives a copy;
  // later changes go through its ID.
  nextID += 1;
  records.push_back({.ID = nextID, .At = at, .Original = std::string(text), .Status = std::string(StatusTranslating)});
  return records.back();
}

Committed Session::Complete(int64_t id, std::string_view translation, const std::optional<base::Error>& err) {
  std::unique_lock lock(mu);
  return completeLocked(id, translation, err);
}

Committed Session::RetrySection(int64_t id, std::string_view translation) {
  std::unique_lock lock(mu);
  return completeLocked(id, translation, std::nullopt);
}

Committed Session::completeLocked(int64_t id, std::string_view translation, const std::optional<base::Error>& err) {
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.ID == id; });
  // An unknown ID changes no record and writes no section; the caller gets an empty record with
  // the error.
  if (it == records.end()) return {Record{}, base::Error(fmt::format("record {} not found", id))};
  // Both branches set all three fields, so a successful retry clears the old error and a failure
  // leaves no old translation behind.
  if (err) {
    it->Status = std::string(StatusFailed);
    it->Error = err->message();
    it->Translation.clear();
  } else {
    it->Status = std::string(StatusDone);
    it->Error.clear();
    it->Translation = base::TrimSpace(translation);
  }
  return {*it, writeSectionLocked(*it)};
}

std::optional<base::Error> Session::writeSectionLocked(const Record& r) {
  if (!file.IsOpen()) return base::Error(base::kFileClosed);
  // A reopened file whose last line has no line feed would glue it to the heading.
  const std::string text = (needsNewline ? "\n" : "") + section(labels, r);
  auto written = file.Write(text);
  if (!written) return written.error();
  // Cleared only after a successful write, so after a failed one the next section tries the line
  // feed again. A failed flush does not bring it back, as the text has been written by then.
  needsNewline = false;
  if (auto synced = file.Sync(); !synced) return synced.error();
  return std::nullopt;
}

std::vector<Record> Session::Snapshot() const {
  std::shared_lock lock(mu);
  return records;
}

base::Result<void> Session::Close() {
  std::unique_lock lock(mu);
  // A file that is not open counts as success, so the caller need not track an earlier close.
  if (!file.IsOpen()) return {};
  return file.Close();
}

}  // namespace quorlex::session
