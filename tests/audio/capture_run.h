// Runs a Capture on a task of its own and collects what it sends and logs.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/audio/capture.h"

namespace quorlex::audio::testing {

// Start blocks until the capture ends, so it runs on its own thread while the test reads chunks
// and polls logs and levels. The capture is held by reference and must outlive the run.
class CaptureRun {
 public:
  CaptureRun(Capture& capture, std::string source, size_t queue = 600) : chunks_(queue) {
    // Set before the thread starts, so the first lines that Start logs are kept.
    capture.Log = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      logs_.emplace_back(line);
    };
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    task_ = std::thread([this, &capture, ctx = ctx, source = std::move(source)] {
      auto r = capture.Start(ctx, source, chunks_, [this](double level) {
        std::lock_guard lock(mu_);
        levels_.push_back(level);
      });
      // The lock is taken after Start has returned, as the callbacks need the same mutex. Result
      // and flag change together, so WaitDone cannot see done_ without a result.
      std::lock_guard lock(mu_);
      result_ = r;
      done_ = true;
    });
  }
  // Joins the thread before the members it uses are destroyed. After an explicit Stop the thread
  // is no longer joinable and the join is skipped.
  ~CaptureRun() { Stop(); }

  // Cancels and waits; the result of Start.
  base::Result<void> Stop() {
    cancel_();
    if (task_.joinable()) task_.join();
    std::lock_guard lock(mu_);
    // The join guarantees that result_ has been set.
    return *result_;
  }
  // Waits for Start to return by itself.
  std::optional<base::Result<void>> WaitDone(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mu_);
        if (done_) return result_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Means that Start is still running, which differs from a returned error.
    return std::nullopt;
  }
  // The next chunk within the timeout.
  std::optional<stt::Chunk> Next(std::chrono::milliseconds timeout) { return chunks_.RecvFor(timeout); }
  // Every chunk received within d.
  std::vector<stt::Chunk> Collect(std::chrono::milliseconds d) {
    std::vector<stt::Chunk> out;
    auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
      auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return out;
      // Waits just for the time left, so the total stays near d however many chunks arrive.
      if (auto c = chunks_.RecvFor(left)) out.push_back(std::move(*c));
    }
  }
  std::vector<std::string> Logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  // Waits until a log line starting with prefix appears.
  bool WaitLog(const std::string& prefix, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      // Logs() hands out a copy, so the lock is free while lines are compared. Earlier lines count
      // too: a prefix that was logged before the call matches at once.
      for (const auto& l : Logs()) {
        if (l.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<double> Levels() {
    std::lock_guard lock(mu_);
    return levels_;
  }
  stt::ChunkChan& chunks() { return chunks_; }

 private:
  stt::ChunkChan chunks_;
  base::CancelFunc cancel_;
  std::thread task_;
  std::mutex mu_;
  std::vector<std::string> logs_;
  std::vector<double> levels_;
  std::optional<base::Result<void>> result_;
  bool done_ = false;
};

}  // namespace quorlex::audio::testing
