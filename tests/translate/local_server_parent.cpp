// Starts a local translation server and then waits to be killed, so a test
// can check that the server does not outlive it.
//   local_server_parent <llama-server program> <model file>
#include <unistd.h>

#include <cstdio>

#include "internal/base/context.h"
#include "internal/platform/process/process.h"
#include "internal/translate/local_server.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  quorlex::platform::process::IgnoreBrokenPipe();
  auto server = quorlex::translate::NewLocalServer({.ServerPath = argv[1], .ModelPath = argv[2], .Threads = 2});
  auto r = server->Check(quorlex::base::Context::Background(), "English");
  std::printf("%s\n", r ? "ready" : r.error().message().c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
