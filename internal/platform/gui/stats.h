// Optional counters of the real host and its windows (found with
// dynamic_cast), for tests and benchmarks of the loop's economy.
#pragma once

#include <cstdint>

namespace quorlex::platform::gui {

class FrameStats {
 public:
  virtual ~FrameStats() = default;
  virtual uint64_t Passes() const = 0;  // passes drawn by this window
};

class LoopStats {
 public:
  virtual ~LoopStats() = default;
  virtual uint64_t LoopIterations() const = 0;  // wake-ups of the UI loop
};

}  // namespace quorlex::platform::gui
