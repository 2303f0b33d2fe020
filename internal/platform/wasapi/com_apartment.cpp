/*
 * Keeps an entry count and mode per thread, so no lock is needed and each leave must happen on the
 * thread that entered.
 */
#include "internal/platform/wasapi/com_apartment.h"

#include "internal/platform/wasapi/platform.h"

namespace quorlex::platform::wasapi {

namespace {

struct Apartment {
  int count = 0;
  uint32_t mode = 0;
};

thread_local Apartment tls;

}  // namespace

HRESULT EnterApartment(uint32_t coinit) {
  uint32_t mode = coinit & COINIT_APARTMENTTHREADED;
  // At count zero the old mode is ignored, so either mode may be entered.
  if (tls.count > 0 && tls.mode != mode) return RPC_E_CHANGED_MODE;
  tls.mode = mode;
  return tls.count++ == 0 ? S_OK : S_FALSE;
}

void LeaveApartment() {
  if (tls.count > 0) --tls.count;
}

bool InApartment() { return tls.count > 0; }

}  // namespace quorlex::platform::wasapi
