/*
 * Runs a recording: a capture task puts audio into a shared queue, an engine task takes it from
 * there and passes its events to handleEngine, and finished sentences go on to translation. mu_
 * guards the state, the contexts and the Done signals; sentMu_ and commitMu_ guard the sentencer
 * and the sentence lists. The methods here copy what they need under a lock, then cancel, wait and
 * report with it released. Start comes first; Pause, Resume and the switches act on a running
 * recording, and Stop winds it down.
 */
#include "internal/pipeline/controller.h"

#include <fmt/format.h>

#include "internal/pipeline/events.h"

namespace quorlex::pipeline {

using namespace detail;

// A one-shot signal made from a cancellable context: raise cancels it, and waiters block on ctx,
// with a time limit where they pass one.
Controller::Done Controller::Done::Make() {
  auto [ctx, raise] = base::WithCancel(base::Context());
  return Done{ctx, raise};
}

// Tasks capture shared_from_this(), so the controller has to live in a shared_ptr before Start;
// the captured pointer keeps it alive until the task ends.
std::shared_ptr<Controller> New(std::shared_ptr<session::Session> sess,
                                            std::shared_ptr<stt::Engine> engine, std::shared_ptr<Capture> capture,
                                            std::shared_ptr<Translator> translator, bool skip, EventFunc emit,
                                            Timings timings) {
  std::shared_ptr<Controller> c(new Controller());
  c->sess_ = std::move(sess);
  c->engine_ = std::move(engine);
  c->capture_ = std::move(capture);
  c->translate_.t = std::move(translator);
  c->skipTranslate_ = skip;
  c->emit_ = std::move(emit);
  c->timings_ = timings;
  return c;
}

void Controller::report(Event e) {
  if (emit_) emit_(e);
}

// A translator without a limit, a limit of zero or less, and a null translator all get
// kDefaultConcurrency.
int Controller::translationConcurrency(const std::shared_ptr<Translator>& t) {
  if (auto* c = dynamic_cast<ConcurrencyLimit*>(t.get())) {
    int n = c->Concurrency();
    if (n > 0) return n;
  }
  return kDefaultConcurrency;
}

pipeline::State Controller::State() {
  std::lock_guard lock(mu_);
  return state_;
}

base::Result<void> Controller::Start(const base::Context& parent, const config::Source& source) {
  std::shared_ptr<Translator> translator;
  base::Context ctx;
  bool skip;
  {
    std::lock_guard lock(mu_);
    if (state_ == StateListening || state_ == StateStarting) return base::Fail("已经在录音");
    auto [c, cancel] = base::WithCancel(parent);
    ctx_ = c;
    cancel_ = cancel;
    audio_ = std::make_shared<stt::ChunkChan>(kAudioQueueChunks);
    source_ = source;
    closed_ = false;
    sentencesClosed_ = false;
    state_ = std::string(StateStarting);
    slots_ = std::make_shared<Slots>(translationConcurrency(translate_.t));
    translator = translate_.t;
    ctx = c;
    skip = skipTranslate_;
  }
  if (auto* w = dynamic_cast<Warmer*>(translator.get()); w && !skip) {
    spawn([self = shared_from_this(), translator, ctx] { dynamic_cast<Warmer*>(translator.get())->Warm(ctx); });
  }
  {
    std::lock_guard lock(sentMu_);
    sent_ = stt::NewSentencer(kMinWords, kMaxWords);
    heardAt_ = base::Now();
  }
  {
    std::lock_guard lock(commitMu_);
    order_.clear();
    recent_.clear();
    waiting_.clear();
    results_.clear();
    streamed_.clear();
    spoken_.clear();
  }
  Done flusher = Done::Make();
  flusherDone_ = flusher;
  spawn([self = shared_from_this(), ctx, flusher] { self->flushIdle(ctx, flusher); });
  report(stateEvent(StateStarting));
  {
    std::lock_guard lock(mu_);
    // Stopped meanwhile by the shutdown task: nothing more is started.
    if (closed_) return {};
    // Checking closed_ and starting the engine under one lock leaves Stop no gap: it either
    // prevents this engine or finds its Done to wait for.
    runEngineLocked(engine_);
  }
  setListening(source);
  return {};
}

// The caller holds mu_, and ctx_ must be set. Each run gets its own child context and Done, so
// SwitchEngine can end one engine while capture goes on.
void Controller::runEngineLocked(std::shared_ptr<stt::Engine> engine) {
  auto [ctx, cancel] = base::WithCancel(*ctx_);
  Done done = Done::Make();
  engine_ = engine;
  engineCancel_ = cancel;
  engineDone_ = done;
  spawn([self = shared_from_this(), engine, ctx, done] { self->engineTask(engine, ctx, done); });
}

void Controller::engineTask(std::shared_ptr<stt::Engine> engine, base::Context ctx, Done done) {
  auto self = shared_from_this();
  base::Result<void> result = engine->Start(ctx, *audio_, [self](const stt::Event& e) { self->handleEngine(e); });
  bool requested, paused;
  base::LogFunc log;
  {
    // Reading the state and raising done under one lock pairs with Resume. If this runs first,
    // Resume sees the signal and starts a new engine; if Resume runs first, the state here is no
    // longer paused and a failure is reported instead of lost.
    std::lock_guard lock(mu_);
    requested = state_ == StateStopped || closed_ || ctx.IsDone();
    paused = state_ == StatePaused;
    log = log_;
    done.raise();
  }
  // An end that was asked for, by Stop or SwitchEngine, stays silent, and a failure while
  // listening becomes StateError. An end during a pause is only logged, since Resume restarts the
  // engine.
  if (!paused || requested) {
    if (!result && !base::IsCancelled(result.error()) && !requested) {
      report(errorEvent(result.error()));
      setState(StateError, result.error().message());
    }
    return;
  }
  if (log) {
    const base::Error* err = result ? nullptr : &result.error();
    log(fmt::format("engine ended while paused: {}", base::Describe(err)));
  }
}

void Controller::startCapture(const config::Source& source, std::optional<uint64_t> onlyIfGeneration) {
  base::Context ctx;
  Done done = Done::Make();
  {
    std::lock_guard lock(mu_);
    if (!ctx_) return;
    if (onlyIfGeneration) {
      // A switch starts its capture only while it is still the latest word:
      // still listening, its source still the wanted one, and no capture
      // started by anyone since it stopped the old one.
      if (state_ != StateListening || source_ != source || captureGeneration_ != *onlyIfGeneration) return;
    }
    // Two switches to the same source may both note generation 4. The first to get here makes it
    // 5, so the other finds a mismatch and starts no second capture.
    ++captureGeneration_;
    auto [c, cancel] = base::WithCancel(*ctx_);
    ctx = c;
    captureCancel_ = cancel;
    captureDone_ = done;
  }
  spawn([self = shared_from_this(), ctx, source, done] { self->captureTask(ctx, source, done); });
}

void Controller::captureTask(base::Context ctx, config::Source source, Done done) {
  auto self = shared_from_this();
  auto result = capture_->Start(ctx, source, *audio_, [self](double v) { self->level(v); });
  if (!result && !base::IsCancelled(result.error()) && !ctx.IsDone()) {
    report(errorEvent(result.error()));
    setState(StateError, result.error().message());
  }
  done.raise();
}

void Controller::setListening(const config::Source& source) {
  {
    std::lock_guard lock(mu_);
    // Stop may have run since the engine was started; without this check its stopped state would
    // turn back into listening.
    if (closed_) return;
    state_ = std::string(StateListening);
    source_ = source;
  }
  startCapture(source);
  report(stateEvent(StateListening));
}

void Controller::setState(std::string_view state, std::string detail) {
  {
    std::lock_guard lock(mu_);
    state_ = std::string(state);
  }
  report(stateEvent(state, std::move(detail)));
}

void Controller::level(double value) {
  {
    std::lock_guard lock(mu_);
    auto now = base::Now();
    // With a spacing of 100 ms, levels at 0, 40 and 100 ms give events for the first and the last.
    if (lastLevelAt_ && now - *lastLevelAt_ < timings_.LevelSpacing) return;
    lastLevelAt_ = now;
  }
  report(levelEvent(value));
}

// Cancels capture only; the engine runs on, and Resume restarts it only if it has ended. The zero
// level goes straight to report, since level could drop it as too soon.
void Controller::Pause() {
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    if (state_ != StateListening) return;
    state_ = std::string(StatePaused);
    cancel = captureCancel_;
  }
  cancel();
  report(stateEvent(StatePaused));
  report(levelEvent(0));
}

base::Result<void> Controller::Resume(const config::Source& source) {
  std::optional<Done> previous;
  bool captureEnded;
  bool fromPaused;
  {
    std::lock_guard lock(mu_);
    if (state_ != StatePaused && state_ != StateError) return base::Fail("当前不在暂停状态");
    fromPaused = state_ == StatePaused;
    previous = captureDone_;
    captureEnded = !previous || previous->Raised();
    state_ = std::string(StateListening);
    source_ = source;
    if (!engineDone_ || engineDone_->Raised()) runEngineLocked(engine_);
  }
  // After a pause the old capture was cancelled, so it gets a bounded time to end before the new
  // one starts. After an error it may still be running, for example when only the engine failed,
  // and a second one would feed the same queue.
  if (fromPaused) {
    if (previous) previous->ctx.Wait(timings_.CaptureRestartWait);
    startCapture(source);
  } else if (captureEnded) {
    startCapture(source);
  }
  report(stateEvent(StateListening));
  return {};
}

base::Result<void> Controller::SwitchEngine(std::shared_ptr<stt::Engine> engine) {
  base::CancelFunc cancel;
  std::optional<Done> done;
  {
    std::lock_guard lock(mu_);
    if (closed_ || !ctx_ || state_ == StateStopped) return base::Fail("没有在录音");
    cancel = engineCancel_;
    done = engineDone_;
  }
  cancel();
  if (done) done->ctx.Wait(timings_.EngineStopWait);
  bool wasError = false, captureEnded = false;
  config::Source source;
  {
    std::lock_guard lock(mu_);
    // Stop may have run during the unlocked wait, so the state is checked again before the new
    // engine starts.
    if (closed_ || state_ == StateStopped) return base::Fail("录音已结束");
    runEngineLocked(std::move(engine));
    if (state_ == StateError) {
      wasError = true;
      state_ = std::string(StateListening);
      captureEnded = !captureDone_ || captureDone_->Raised();
    }
    source = source_;
  }
  if (wasError && captureEnded) startCapture(source);
  if (wasError) report(stateEvent(StateListening));
  return {};
}

// Unless listening, only notes the source. The generation is read together with the cancel
// function, so startCapture can tell whether another capture began during the wait.
void Controller::SwitchSource(const config::Source& source) {
  base::CancelFunc cancel;
  std::optional<Done> done;
  uint64_t generation;
  {
    std::lock_guard lock(mu_);
    source_ = source;
    if (state_ != StateListening) return;
    cancel = captureCancel_;
    done = captureDone_;
    generation = captureGeneration_;
  }
  cancel();
  if (done) done->ctx.Wait(timings_.CaptureRestartWait);
  startCapture(source, generation);
}

void Controller::ConfigureTranslation(std::shared_ptr<Translator> translator, bool skip) {
  TranslatorRef previous;
  {
    std::lock_guard lock(mu_);
    previous = translate_;
    // A new translator gets a fresh TranslatorRef, so the old one's users can be waited for apart
    // from later work.
    if (translator != translate_.t) translate_ = TranslatorRef{translator};
    skipTranslate_ = skip;
    if (slots_) {
      int n = translationConcurrency(translate_.t);
      if (n != slots_->capacity) slots_ = std::make_shared<Slots>(n);
    }
  }
  if (!previous.t || previous.t == translator) return;
  if (!dynamic_cast<Closer*>(previous.t.get())) return;
  // Closing may stop a local server: wait until no translation uses it.
  spawn([previous] {
    previous.users->Wait();
    dynamic_cast<Closer*>(previous.t.get())->Close();
  });
}

void Controller::ConfigureSpeaker(std::shared_ptr<Speaker> speaker) {
  std::lock_guard lock(mu_);
  speaker_ = std::move(speaker);
}

void Controller::SetEarlySpeech(bool on) {
  std::lock_guard lock(mu_);
  early_ = on;
}

void Controller::SetLog(base::LogFunc log) {
  std::lock_guard lock(mu_);
  log_ = std::move(log);
}

// Winds down along the path of the data: capture, engine and flusher, leftover text, translations,
// translator, speaker. State() answers stopped from the start, but the event comes only after the
// speaker has drained. A call while already stopped returns at once.
void Controller::Stop() {
  base::CancelFunc captureCancel, cancel;
  std::optional<Done> captureDone, engineDone, flusherDone;
  {
    std::lock_guard lock(mu_);
    if (state_ == StateStopped) return;
    captureCancel = captureCancel_;
    captureDone = captureDone_;
    cancel = cancel_;
    engineDone = engineDone_;
    flusherDone = flusherDone_;
    closed_ = true;
    state_ = std::string(StateStopped);
  }
  captureCancel();
  if (captureDone) captureDone->ctx.Wait(timings_.CaptureStopWait);
  cancel();
  if (engineDone) engineDone->ctx.Wait(timings_.EngineStopWait);
  // No time limit here: the flusher has to be gone before the last text is taken below.
  if (flusherDone) flusherDone->ctx.Wait();

  std::vector<std::string> last;
  {
    std::lock_guard lock(sentMu_);
    if (sent_) last = sent_->Flush();
  }
  for (const auto& s : last) addSentence(s, std::nullopt);
  {
    // An engine that outlived its wait may still report text; nothing may
    // start behind the wait below.
    std::lock_guard lock(mu_);
    sentencesClosed_ = true;
  }
  translations_.Wait();

  std::shared_ptr<Speaker> speaker;
  std::shared_ptr<Translator> translator;
  {
    // Read after the wait, since ConfigureTranslation may have replaced the translator meanwhile.
    std::lock_guard lock(mu_);
    speaker = speaker_;
    translator = translate_.t;
  }
  if (auto* c = dynamic_cast<Closer*>(translator.get())) c->Close();
  if (speaker) speaker->Drain();
  report(stateEvent(StateStopped));
  report(levelEvent(0));
}

}  // namespace quorlex::pipeline
