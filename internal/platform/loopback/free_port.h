// A TCP port on 127.0.0.1 that nothing listens on right now.
//
// The port is chosen by the system (listen on port 0) and released before
// it is returned, so a child server can bind it. Another program may take it
// in between; callers that start a server treat a failed bind as a failed
// start.
#pragma once

#include "internal/base/error.h"

namespace quorlex::platform::loopback {

base::Result<int> FreePort();

}  // namespace quorlex::platform::loopback
