// The NAS's answer to a hand-off request (POST /api/v1/files/{id}/handoff): its path
// and expiry. A path that reads is absolute on the NAS and never names another host.
#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/open/handoff_url.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const auto reply = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!reply) return 0;
  try {
    const QString path = handoff_url::pathOf(*reply);
    if (!path.startsWith(u'/') || path.startsWith(QLatin1String("//"))) std::abort();
  } catch (const JsonFormatError&) {
  }
  try {
    const std::optional<QDateTime> expiry = handoff_url::expiryOf(*reply);
    if (expiry && !expiry->isValid()) std::abort();
  } catch (const JsonFormatError&) {
  }
  return 0;
}
