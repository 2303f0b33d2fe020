// A child program for the process tests; the first argument picks what it does.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

pid_t StartSleeper(int seconds) {
  pid_t pid = fork();
  if (pid == 0) {
    sleep(static_cast<unsigned>(seconds));
    _exit(0);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "argv") {  // the remaining arguments, NUL-terminated each
    for (int i = 2; i < argc; ++i) fwrite(argv[i], 1, strlen(argv[i]) + 1, stdout);
    return 0;
  }
  if (mode == "exit") return std::atoi(argv[2]);
  if (mode == "sleep") {
    sleep(static_cast<unsigned>(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "cat") {  // stdin to stdout, then a line on stderr
    std::string line;
    while (std::getline(std::cin, line)) std::cout << line << "\n";
    std::cout.flush();
    std::cerr << "cat done\n";
    return 0;
  }
  if (mode == "fds") {  // open descriptors besides the listing's own
    DIR* d = opendir("/proc/self/fd");
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      printf("%s\n", e->d_name);
    }
    closedir(d);
    return 0;
  }
  if (mode == "sigpipe") {  // whether SIGPIPE is at its default
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    printf("%s\n", sa.sa_handler == SIG_DFL ? "default" : "changed");
    return 0;
  }
  if (mode == "flood") {  // n bytes on stdout, a marker on stderr, exit at once
    long n = std::atol(argv[2]);
    std::string block(4096, 'x');
    for (long done = 0; done < n; done += static_cast<long>(block.size())) {
      fwrite(block.data(), 1, std::min<long>(n - done, static_cast<long>(block.size())), stdout);
    }
    fflush(stdout);
    fputs("flood done\n", stderr);
    return 0;
  }
  if (mode == "grandchild") {  // a sleeper that keeps stdout open; prints its pid
    pid_t pid = StartSleeper(std::atoi(argv[2]));
    printf("%d\n", pid);
    fflush(stdout);
    if (argc > 3 && std::string(argv[3]) == "exit") return 0;
    sleep(60);
    return 0;
  }
  if (mode == "crash") {
    abort();
  }
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
