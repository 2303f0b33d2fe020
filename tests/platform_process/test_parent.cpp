// Starts a sleeping child through the process layer from a short-lived
// thread, prints the child's pid and then waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "internal/platform/process/process.h"

namespace process = quorlex::platform::process;

int main(int argc, char** argv) {
  std::shared_ptr<process::Process> child;
  std::thread([&] {
    auto started = process::Process::Start({.Path = argv[1], .Args = {"sleep", "60"}});
    if (started) child = *started;
  }).join();
  if (!child) return 1;
  printf("%d\n", child->Pid());
  fflush(stdout);
  sleep(60);
  return 0;
}
