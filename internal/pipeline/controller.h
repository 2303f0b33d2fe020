// The recording controller: runs one recording from capture through
// recognition, sentences and translation to the ordered commit into the
// transcript and the speaker, and reports every step as an Event.
//
// Ownership: made by New as a std::shared_ptr; every task it starts (capture,
// engine, idle flusher, warm-up, one per translation and retry) holds a
// reference, so the controller lives until the last task has ended. Stop
// waits for the capture (up to CaptureStopWait), the engine (up to
// EngineStopWait), the flusher and every translation; translations are never
// cancelled, each ends by its own deadline.
//
// Threading: every operation may be called from any thread. Events are
// reported synchronously on the thread that produced them, some under the
// commit lock: the callback must return at once and never call back into
// the controller.
//
// Locks, in the only order they are taken: commit lock, then state lock or
// the transcript's lock or the speaker's locks. The sentence lock is never
// held with another. No lock is held while the engine, capture, translator
// or log are called.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/pipeline/types.h"
#include "internal/stt/sentencer.h"

namespace quorlex::pipeline {

// Timings of one controller; the defaults are the product's.
struct Timings {
  base::Duration SentenceIdle = std::chrono::seconds(1);
  base::Duration IdleCheck = std::chrono::milliseconds(150);
  base::Duration LevelSpacing = std::chrono::milliseconds(50);
  base::Duration PreviewSpacing = std::chrono::milliseconds(60);
  base::Duration TranslateDeadline = std::chrono::seconds(90);
  base::Duration TranslateDeadlineSpeaking = std::chrono::seconds(20);
  base::Duration CaptureStopWait = std::chrono::seconds(5);
  base::Duration EngineStopWait = std::chrono::seconds(15);
  base::Duration CaptureRestartWait = std::chrono::seconds(3);
};

inline constexpr size_t kAudioQueueChunks = 600;  // 60 s of audio
inline constexpr int kMinWords = 2;
inline constexpr int kMaxWords = 28;
inline constexpr int kDefaultConcurrency = 4;
inline constexpr size_t kContextTurns = 3;

// Byte offset after the last clause end of `text` that follows at least 12
// units of content (2 per CJK character, 1 per other letter or digit);
// 0 when there is none.
size_t clauseEnd(std::string_view text);

class Controller;

// A controller in state "stopped"; nothing runs until Start. The translator
// may be absent when translation is off.
std::shared_ptr<Controller> New(std::shared_ptr<session::Session> sess, std::shared_ptr<stt::Engine> engine,
                                std::shared_ptr<Capture> capture, std::shared_ptr<Translator> translator, bool skip,
                                EventFunc emit, Timings timings = {});

class Controller : public std::enable_shared_from_this<Controller> {
 public:

  pipeline::State State();
  base::Result<void> Start(const base::Context& ctx, const config::Source& source);
  void Pause();
  base::Result<void> Resume(const config::Source& source);
  base::Result<void> SwitchEngine(std::shared_ptr<stt::Engine> engine);
  void SwitchSource(const config::Source& source);
  // The replaced translator is closed once the translations that took it
  // have ended, on a task of its own.
  void ConfigureTranslation(std::shared_ptr<Translator> translator, bool skip);
  void ConfigureSpeaker(std::shared_ptr<Speaker> speaker);
  void SetEarlySpeech(bool on);
  void SetLog(base::LogFunc log);
  void Stop();
  void Retry(int64_t id);

  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

 private:
  friend std::shared_ptr<Controller> New(std::shared_ptr<session::Session>, std::shared_ptr<stt::Engine>,
                                         std::shared_ptr<Capture>, std::shared_ptr<Translator>, bool, EventFunc,
                                         Timings);
  Controller() = default;

  // A raised-once signal that tasks can be waited on with a timeout.
  struct Done {
    base::Context ctx;
    base::CancelFunc raise;
    static Done Make();
    bool Raised() const { return ctx.IsDone(); }
  };
  // A translator together with the count of tasks still using it.
  struct TranslatorRef {
    std::shared_ptr<Translator> t;
    std::shared_ptr<base::WaitGroup> users = std::make_shared<base::WaitGroup>();
  };
  struct Slots {
    explicit Slots(int n) : capacity(n), sem(n) {}
    int capacity;
    std::counting_semaphore<> sem;
  };
  struct Result {
    std::string text;
    std::optional<base::Error> err;
  };
  struct RecentTurn {
    int64_t id;
    translate::Turn turn;
  };
  // What a translation task knows of its sentence.
  struct TaskTimes {
    std::optional<base::WallTime> heard;
    base::WallTime started;
    std::optional<base::WallTime> firstStream;
  };

  // lifecycle (controller.cpp)
  void runEngineLocked(std::shared_ptr<stt::Engine> engine);
  void engineTask(std::shared_ptr<stt::Engine> engine, base::Context ctx, Done done);
  void startCapture(const config::Source& source, std::optional<uint64_t> onlyIfGeneration = std::nullopt);
  void captureTask(base::Context ctx, config::Source source, Done done);
  void setListening(const config::Source& source);
  void setState(std::string_view state, std::string detail);
  void level(double value);
  void report(Event e);
  static int translationConcurrency(const std::shared_ptr<Translator>& t);

  // sentence flow (sentences.cpp)
  void handleEngine(const stt::Event& e);
  void flushIdle(base::Context ctx, Done done);
  void addSentence(const std::string& sentence, std::optional<base::WallTime> heard);
  void translationTask(TranslatorRef tr, session::Record rec, std::vector<translate::Turn> context, TaskTimes times);
  base::Result<std::string> run(const std::shared_ptr<Translator>& t, const std::string& text,
                                const std::vector<translate::Turn>& context, StreamFunc stream);
  void stream(int64_t id, const std::string& soFar);
  void logLatency(int64_t id, const TaskTimes& times, bool failed);
  bool finish(int64_t id, const std::string& translation, const std::optional<base::Error>& err);
  void commitHeadLocked();
  void speakAheadLocked();
  void retryTask(TranslatorRef tr, bool skip, session::Record rec);
  // Reserves a running translation task unless the controller has stopped
  // taking them; the reservation is released by translations_.Done().
  bool reserveTranslation();

  // fixed
  std::shared_ptr<session::Session> sess_;
  std::shared_ptr<Capture> capture_;
  EventFunc emit_;
  Timings timings_;

  // state lock
  std::mutex mu_;
  std::shared_ptr<stt::Engine> engine_;
  TranslatorRef translate_;
  std::shared_ptr<Speaker> speaker_;
  bool early_ = false;
  base::LogFunc log_;
  std::optional<base::Context> ctx_;
  base::CancelFunc cancel_;
  base::CancelFunc captureCancel_;
  std::optional<Done> captureDone_;
  base::CancelFunc engineCancel_;
  std::optional<Done> engineDone_;
  std::string state_ = std::string(StateStopped);
  config::Source source_;
  bool closed_ = false;
  bool skipTranslate_ = false;
  // Set once Stop has added its last sentence: later text is dropped.
  bool sentencesClosed_ = false;
  std::optional<base::TimePoint> lastLevelAt_;
  std::shared_ptr<Slots> slots_;
  uint64_t captureGeneration_ = 0;  // counts captures started

  std::shared_ptr<stt::ChunkChan> audio_;

  // sentence lock
  std::mutex sentMu_;
  std::optional<stt::Sentencer> sent_;
  base::TimePoint heardAt_;

  std::optional<Done> flusherDone_;
  base::WaitGroup translations_;

  // commit lock
  std::mutex commitMu_;
  std::vector<int64_t> order_;
  std::map<int64_t, session::Record> waiting_;
  std::map<int64_t, Result> results_;
  std::vector<RecentTurn> recent_;
  std::map<int64_t, std::string> streamed_;
  std::map<int64_t, std::string> spoken_;
};

}  // namespace quorlex::pipeline
