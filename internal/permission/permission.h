// Privacy permissions the recording paths consult.
//
// Linux desktops have no per-application microphone or screen-recording
// permission: the microphone is never denied and resetting the screen
// permission has nothing to do.
#pragma once

#include "internal/base/error.h"

namespace quorlex::permission {

enum class Authorization : int {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorized = 3,
};

// The microphone permission state, or an error when it cannot be asked.
base::Result<Authorization> MicrophoneAuthorization();

// True only when the query succeeds and answers "denied"; a failed query
// counts as not denied.
bool MicrophoneDenied();

// Resets the screen-recording permission (nothing to reset here: success).
base::Result<void> ResetScreenRecording();

}  // namespace quorlex::permission
