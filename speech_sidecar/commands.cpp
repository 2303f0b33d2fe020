/*
 * Cuts a descriptor's bytes into lines and turns each line into a call on the synthesizer or the
 * player. A line that does not parse or names no known command is answered with an error event and
 * reading goes on. The quit command returns false, which readCommandLines receives through onLine
 * and takes as the signal to stop.
 */
#include "speech_sidecar/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "speech_sidecar/audio_player.h"
#include "speech_sidecar/gain.h"
#include "speech_sidecar/json_line.h"
#include "speech_sidecar/synthesizer.h"

namespace quorlex::speak {
namespace {

void writeError(std::string_view msg) {
  writeEvent(buildJsonObject({jsonMember("ev", "error"), jsonMember("msg", msg)}));
}

int32_t speakerField(const JsonObject& cmd) {
  // Clamping keeps 4294967297 from wrapping round to speaker 1; it becomes the int32 maximum.
  int64_t v = integerField(cmd, "sid");
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

void speak(const JsonObject& cmd, Synthesizer& synth) {
  SpeakJob job;
  job.id = integerField(cmd, "id");
  job.text = stringField(cmd, "text");
  job.sid = speakerField(cmd);
  job.rate = hasMember(cmd, "rate") ? saturateToFloat(numberField(cmd, "rate")) : 1.0f;
  // The getters give 0 and empty text for absent or wrongly typed members, so this one test covers
  // those too.
  if (job.id == 0 || job.text.empty()) {
    writeEvent(buildJsonObject(
        {jsonMember("ev", "error"), jsonMember("id", job.id), jsonMember("msg", "speak needs id and text")}));
    return;
  }
  synth.enqueue(std::move(job));
}

}  // namespace

void readCommandLines(int fd, const std::function<bool(const std::string&)>& onLine) {
  // Kept outside the read loop because a command may be split across two reads.
  std::string line;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line += buf[i];
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && !onLine(line)) return;
      line.clear();
    }
  }
}

bool handleCommandLine(const std::string& line, Synthesizer& synth, AudioPlayer& player) {
  JsonObject cmd;
  if (!parseJsonObject(line, cmd)) {
    writeError("bad command: " + line);
    return true;
  }
  std::string name = stringField(cmd, "cmd");
  if (name == "speak") {
    speak(cmd, synth);
  } else if (name == "cancel") {
    synth.cancel(integerField(cmd, "id"));
  } else if (name == "flush") {
    synth.flush();
  } else if (name == "mute") {
    // A bare mute command means on, while a non-boolean "on" value reads as false.
    player.setMuted(hasMember(cmd, "on") ? boolField(cmd, "on") : true);
  } else if (name == "volume") {
    synth.setTargetLevel(targetLevelForVolume(hasMember(cmd, "value") ? numberField(cmd, "value") : 1.0));
  } else if (name == "quit") {
    return false;
  } else {
    writeError("unknown command " + name);
  }
  return true;
}

}  // namespace quorlex::speak
