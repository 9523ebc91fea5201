// The NAS's answer to a reset to its unclaimed state: any JSON text. It reads only as
// an object whose claim_code and device_id are text when present; the code read is the
// answer's own (empty without one), and an answer made of it reads back the same.
#include <QJsonObject>

#include <cstdlib>

#include "features/settings/settings_models.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json) return 0;
  const QJsonObject reply = json->toObject();
  const auto textOrAbsent = [&reply](const char* key) {
    return !reply.contains(QLatin1String(key)) || reply.value(QLatin1String(key)).isString();
  };
  const bool readable = json->isObject() && textOrAbsent("claim_code") && textOrAbsent("device_id");
  bool read = false;
  lk::fuzz::tryRead([&] {
    const lk::DeviceResetResult result = lk::DeviceResetResult::fromJson(*json);
    read = true;
    if (result.claimCode != reply.value(QLatin1String("claim_code")).toString()) std::abort();
    QJsonObject again;
    again.insert(QStringLiteral("claim_code"), result.claimCode);
    if (lk::DeviceResetResult::fromJson(again) != result) std::abort();
  });
  if (read != readable) std::abort();
  return 0;
}
