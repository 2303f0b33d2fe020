// The plain records every caller of the chat-completions client shares: who
// to ask (Profile), what was said (Message), and what came before (Turn).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorlex::translate {

// One request target. An empty APIKey sends no Authorization header; Context
// is the session background that the prompts mention.
struct Profile {
  std::string BaseURL;
  std::string Model;
  std::string APIKey;
  std::string Context;

  bool operator==(const Profile&) const = default;
};

// One chat message; Role is "system", "user" or "assistant".
struct Message {
  std::string Role;
  std::string Content;

  bool operator==(const Message&) const = default;
};

// An earlier sentence given as context; Translation stays empty until known.
struct Turn {
  std::string Original;
  std::string Translation;

  bool operator==(const Turn&) const = default;
};

// Receives the whole visible reply so far each time it changes, on the thread
// that reads the reply. An empty function means the reply is not streamed.
using StreamFunc = std::function<void(std::string_view text)>;

}  // namespace quorlex::translate
