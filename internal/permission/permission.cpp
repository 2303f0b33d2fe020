/*
 * Answers the permission queries with fixed results: authorized, and success for the reset, so
 * MicrophoneDenied comes out false.
 */
#include "internal/permission/permission.h"

namespace quorlex::permission {

base::Result<Authorization> MicrophoneAuthorization() { return Authorization::kAuthorized; }

bool MicrophoneDenied() {
  auto state = MicrophoneAuthorization();
  return state && *state == Authorization::kDenied;
}

base::Result<void> ResetScreenRecording() { return {}; }

}  // namespace quorlex::permission
