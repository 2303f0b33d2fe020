// A stand-in external capture program. Behaviour comes from options before
// "--"; the arguments Quorlex passes follow it and are written one per line
// to the --record file.
//   fake_capture [--record F] [--chunks N] [--tail-bytes M] [--stderr-lines K]
//                [--failed TEXT] [--exit CODE] [--hang] -- ARGS...
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool WriteAll(const std::vector<uint8_t>& b) {
  size_t done = 0;
  while (done < b.size()) {
    ssize_t n = write(1, b.data() + done, b.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Little-endian samples counting up from 1 across everything written.
std::vector<uint8_t> Counting(size_t bytes, int& next) {
  std::vector<uint8_t> b(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    auto v = static_cast<uint16_t>(next++);
    b[i] = static_cast<uint8_t>(v & 0xff);
    b[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string record, failed;
  int chunks = 0, tail = 0, lines = 0, code = 0;
  bool hang = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--record") {
      record = value();
    } else if (a == "--chunks") {
      chunks = std::atoi(value().c_str());
    } else if (a == "--tail-bytes") {
      tail = std::atoi(value().c_str());
    } else if (a == "--stderr-lines") {
      lines = std::atoi(value().c_str());
    } else if (a == "--failed") {
      failed = value();
    } else if (a == "--exit") {
      code = std::atoi(value().c_str());
    } else if (a == "--hang") {
      hang = true;
    }
  }
  if (!record.empty()) {
    std::ofstream out(record);
    for (; i < argc; ++i) out << argv[i] << "\n";
  }
  for (int k = 1; k <= lines; ++k) fprintf(stderr, "  line %d  \n\n", k);
  if (!failed.empty()) fprintf(stderr, "FAILED: %s\n", failed.c_str());
  fflush(stderr);
  int next = 1;
  for (int k = 0; k < chunks; ++k) {
    if (!WriteAll(Counting(3200, next))) return 1;
  }
  if (tail > 0 && !WriteAll(Counting(static_cast<size_t>(tail), next))) return 1;
  if (hang) {
    for (;;) pause();
  }
  return code;
}
