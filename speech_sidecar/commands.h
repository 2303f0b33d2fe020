// The command loop's two halves: cutting standard input into lines and
// applying one command line. Runs on the main thread; "speak" only queues,
// so every other command takes effect at once.
#pragma once

#include <functional>
#include <string>

namespace quorlex::speak {

class AudioPlayer;
class Synthesizer;

// Reads fd to its end and hands each line to onLine: a line feed ends a line,
// one carriage return before it is removed, empty lines are skipped, bytes
// after the last line feed are dropped. Stops early when onLine returns false.
void readCommandLines(int fd, const std::function<bool(const std::string&)>& onLine);

// Applies one command line; false when the command was "quit".
bool handleCommandLine(const std::string& line, Synthesizer& synth, AudioPlayer& player);

}  // namespace quorlex::speak
