// How an error reaches the user: its banner text in the UI language and
// whether it is about a privacy permission or an audio device.
//
// The recognition, capture, translation and dubbing layers write their error
// texts in Simplified Chinese; errorKeyTable maps them by prefix to catalogue
// keys for the other UI languages. These prefixes are a contract with those
// layers.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quorlex::appui {

struct errorKeyRow {
  std::string_view Prefix;
  std::string_view Key;
  // The row stands for the whole message; otherwise the rest of the message
  // after the prefix is the text's "%s".
  bool Whole;
};

// Tested in order; the first row whose prefix begins the text wins.
extern const std::array<errorKeyRow, 72> errorKeyTable;

// The banner text of an error in lang: unchanged for "zh-Hans" and for texts
// no row knows (English texts of the configuration layer, texts of outside
// services, texts that are catalogue texts already); empty for no error.
std::string localizeError(std::string_view lang, const base::Error* err);

// Whether the error is one of the three audio-device texts.
bool isAudioDeviceError(const base::Error* err);

// The privacy permission a pipeline error is about: "mic", "screen", or
// empty when it is an ordinary error (always for audio-device errors).
std::string_view pipelinePermissionKind(const base::Error& err);

}  // namespace quorlex::appui
