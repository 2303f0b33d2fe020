// The one thread that forks every child (package-private).
//
// Linux sends the parent-death signal when the thread that forked a child
// ends, not when the process does; forking from short-lived threads would
// kill their children with them. So all forks happen on this thread, which
// lives as long as the process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorlex::platform::process::detail {

struct SpawnRequest {
  std::string path;
  std::vector<std::string> argv;  // argv[0] included
  int stdio[3] = {-1, -1, -1};    // descriptors that become 0, 1 and 2 in the child
};

struct Spawned {
  pid_t pid = -1;
  int pidfd = -1;
  int err = 0;  // errno of the failed step when pid is -1
};

// Forks and execs on the spawner thread; returns once exec has succeeded or
// failed. The request's descriptors stay open (the caller closes them).
Spawned Spawn(const SpawnRequest& request);

}  // namespace quorlex::platform::process::detail
