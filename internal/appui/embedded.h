// Data files compiled into the program (see CMakeLists.txt), and what happens
// when one of them is broken.
#pragma once

#include <string_view>

#include "internal/base/error.h"

namespace quorlex::appui {
namespace embedded {

extern const std::string_view kCatalogMain;
extern const std::string_view kCatalogPresets;
extern const std::string_view kCatalogDubbing;
extern const std::string_view kCatalogSubtitles;
extern const std::string_view kCatalogLocalModels;
extern const std::string_view kCatalogWindows;
extern const std::string_view kCatalogLinux;

extern const std::string_view kIconPin;
extern const std::string_view kIconSliders;
extern const std::string_view kIconChat;
extern const std::string_view kIconSend;
extern const std::string_view kIconClose;
extern const std::string_view kIconFolder;
extern const std::string_view kIconRetry;
extern const std::string_view kIconMic;
extern const std::string_view kIconSpeaker;
extern const std::string_view kIconSpeakerOff;
extern const std::string_view kIconWave;
extern const std::string_view kIconWarning;
extern const std::string_view kIconPalette;
extern const std::string_view kIconInfo;
extern const std::string_view kIconBook;
extern const std::string_view kIconCheck;
extern const std::string_view kIconSubtitles;

extern const std::string_view kAboutIconPNG;

}  // namespace embedded

// A built-in data file that does not load is a fault of the program, found
// at start-up: one log line naming it and the cause, then exit status 1.
[[noreturn]] void failBuiltin(std::string_view what, const base::Error& err);

}  // namespace quorlex::appui
