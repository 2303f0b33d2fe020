// The rules for a service's base URL as the user typed it: https for remote
// hosts, plain http only for loopback, and the two addresses derived from it.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace quorlex::translate {

// Valid base URL whose host is loopback ("localhost" or a loopback IP).
bool IsLocalEndpoint(std::string_view baseURL);
// The chat-completions URL ("…/chat/completions").
base::Result<std::string> Endpoint(std::string_view baseURL);
// The model-list URL ("…/models").
base::Result<std::string> ModelsEndpoint(std::string_view baseURL);

}  // namespace quorlex::translate
