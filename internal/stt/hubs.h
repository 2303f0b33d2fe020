// Where models are downloaded from. Settings of the build: the public model
// hub, its mirror (the same paths under another host), a second public hub,
// and the repositories' owners.
#pragma once

#include <string_view>

namespace quorlex::stt {

inline constexpr std::string_view kModelHubURL = "https://huggingface.co/";
inline constexpr std::string_view kModelHubMirrorURL = "https://hf-mirror.com/";
inline constexpr std::string_view kSecondModelHubURL = "https://modelscope.cn/";
inline constexpr std::string_view kWhisperRepository = "ggerganov/whisper.cpp";
inline constexpr std::string_view kCohereModelOwner = "orvane";

}  // namespace quorlex::stt
