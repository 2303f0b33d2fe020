// The calling thread's COM apartment, as CoInitializeEx and CoUninitialize
// keep it: each initialisation in the same mode counts, and the thread
// leaves the apartment when the count falls back to zero.
#pragma once

#include <cstdint>

#include "internal/platform/wasapi/hresult.h"

namespace quorlex::platform::wasapi {

HRESULT EnterApartment(uint32_t coinit);
void LeaveApartment();
bool InApartment();

}  // namespace quorlex::platform::wasapi
