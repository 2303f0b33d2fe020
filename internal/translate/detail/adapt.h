// The process-wide memory of services that refused an optional request key.
// Entries are never removed; lookups and insertions are safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorlex::translate::detail {

enum class refusal {
  temperature,  // "temperature"
  localExtras,  // "reasoning_effort" with "chat_template_kwargs"
};

// The chat-completions URL, one NUL byte and the model exactly as given.
std::string adaptationKey(std::string_view endpoint, std::string_view model);
bool isRefused(refusal which, const std::string& key);
void rememberRefused(refusal which, const std::string& key);

}  // namespace quorlex::translate::detail
