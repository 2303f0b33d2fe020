/*
 * Turns the MemTotal line of meminfo text into a byte count, unless a replacement function has
 * been set. That function sits in one process-wide slot guarded by a mutex, while reading and
 * parsing share no state.
 */
#include "internal/platform/sysmem/sysmem.h"

#include <charconv>
#include <mutex>

#include "internal/base/files.h"
#include "internal/base/text.h"

namespace quorlex::platform::sysmem {
namespace {

std::mutex sourceMu;
Source& source() {
  static Source s;
  return s;
}

}  // namespace

std::optional<uint64_t> ParseMemTotal(std::string_view meminfo) {
  for (const std::string& line : base::Split(meminfo, "\n")) {
    std::vector<std::string> f = base::Fields(line);
    if (f.size() < 2 || f[0] != "MemTotal:") continue;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), n);
    if (ec != std::errc() || end != f[1].data() + f[1].size()) return std::nullopt;
    uint64_t unit = 1;
    if (f.size() >= 3) {
      if (f[2] == "kB") {
        unit = 1024;
      } else {
        return std::nullopt;
      }
    }
    // Dividing the limit keeps the test itself from overflowing: with unit 1024, n may be at most
    // 2^54 - 1.
    if (n > UINT64_MAX / unit) return std::nullopt;
    return n * unit;
  }
  return std::nullopt;
}

std::optional<uint64_t> ReadMemTotal(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return std::nullopt;
  return ParseMemTotal(*text);
}

void SetSource(Source s) {
  std::lock_guard lk(sourceMu);
  source() = std::move(s);
}

std::optional<uint64_t> TotalBytes() {
  Source s;
  {
    std::lock_guard lk(sourceMu);
    // Copied so that the source runs outside the lock; one that called SetSource would otherwise
    // block on the mutex.
    s = source();
  }
  return s ? s() : ReadMemTotal();
}

}  // namespace quorlex::platform::sysmem
