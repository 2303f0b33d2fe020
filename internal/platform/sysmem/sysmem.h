// Installed physical memory, as a memory-status call reports it.
//
// On Linux the figure is MemTotal of /proc/meminfo (kB there, bytes here).
// Tests replace the source so that advice based on the figure can be checked
// with exact byte counts. Threading: TotalBytes may be called from any
// thread; SetSource is meant for test set-up and takes a lock as well.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorlex::platform::sysmem {

// The installed memory in bytes; nothing when it cannot be read.
std::optional<uint64_t> TotalBytes();

// Where the figure comes from; an empty function restores /proc/meminfo.
using Source = std::function<std::optional<uint64_t>()>;
void SetSource(Source source);

// MemTotal of a meminfo file, in bytes.
std::optional<uint64_t> ReadMemTotal(const std::string& path = "/proc/meminfo");
// MemTotal of meminfo text ("MemTotal:  24680700 kB"), in bytes.
std::optional<uint64_t> ParseMemTotal(std::string_view meminfo);

}  // namespace quorlex::platform::sysmem
