/*
 * Simulates the GUI host in plain memory. Window setters log the call and then change ordinary
 * fields, while posted functions wait in queue_ until Drain or Run executes them. Run, Quit and
 * WaitForPost meet at wake_mu_, wake_cv_ and the wakes_ counter, which Wake advances. A session
 * goes from Ready through draining to End, and the ready_ and ended_ flags keep the first and last
 * step from happening twice.
 */
#include "internal/platform/gui/fake_host.h"

#include <fmt/format.h>

namespace quorlex::platform::gui {
FakeWindow::FakeWindow(FakeHost* host, WindowOptions options) : host_(host), options_(std::move(options)) {
  Rect wa = host_->WorkArea();
  // Without an explicit position the window is centred in the work area: 800x600 in the default
  // 1920x1050 area lands at (560, 225).
  Point pos = options_.Position.value_or(
      Point{wa.X + (wa.Width - options_.Size.Width) / 2, wa.Y + (wa.Height - options_.Size.Height) / 2});
  bounds_ = {pos.X, pos.Y, options_.Size.Width, options_.Size.Height};
  visible_ = !options_.StartHidden;
}

void FakeWindow::Show() {
  Record("Show");
  visible_ = true;
  focused_ = !options_.NonActivating;
}

void FakeWindow::ShowInactive() {
  Record("ShowInactive");
  // focused_ is left as it was, unlike in Show.
  visible_ = true;
}

void FakeWindow::Hide() {
  Record("Hide");
  visible_ = false;
  focused_ = false;
}

void FakeWindow::Focus() {
  Record("Focus");
  focused_ = !options_.NonActivating;
}

void FakeWindow::Close() {
  // A repeated Close is neither recorded nor passed to the handlers.
  if (closed_) return;
  Record("Close");
  closed_ = true;
  visible_ = false;
  focused_ = false;
  // The handlers move to a local list and the state is already final, so a handler may call Close
  // or OnClosed without disturbing this loop.
  auto handlers = std::move(closed_handlers_);
  for (auto& h : handlers) {
    if (h) h();
  }
}

void FakeWindow::SetTitle(std::string_view title) {
  Record("SetTitle " + std::string(title));
  options_.Title = title;
}

void FakeWindow::SetPosition(Point p) {
  Record(fmt::format("SetPosition {} {}", p.X, p.Y));
  bounds_.X = p.X;
  bounds_.Y = p.Y;
}

void FakeWindow::SetAlwaysOnTop(bool on) {
  Record(on ? "SetAlwaysOnTop true" : "SetAlwaysOnTop false");
  options_.AlwaysOnTop = on;
}

base::Result<void> FakeWindow::SetBackground(std::string_view background) {
  // Recording comes before validation, so a rejected background still shows up in Calls while
  // options_ keeps the old one.
  Record("SetBackground " + std::string(background));
  if (auto bg = ParseBackground(background); !bg) return base::Fail(bg.error());
  options_.Background = background;
  return {};
}

void FakeWindow::SetBackdrop(std::string_view material) {
  Record("SetBackdrop " + std::string(material));
  options_.Backdrop = material;
}

void FakeWindow::OnClosed(std::function<void()> handler) { closed_handlers_.push_back(std::move(handler)); }

base::Result<Probe*> FakeWindow::Draw() {
  // The probe is created by the first Draw and owned by the window, so its callbacks may capture
  // this. If creation fails, probe_ stays null and the next Draw tries again.
  if (!probe_) {
    ProbeOptions po;
    po.OnCopy = [this](std::string_view text) { host_->SetClipboard(text); };
    // A drag moves bounds_ directly and leaves no SetPosition entry in Calls.
    po.OnMove = [this](float dx, float dy) {
      bounds_.X += dx;
      bounds_.Y += dy;
    };
    auto p = Probe::New(options_.View, std::move(po));
    if (!p) return base::Fail(p.error());
    probe_ = std::move(*p);
  }
  // Host and window state is pushed again before each pass, so values injected between two draws
  // take effect in the second.
  probe_->SetWindowSize({bounds_.Width, bounds_.Height});
  probe_->SetDark(host_->Dark());
  probe_->SetBackdrop(backdrop_in_force_);
  probe_->SetReduceTransparency(host_->ReduceTransparency());
  probe_->SetTitleBar(title_bar_height_, 0, 0);
  probe_->Pass();
  return probe_.get();
}

FakeHost::FakeHost() : queue_([this] { Wake(); }) { queue_.BindToCurrentThread(); }

void FakeHost::Wake() {
  {
    // Counting under the mutex keeps a waiter from missing the change between testing its
    // condition and going to sleep.
    std::lock_guard lock(wake_mu_);
    ++wakes_;
  }
  wake_cv_.notify_all();
}

void FakeHost::OnReady(std::function<void()> hook) { ready_hooks_.push_back(std::move(hook)); }
void FakeHost::OnQuit(std::function<void()> hook) { quit_hooks_.push_back(std::move(hook)); }

void FakeHost::Ready() {
  if (ready_) return;
  ready_ = true;
  for (auto& h : ready_hooks_) {
    if (h) h();
  }
}

base::Result<void> FakeHost::Run() {
  queue_.BindToCurrentThread();
  Ready();
  while (!quit_.load()) {
    Drain();
    if (quit_.load()) break;
    std::unique_lock lock(wake_mu_);
    uint64_t seen = wakes_;
    // A post or Quit that arrives after Drain but before the lock is already included in seen, so
    // the counter alone would miss it; the checks of quit_ and Pending catch it.
    wake_cv_.wait(lock, [&] { return wakes_ != seen || quit_.load() || queue_.Pending() > 0; });
  }
  // Work still queued when Quit was called runs before End closes the queue.
  Drain();
  End();
  return {};
}

void FakeHost::Quit() {
  quit_.store(true);
  Wake();
}

void FakeHost::Relaunch() {
  relaunches_.fetch_add(1);
  Quit();
}

base::Result<std::string> FakeHost::UserDataDir() const { return user_data_dir_; }

void FakeHost::Post(std::function<void()> fn) { queue_.Post(std::move(fn)); }

void FakeHost::PostUpdate(const std::shared_ptr<Window>& window, std::function<void()> fn) {
  // The redraw callback holds only a weak reference, so a queued update doesn't keep the window
  // alive, and the redraw is skipped once the window is gone.
  std::weak_ptr<Window> weak = window;
  queue_.Post(std::move(fn), [weak] {
    if (auto w = weak.lock()) w->RequestRedraw();
  });
}

base::Result<void> FakeHost::RunAndWait(std::function<void()> fn) { return queue_.RunAndWait(std::move(fn)); }

base::Result<std::shared_ptr<Window>> FakeHost::NewWindow(WindowOptions options) {
  if (auto ok = ValidateWindowOptions(options); !ok) return base::Fail(ok.error());
  auto w = std::make_shared<FakeWindow>(this, std::move(options));
  // The host keeps a reference to closed windows too, so their recorded calls stay readable.
  windows_.push_back(w);
  return std::shared_ptr<Window>(w);
}

size_t FakeHost::Drain() {
  size_t total = 0;
  // Bounded, so a function that keeps posting itself cannot hang a test.
  for (int round = 0; round < 1000; ++round) {
    size_t ran = queue_.Drain();
    total += ran;
    if (ran == 0) break;
  }
  return total;
}

// Returns at once if something is already queued and false on timeout; it runs nothing itself.
bool FakeHost::WaitForPost(base::Duration timeout) {
  std::unique_lock lock(wake_mu_);
  return wake_cv_.wait_for(lock, timeout, [&] { return queue_.Pending() > 0; });
}

void FakeHost::End() {
  if (ended_) return;
  ended_ = true;
  queue_.Close();
  for (auto& h : quit_hooks_) {
    if (h) h();
  }
}

// Returns the first match in creation order, comparing the current title, so SetTitle changes what
// is found.
std::shared_ptr<FakeWindow> FakeHost::FindWindow(std::string_view title_or_state_key) const {
  for (const auto& w : windows_) {
    if (w->Options().Title == title_or_state_key || w->Options().StateKey == title_or_state_key) return w;
  }
  return nullptr;
}

}  // namespace quorlex::platform::gui
