// What happens to recognised text: the live line, sentences, translations
// with context, the ordered commit, early speech and retries.
#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/pipeline/controller.h"
#include "internal/pipeline/events.h"

namespace quorlex::pipeline {

using namespace detail;

namespace {

// The cause's message goes into the visible text, and the cause itself stays attached for code
// that needs it.
base::Error writeFailed(const base::Error& cause) { return base::WithCause("写入记录失败：" + cause.message(), cause); }

// Kept apart from the wide marks because an ASCII mark also occurs inside numbers and names, so
// clauseEnd asks for a space after it.
bool isASCIIMark(char32_t c) { return c == ',' || c == '.' || c == '!' || c == '?' || c == ':' || c == ';'; }
bool isWideMark(char32_t c) {
  return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF0C' || c == U'\uFF1A' || c == U'\uFF1B' || c == U'\uFF1F';
}

}  // namespace

// Units add up from the start of the text and are not reset at a mark, so the last mark that
// qualifies wins. In "Hello there, my friend, ok" the first comma follows 10 units and is passed
// over; the second follows 18 and gives offset 23, just after it.
size_t clauseEnd(std::string_view text) {
  constexpr int kMinUnits = 12;
  int units = 0;
  size_t cut = 0;
  for (size_t i = 0, n; i < text.size(); i += n) {
    char32_t c = base::DecodeRune(text, i, &n);
    if (isASCIIMark(c)) {
      // The space must already be there: the point in "3.14" is no clause end, and a mark at the
      // very end of streamed text may still be followed by a digit. The space itself stays behind
      // the cut.
      if (units >= kMinUnits && i + 1 < text.size() && text[i + 1] == ' ') cut = i + 1;
      continue;
    }
    if (isWideMark(c)) {
      // No space is needed here, so a wide mark counts even as the last character. Adding n steps
      // over all its bytes.
      if (units >= kMinUnits) cut = i + n;
      continue;
    }
    // Six of these characters are enough to reach the 12 units.
    if (base::IsHan(c) || base::IsHiragana(c) || base::IsKatakana(c) || base::IsHangul(c)) {
      units += 2;
    } else if (base::IsLetter(c) || base::IsDigit(c)) {
      units += 1;
    }
  }
  return cut;
}

// Text is taken from the sentencer under the sentence lock, but sentences are added and events
// reported only after it is released, because addSentence takes the commit and state locks.
void Controller::handleEngine(const stt::Event& e) {
  switch (e.Kind) {
    case stt::KindPartial: {
      std::string line;
      {
        std::lock_guard lock(sentMu_);
        // A partial counts as speech too: without this, flushIdle could cut the pending text while
        // the speaker is still in mid-sentence.
        heardAt_ = base::Now();
        // Final text that has not become a sentence yet comes first, then the partial that
        // continues it.
        line = stt::JoinText(sent_ ? sent_->Pending() : std::string(), base::TrimSpace(e.Text));
      }
      report(partialEvent(std::move(line)));
      return;
    }
    case stt::KindFinal: {
      std::string text = base::TrimSpace(e.Text);
      if (text.empty()) return;
      std::vector<std::string> sentences;
      std::string pending;
      {
        std::lock_guard lock(sentMu_);
        heardAt_ = base::Now();
        // Without a sentencer the text is dropped.
        if (!sent_) return;
        sentences = sent_->Push(text);
        pending = sent_->Pending();
      }
      std::optional<base::WallTime> heard;
      // A default time means that the engine gave none; logLatency then leaves out the "stt" part.
      if (e.Heard != base::WallTime{}) heard = e.Heard;
      // The sentences are added before the remainder is reported, so their records exist by the
      // time the live line shrinks.
      for (const auto& s : sentences) addSentence(s, heard);
      if (!pending.empty()) report(partialEvent(std::move(pending)));
      return;
    }
    case stt::KindError: {
      bool paused;
      base::LogFunc log;
      {
        std::lock_guard lock(mu_);
        // State and log function are copied under the lock and used after it, as neither report
        // nor the log may run while it is held.
        paused = state_ == StatePaused;
        log = log_;
      }
      base::Error err = e.Err.value_or(base::Error("recognition error"));
      if (paused) {
        if (log) log(fmt::format("engine error while paused: {}", err.message()));
        return;
      }
      report(errorEvent(err));
      return;
    }
    case stt::KindStatus: {
      Event ev;
      ev.Kind = EventDetail;
      ev.Detail = e.Text;
      report(std::move(ev));
      return;
    }
  }
}

// Ends text that no further speech completes. With the default timings it is flushed about 1 to
// 1.15 s after the last partial or final text. The done signal comes after the loop, so whoever
// waits for it knows that no more sentences come from here.
void Controller::flushIdle(base::Context ctx, Done done) {
  while (!ctx.Wait(timings_.IdleCheck)) {
    std::vector<std::string> sentences;
    {
      std::lock_guard lock(sentMu_);
      // Checked and flushed under the lock that guards heardAt_, so new speech cannot arrive
      // between the two.
      if (sent_ && !sent_->Pending().empty() && base::Now() - heardAt_ >= timings_.SentenceIdle) {
        sentences = sent_->Flush();
      }
    }
    for (const auto& s : sentences) addSentence(s, std::nullopt);
  }
  done.raise();
}

bool Controller::reserveTranslation() {
  // Test and count share one lock: once sentencesClosed_ is set under it, no reservation from here
  // can follow.
  std::lock_guard lock(mu_);
  if (sentencesClosed_) return false;
  translations_.Add(1);
  return true;
}

// Reserves first, then records and queues the sentence, then picks the translator. The reservation
// is given back here when translation is skipped, otherwise at the end of translationTask.
void Controller::addSentence(const std::string& sentence, std::optional<base::WallTime> heard) {
  if (!reserveTranslation()) {
    base::LogFunc log;
    {
      std::lock_guard lock(mu_);
      log = log_;
    }
    if (log) log(fmt::format("sentence after stop dropped ({} bytes)", sentence.size()));
    return;
  }
  TaskTimes times{heard, base::WallNow(), std::nullopt};
  session::Record rec;
  std::vector<translate::Turn> context;
  {
    // Adding and queueing under one lock keeps IDs and commit order in step
    // when the engine, the flusher and Stop add sentences at once.
    std::lock_guard lock(commitMu_);
    rec = sess_->AddOriginal(sentence, times.started);
    // Reported before the commit lock is released, so the interface sees the new record before any
    // update to it; previews and results need the same lock.
    report(recordEvent(EventRecordAdded, rec));
    order_.push_back(rec.ID);
    waiting_[rec.ID] = rec;
    // Copied before this sentence joins the list, so it is not its own context. Turns still being
    // translated appear with an empty translation.
    for (const auto& r : recent_) context.push_back(r.turn);
    recent_.push_back(RecentTurn{rec.ID, translate::Turn{sentence, ""}});
    // With three turns kept, adding a fourth drops the oldest. A translation that arrives for a
    // dropped turn finds no entry in finish and is simply not used as context.
    if (recent_.size() > kContextTurns) recent_.erase(recent_.begin());
  }
  TranslatorRef tr;
  bool skip;
  {
    std::lock_guard lock(mu_);
    tr = translate_;
    skip = skipTranslate_ || !tr.t;
    // Counted under the same lock as the copy, so a translator replaced right after this is not
    // closed while the task still needs it.
    if (!skip) tr.users->Add(1);
  }
  if (skip) {
    // Even untranslated sentences pass through finish, so they wait behind earlier ones that are
    // still being translated.
    finish(rec.ID, "", std::nullopt);
    translations_.Done();
    return;
  }
  // The thread is detached; self keeps the controller alive until it ends.
  spawn([self = shared_from_this(), tr, rec, context = std::move(context), times] {
    self->translationTask(tr, rec, context, times);
  });
}

void Controller::translationTask(TranslatorRef tr, session::Record rec, std::vector<translate::Turn> context,
                                 TaskTimes times) {
  std::optional<base::TimePoint> lastPreview;
  const int64_t id = rec.ID;
  // Holds locals by reference, so it must not be called once run has returned.
  StreamFunc onStream = [&](const std::string& soFar) {
    if (!times.firstStream) times.firstStream = base::WallNow();
    // Runs for each piece, ahead of the spacing check, so early speech also sees text that no
    // preview shows.
    stream(id, soFar);
    auto now = base::Now();
    // With 60 ms spacing, pieces at 0, 30 and 70 ms give previews at 0 and 70. Nothing is lost, as
    // each piece carries the whole text so far.
    if (lastPreview && now - *lastPreview < timings_.PreviewSpacing) return;
    lastPreview = now;
    std::lock_guard lock(commitMu_);
    auto it = waiting_.find(id);
    // A late preview must not replace a result already shown or committed.
    if (it == waiting_.end() || results_.count(id)) return;
    session::Record preview = it->second;
    preview.Translation = base::TrimSpace(soFar);
    report(recordEvent(EventRecordUpdated, std::move(preview)));
  };
  auto result = run(tr.t, rec.Original, context, onStream);
  // Released as soon as the call is over, so a replaced translator need not wait for the commit.
  // The reservation goes last, after finish, so that waiting on translations_ covers the commit
  // too.
  tr.users->Done();
  logLatency(id, times, !result);
  if (result) {
    finish(id, *result, std::nullopt);
  } else {
    finish(id, "", result.error());
  }
  translations_.Done();
}

base::Result<std::string> Controller::run(const std::shared_ptr<Translator>& t, const std::string& text,
                                          const std::vector<translate::Turn>& context, StreamFunc onStream) {
  std::shared_ptr<Slots> slots;
  {
    std::lock_guard lock(mu_);
    // The pointer is kept for the whole call, so the slot goes back to the semaphore it came from
    // even if slots_ is replaced meanwhile.
    slots = slots_;
  }
  // The wait for a slot comes before the deadline is set and does not use it up.
  slots->sem.acquire();
  bool speaking;
  {
    std::lock_guard lock(mu_);
    // Commits are in order, so one slow translation holds back the speech of all later ones; with
    // a speaker the shorter deadline applies, 20 s instead of 90 by default.
    speaking = speaker_ != nullptr;
  }
  // A fresh token: stopping the recording never cancels a translation.
  auto [ctx, cancel] =
      base::WithTimeout(base::Context(), speaking ? timings_.TranslateDeadlineSpeaking : timings_.TranslateDeadline);
  auto result = t->Translate(ctx, text, context, std::move(onStream));
  cancel();
  slots->sem.release();
  return result;
}

void Controller::stream(int64_t id, const std::string& soFar) {
  std::lock_guard lock(commitMu_);
  if (!waiting_.count(id) || results_.count(id)) return;
  streamed_[id] = base::TrimSpace(soFar);
  // Speaks only if this record is the head. Text of later records stays in streamed_ until finish
  // moves them to the front.
  speakAheadLocked();
}

void Controller::logLatency(int64_t id, const TaskTimes& times, bool failed) {
  base::LogFunc log;
  {
    std::lock_guard lock(mu_);
    log = log_;
  }
  if (!log) return;
  std::string line = fmt::format("latency id={}", id);
  if (times.heard) line += " stt=" + base::FormatDuration(times.started - *times.heard);
  if (times.firstStream) line += " ttft=" + base::FormatDuration(*times.firstStream - times.started);
  line += " translate=" + base::FormatDuration(base::WallNow() - times.started);
  if (failed) line += " failed";
  log(line);
}

// Returns false when the record is no longer waiting, which is how retryTask learns that it was
// committed. A second result for a waiting record replaces the first.
bool Controller::finish(int64_t id, const std::string& translation, const std::optional<base::Error>& err) {
  std::lock_guard lock(commitMu_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return false;
  results_[id] = Result{translation, err};
  if (!err) {
    for (auto& r : recent_)
      if (r.id == id) r.turn.Translation = base::TrimSpace(translation);
  }
  // A result behind the head is shown at once but not yet written. The head needs no such event,
  // since commitHeadLocked reports it right away.
  if (order_.empty() || order_.front() != id) {
    session::Record provisional = it->second;
    if (err) {
      provisional.Status = session::StatusFailed;
      provisional.Translation.clear();
      provisional.Error = err->message();
    } else {
      provisional.Status = session::StatusDone;
      provisional.Translation = base::TrimSpace(translation);
      provisional.Error.clear();
    }
    report(recordEvent(EventRecordUpdated, std::move(provisional)));
  }
  // Commit first: that may bring forward a record whose streamed clauses can now be spoken.
  commitHeadLocked();
  speakAheadLocked();
  return true;
}

// With 1, 2, 3 queued and results for 2 and 3, nothing is written; when 1 finishes, all three are
// committed in a row. Needs the commit lock.
void Controller::commitHeadLocked() {
  while (!order_.empty() && results_.count(order_.front())) {
    const int64_t id = order_.front();
    order_.erase(order_.begin());
    Result res = std::move(results_[id]);
    results_.erase(id);
    session::Record rec = std::move(waiting_[id]);
    waiting_.erase(id);
    std::string spoken = spoken_.count(id) ? spoken_[id] : std::string();
    spoken_.erase(id);
    streamed_.erase(id);

    session::Committed committed = sess_->Complete(id, res.text, res.err);
    if (committed.Err) {
      report(errorEvent(writeFailed(*committed.Err)));
      // The card must not stay "translating" for ever.
      rec.Status = session::StatusFailed;
      rec.Translation.clear();
      rec.Error = committed.Err->message();
      report(recordEvent(EventRecordUpdated, std::move(rec)));
      continue;
    }
    report(recordEvent(EventRecordUpdated, committed.Record));
    // A failed translation is committed but not spoken.
    if (res.err) continue;
    std::string text = base::TrimSpace(res.text);
    // Removes what speakAheadLocked has already queued. If the final text does not begin with it,
    // the whole text is queued.
    if (!spoken.empty() && text.starts_with(spoken)) text = base::TrimSpace(std::string_view(text).substr(spoken.size()));
    if (text.empty()) continue;
    std::shared_ptr<Speaker> speaker;
    {
      std::lock_guard state(mu_);
      speaker = speaker_;
    }
    // Queued under the commit lock, so speech follows the order of the commits.
    if (speaker) speaker->Enqueue(id, text);
  }
}

// Queues finished clauses of the head while its translation is still streaming. Other records are
// left alone, since their speech would overtake the head's. Needs the commit lock.
void Controller::speakAheadLocked() {
  if (order_.empty()) return;
  const int64_t head = order_.front();
  if (results_.count(head)) return;
  auto s = streamed_.find(head);
  if (s == streamed_.end()) return;
  const std::string& streamed = s->second;
  std::string spoken = spoken_.count(head) ? spoken_[head] : std::string();
  // The stream has changed words already spoken, so nothing more is said ahead and the rest is
  // left to the commit.
  if (!streamed.starts_with(spoken)) return;
  // Counting starts after the spoken part, so each further piece needs 12 units of its own.
  size_t n = clauseEnd(std::string_view(streamed).substr(spoken.size()));
  if (n == 0) return;
  std::shared_ptr<Speaker> speaker;
  bool early;
  {
    std::lock_guard state(mu_);
    speaker = speaker_;
    early = early_;
  }
  if (!speaker || !early) return;
  speaker->Enqueue(head, streamed.substr(spoken.size(), n));
  // Must go with the Enqueue: this prefix is what the commit leaves out.
  spoken_[head] = streamed.substr(0, spoken.size() + n);
}

// Does nothing for an unknown record, before a start or once closed. The reservation is made under
// the same lock as that check.
void Controller::Retry(int64_t id) {
  std::optional<session::Record> rec;
  for (auto& r : sess_->Snapshot())
    if (r.ID == id) {
      rec = r;
      break;
    }
  TranslatorRef tr;
  bool skip;
  {
    std::lock_guard lock(mu_);
    if (closed_ || !ctx_ || !rec) return;
    tr = translate_;
    skip = skipTranslate_ || !tr.t;
    translations_.Add(1);
    if (!skip) tr.users->Add(1);
  }
  spawn([self = shared_from_this(), tr, skip, rec = *rec] { self->retryTask(tr, skip, rec); });
}

// Goes through finish first: a record still waiting takes the new result in its place in the
// order. Only a committed one is written directly, with the error if the retry failed too. The
// retry runs without context or previews.
void Controller::retryTask(TranslatorRef tr, bool skip, session::Record rec) {
  std::string text;
  std::optional<base::Error> err;
  if (!skip) {
    auto r = run(tr.t, rec.Original, {}, nullptr);
    tr.users->Done();
    if (r) {
      text = *r;
    } else {
      err = r.error();
    }
  }
  if (!finish(rec.ID, text, err)) {
    // Already committed: the transcript gets a further section.
    session::Committed out = err ? sess_->Complete(rec.ID, "", err) : sess_->RetrySection(rec.ID, text);
    if (out.Err) {
      report(errorEvent(writeFailed(*out.Err)));
    } else {
      report(recordEvent(EventRecordUpdated, out.Record));
    }
  }
  translations_.Done();
}

}  // namespace quorlex::pipeline
