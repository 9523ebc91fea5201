// The identity provider's answer to a token refresh (POST /v1/token), as bytes. The
// renewal comes at least a minute and at most the longest lifetime taken from now.
#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  try {
    const IdTokenAnswer answer = readIdTokenAnswer(lk::fuzz::bytesOf(data, size));
    if (answer.renewAfterSecs < 60 || answer.renewAfterSecs > kMaxTokenSeconds) std::abort();
    // The expiry is taken from now: it must stay a valid time.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    if (!now.addSecs(answer.renewAfterSecs).isValid()) std::abort();
  } catch (const JsonFormatError&) {
  }
  return 0;
}
