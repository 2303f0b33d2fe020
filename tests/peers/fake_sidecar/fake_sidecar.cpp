// A stand-in for QuorlexSpeak that the sidecar client's tests script. It is
// started as QuorlexSpeak is ("--model <dir> --threads 4") and reads its
// script from <dir>/fake.conf, one directive per line, run in order:
//   stderr <text>     write the text and a line feed to standard error
//   stdout <text>     write the text and a line feed to standard output
//   big-stdout <n>    write one line of n bytes to standard output
//   ready <n>         write the ready event with n speakers
//   exit <code>       end at once with that code
//   sleep <ms>        pause
//   speak-error       answer every speak with an error event and then done
//   ignore-quit       keep running after "quit" and the end of input
// Then it serves commands: each line is appended to <dir>/received.log; a
// speak is answered with started, progress and done carrying its id; "quit"
// and the end of input end the program unless ignore-quit was given.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

void out(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string dir;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--model") dir = argv[i + 1];
  }
  std::ofstream(dir + "/started.log", std::ios::app) << "started\n";
  bool speakError = false, ignoreQuit = false;
  std::ifstream conf(dir + "/fake.conf");
  std::string line;
  while (std::getline(conf, line)) {
    std::string word = line.substr(0, line.find(' '));
    std::string arg = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "stderr") {
      std::cerr << arg << '\n' << std::flush;
    } else if (word == "stdout") {
      out(arg);
    } else if (word == "big-stdout") {
      out(std::string(std::stoul(arg), 'x'));
    } else if (word == "ready") {
      out(R"({"ev":"ready","engine":"kokoro","speakers":)" + arg + R"(,"sampleRate":24000})");
    } else if (word == "exit") {
      return std::stoi(arg);
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
    } else if (word == "speak-error") {
      speakError = true;
    } else if (word == "ignore-quit") {
      ignoreQuit = true;
    }
  }

  std::ofstream received(dir + "/received.log", std::ios::app);
  while (std::getline(std::cin, line)) {
    received << line << '\n' << std::flush;
    auto cmd = nlohmann::json::parse(line, nullptr, false);
    if (cmd.is_discarded() || !cmd.is_object()) continue;
    std::string name = cmd.value("cmd", "");
    if (name == "quit") {
      if (ignoreQuit) continue;
      return 0;
    }
    if (name != "speak") continue;
    std::string id = cmd.contains("id") ? cmd["id"].dump() : "0";
    if (speakError) {
      out(R"({"ev":"error","id":)" + id + R"(,"msg":"合成失败"})");
      out(R"({"ev":"done","id":)" + id + R"(,"ms":0,"total":1})");
      continue;
    }
    out(R"({"ev":"started","id":)" + id + "}");
    out(R"({"ev":"progress","id":)" + id + R"(,"chars":100,"total":2400})");
    out(R"({"ev":"done","id":)" + id + R"(,"ms":100,"total":5})");
  }
  if (ignoreQuit) sleepForever();
  return 0;
}
