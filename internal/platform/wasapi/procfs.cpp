/*
 * Reads process facts from /proc afresh on each call and caches nothing. The tree test climbs by
 * repeated parent lookups, so an unreadable link in the chain ends it with false.
 */
#include "internal/platform/wasapi/procfs.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace quorlex::platform::wasapi {

std::optional<uint32_t> ParentProcessID(uint32_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  // The command name in parentheses may itself hold spaces and parentheses.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // For "7 (a) b) S 3" the text after the last parenthesis is " S 3", giving state S and parent 3.
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long long ppid = -1;
  if (!(rest >> state >> ppid) || ppid < 0) return std::nullopt;
  return static_cast<uint32_t>(ppid);
}

bool InProcessTree(uint32_t pid, uint32_t root) {
  if (root == 0) return false;
  // A bound keeps a corrupt or cyclic chain from looping.
  for (int depth = 0; depth < 256 && pid > 1; ++depth) {
    if (pid == root) return true;
    auto parent = ParentProcessID(pid);
    if (!parent) return false;
    pid = *parent;
  }
  // The loop ends before comparing process 1, so a root of 1 is matched here.
  return pid == root;
}

std::optional<std::string> ProcessImagePath(uint32_t pid) {
  std::string link = fmt::format("/proc/{}/exe", pid);
  std::string buf(4096, '\0');
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
  // readlink cuts long paths silently, so a completely filled buffer counts as truncated.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace quorlex::platform::wasapi
