// The claim information of a NAS service on this computer: no value type is an
// error, and numbers come back in full.
#include <cmath>
#include <cstdlib>

#include "core/network/local_claim_info.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto json = lk::json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  lk::LocalClaimInfo info;
  try {
    info = lk::LocalClaimInfo::fromJson(*json);
  } catch (...) {
    std::abort();  // every form of every field is read
  }
  if (info.status.isEmpty() != (json->value(QLatin1String("status")).toString(QStringLiteral("x")).isEmpty()))
    std::abort();
  const QJsonValue code = json->value(QLatin1String("claim_code"));
  if (code.isDouble()) {
    // The text of a number reads back as the same number (no rounding to six digits).
    bool ok = false;
    if (!info.claimCode || info.claimCode->toDouble(&ok) != code.toDouble() || !ok) std::abort();
  }
  const QJsonValue port = json->value(QLatin1String("port"));
  if (info.port && port.isDouble() && std::fabs(port.toDouble() - *info.port) >= 1.0) std::abort();
  return 0;
}
