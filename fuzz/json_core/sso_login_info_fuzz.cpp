// The "sso" block of a NAS's device-information answer, read while hydrating a
// NAS identity.
#include "core/account/nas_identity_hydration.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    (void)lk::SsoLoginInfo::fromDeviceInfo(lk::fuzz::bytesOf(data, size));
  } catch (const lk::JsonFormatError&) {
  }
  return 0;
}
