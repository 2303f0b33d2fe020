// Checks that tests leave no process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace quorlex::testing {

// No such process, or only its zombie is left (an orphan waits for PID 1).
bool ProcessGone(pid_t pid);
// Polls ProcessGone until it holds or the timeout passes.
bool WaitProcessGone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Children of this test process that still run (zombies excluded).
std::vector<pid_t> LiveChildren();

}  // namespace quorlex::testing
