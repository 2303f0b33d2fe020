// The two requests the user sees: a sentence's translation and a chat answer.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/translate/client.h"
#include "internal/translate/detail/filters.h"
#include "internal/translate/detail/prompts.h"
#include "internal/translate/endpoint.h"
#include "internal/translate/prompts.h"

namespace quorlex::translate {
namespace {

// Local servers get a limit that grows with the sentence; cloud services none.
int translationTokenLimit(const Profile& profile, std::string_view text) {
  if (!IsLocalEndpoint(profile.BaseURL)) return 0;
  // Four tokens per character, kept within 128 to 512: 20 characters give 80, raised to 128; 60
  // give 240; 200 give 800, lowered to 512.
  size_t limit = 4 * base::RuneCount(text);
  return static_cast<int>(std::clamp<size_t>(limit, 128, 512));
}

}  // namespace

// Sends the system prompt and the sentence with its earlier turns, then strips wrapper tags from
// whatever comes back. Blank text fails before any request is made.
base::Result<std::string> Client::TranslateStream(const base::Context& ctx, const Profile& profile,
                                                  std::string_view text, std::string_view targetLanguage,
                                                  std::span<const Turn> turns, const StreamFunc& onText) const {
  const std::string trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return base::Fail("原文为空");
  const Message messages[] = {
      {"system", TranslationSystemPrompt(targetLanguage, profile.Context)},
      {"user", detail::translationMessage(trimmed, turns)},
  };
  // Stays empty when the caller passed no onText, so complete sees that nobody wants partial text.
  StreamFunc wrapped;
  std::string lastHanded;
  if (onText) {
    // Captures locals by reference, so wrapped must not be called after this method returns.
    wrapped = [&onText, &lastHanded](std::string_view visible) {
      std::string shown = detail::stripWrapperTags(visible, true);
      // Different raw texts can look the same once tags are stripped, for example while a closing
      // tag arrives; comparing with the last text handed over spares the caller repeated updates.
      if (shown.empty() || shown == lastHanded) return;
      lastHanded = shown;
      onText(shown);
    };
  }
  auto reply = complete(ctx, profile, messages, true, translationTokenLimit(profile, trimmed), wrapped);
  if (!reply) return base::Fail(reply.error());
  // The flag is true for partial text above and false here, where the reply is complete.
  return detail::stripWrapperTags(*reply, false);
}

base::Result<std::string> Client::Translate(const base::Context& ctx, const Profile& profile, std::string_view text,
                                            std::string_view targetLanguage, std::span<const Turn> turns) const {
  return TranslateStream(ctx, profile, text, targetLanguage, turns, nullptr);
}

base::Result<std::string> Client::Chat(const base::Context& ctx, const Profile& profile,
                                       std::string_view answerLanguage, std::string_view transcript,
                                       std::span<const Message> history, std::string_view question) const {
  const std::string q = base::TrimSpace(question);
  if (q.empty()) return base::Fail("问题为空");
  std::vector<Message> messages;
  // Room for the system prompt in front and the question at the end.
  messages.reserve(history.size() + 2);
  messages.push_back({"system", ChatSystemPrompt(answerLanguage, transcript, profile.Context)});
  // The history goes in unchanged and in order, between the prompt that holds the transcript and
  // the new question.
  messages.insert(messages.end(), history.begin(), history.end());
  messages.push_back({"user", q});
  return complete(ctx, profile, messages, false, 0, nullptr);
}

}  // namespace quorlex::translate
