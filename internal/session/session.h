// The transcript of one recording session: a Markdown file in the records
// folder with a header and one section per committed record, and the
// session's records in memory.
//
// The file is only ever appended to and flushed to disk after every write; a
// record is written when it is committed, and again when it is translated
// once more later. A transcript can be reopened and continued: its records are
// read back from the file, which is the session's only store.
//
// Threading: a Session is shared (std::shared_ptr) by the recording's tasks,
// the UI thread and the shutdown task. Its reader-writer lock guards the
// records, the numbering and the file; every section is written and flushed
// while the lock is held, so sections never interleave. It takes no other lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/config/config.h"

namespace quorlex::session {

using Status = std::string;
inline constexpr std::string_view StatusTranslating = "translating";
inline constexpr std::string_view StatusDone = "done";
inline constexpr std::string_view StatusFailed = "failed";

struct Record {
  int64_t ID = 0;  // 1, 2, 3 ... in the order sentences were added
  base::WallTime At{};
  std::string Original;
  std::string Translation;  // trimmed; empty while translating, when failed or untranslated
  session::Status Status;
  std::string Error;  // of a failed translation

  bool operator==(const Record&) const = default;
};

// The words of a transcript file, in one language.
struct Labels {
  std::string Source;
  std::string Language;
  std::string Background;
  std::string Original;
  std::string Translation;
  std::string Untranslated;
  std::string Failed;
  std::string Colon;      // after header labels
  std::string BoldColon;  // inside the bold field labels
  std::string SourceSystem;
  std::string SourceMic;
  std::string SourceBoth;

  bool operator==(const Labels&) const = default;
};

extern const Labels ChineseLabels;
extern const Labels EnglishLabels;

// A record as it was updated, and the error of writing its section (none
// when it was written and flushed).
struct Committed {
  session::Record Record;
  std::optional<base::Error> Err;
};

class Session {
 public:
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string Path() const;
  // Adds a sentence as the next record ("translating"); nothing is written.
  Record AddOriginal(std::string_view text, base::WallTime at);
  // Sets the record's result and writes its section: "failed" with the
  // error's text when err is set, else "done" with the trimmed translation.
  // The record is updated in memory even when the write fails.
  Committed Complete(int64_t id, std::string_view translation, const std::optional<base::Error>& err);
  // A later successful translation of a committed record: a further section.
  Committed RetrySection(int64_t id, std::string_view translation);
  std::vector<Record> Snapshot() const;
  // Closes the file; later writes fail with "file already closed". The
  // records stay readable.
  base::Result<void> Close();

 private:
  friend class Store;
  struct Init {
    std::string path;
    base::WallTime startedAt;
    config::Source source;
    std::string language;
    std::string background;
    session::Labels labels;
    std::vector<Record> records;
    base::File file;
    bool needsNewline = false;  // the reopened file does not end with a line feed
  };
  explicit Session(Init init);
  Committed completeLocked(int64_t id, std::string_view translation, const std::optional<base::Error>& err);
  std::optional<base::Error> writeSectionLocked(const Record& r);

  mutable std::shared_mutex mu;
  const std::string path;
  const base::WallTime startedAt;
  const config::Source source;
  const std::string language;
  const std::string background;
  const session::Labels labels;
  std::vector<Record> records;
  int64_t nextID = 0;
  base::File file;
  bool needsNewline = false;
};

// Makes and reopens transcripts in one records folder.
class Store {
 public:
  // A store writing Chinese labels.
  explicit Store(std::string dir) : dir(std::move(dir)), labels(ChineseLabels) {}
  // Replaces the label set of new transcripts.
  Store& WithLabels(const Labels& set) {
    labels = set;
    return *this;
  }

  // A new transcript named after the start minute ("2025-03-01-0930.md", or
  // "-2", "-3"... when taken), its header written.
  base::Result<std::shared_ptr<Session>> CreateWithBackground(base::WallTime start, const config::Source& source,
                                                              std::string_view language,
                                                              std::string_view background) const;
  // Continues an existing transcript: its records are read back and
  // numbering goes on after them; no second header is written.
  base::Result<std::shared_ptr<Session>> Open(const std::string& path) const;

 private:
  std::string dir;
  Labels labels;
};

Store NewStore(std::string dir);

// The background text of a transcript; empty when it cannot be read.
std::string ReadBackground(const std::string& path);

}  // namespace quorlex::session
