// The activity watcher's filter, for tests.
#pragma once

#include <string_view>
#include <vector>

#include "internal/audio/watch.h"

namespace quorlex::audio::detail {

// Whether a process of this image name says nothing about what is captured.
bool isBackgroundAudio(std::string_view name);
// Drops the watcher's own process and background processes; keeps the order.
std::vector<AudioProcess> filterAudioProcesses(const std::vector<AudioProcess>& list, int selfPID);

}  // namespace quorlex::audio::detail
