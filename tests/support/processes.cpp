#include "tests/support/processes.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "internal/base/files.h"

namespace quorlex::testing {
namespace {

// State and parent from /proc/<pid>/stat; false when the process is gone.
// A process that ends while its file is read makes the read fail (ESRCH).
bool ReadStat(pid_t pid, char* state, pid_t* parent) {
  auto read = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return false;
  const std::string& text = *read;
  auto close = text.rfind(')');  // the command name may hold spaces
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  rest >> *state >> *parent;
  return static_cast<bool>(rest);
}

}  // namespace

bool ProcessGone(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  if (!ReadStat(pid, &state, &parent)) return true;
  return state == 'Z' || state == 'X';
}

bool WaitProcessGone(pid_t pid, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!ProcessGone(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<pid_t> LiveChildren() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  pid_t self = getpid();
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    char state = 0;
    pid_t parent = 0;
    if (ReadStat(pid, &state, &parent) && parent == self && state != 'Z' && state != 'X') out.push_back(pid);
  }
  closedir(d);
  return out;
}

}  // namespace quorlex::testing
