// Process facts from /proc: parents (for process trees) and image paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorlex::platform::wasapi {

// The parent's process ID, or nothing when the process is gone.
std::optional<uint32_t> ParentProcessID(uint32_t pid);

// Whether pid is root or one of its descendants (walking parent links).
bool InProcessTree(uint32_t pid, uint32_t root);

// The full path of the process's executable, or nothing when unreadable.
std::optional<std::string> ProcessImagePath(uint32_t pid);

}  // namespace quorlex::platform::wasapi
