// The proxy choice for every outgoing HTTP and WebSocket connection: never a
// proxy for loopback hosts; first the proxy the usual environment variables
// name; else the per-user system proxy with its bypass list.
//
// Threading: ProxyFunc keeps no state and may be called from any thread; it
// reads the system setting afresh for every request that gets that far.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/http/http.h"

namespace quorlex::netproxy {

// The proxy URL for the request, nullopt for a direct connection, or the
// environment rule's error (a malformed proxy variable).
base::Result<std::optional<std::string>> ProxyFunc(const platform::http::Request& req);

// Once per process: when the default HTTP transport is still the standard
// one, replaces it by a copy whose proxy function is ProxyFunc. Later calls
// do nothing.
void Install();

}  // namespace quorlex::netproxy
