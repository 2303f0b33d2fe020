// What the program tells a language model: the interpreter prompt for one
// spoken sentence and the teaching-assistant prompt for the chat panel.
#pragma once

#include <string>
#include <string_view>

namespace quorlex::translate {

// An empty target language means "简体中文"; a blank background adds nothing.
std::string TranslationSystemPrompt(std::string_view targetLanguage, std::string_view background);
// An empty answer language means "简体中文"; the transcript goes in as given.
std::string ChatSystemPrompt(std::string_view answerLanguage, std::string_view transcript,
                             std::string_view background);

}  // namespace quorlex::translate
