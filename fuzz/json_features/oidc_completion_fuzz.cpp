// What the NAS's SSO callback page posts to the loopback callback: the payload as
// the service takes it (a text status) and reads it.
#include "core/utils/json/json_read.h"
#include "features/auth/signin/oidc_loopback_auth_service.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  try {
    (void)OIDCCompletionPayload::fromJson(*json);
  } catch (const JsonFormatError&) {
  }
  return 0;
}
