// The NAS's answer to a new invite: any JSON text. An object reads or refuses with
// JsonFormatError; what reads is its `code` text (empty when absent or null), and an
// answer made of that code reads back the same.
#include <QJsonObject>

#include <cstdlib>

#include "features/settings/settings_models.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json || !json->isObject()) return 0;
  const QJsonObject reply = json->toObject();
  lk::fuzz::tryRead([&] {
    const QString code = lk::settings::inviteCodeFromJson(reply);
    const QJsonValue given = reply.value(QLatin1String("code"));
    if (given.isString() ? code != given.toString() : !code.isEmpty()) std::abort();
    QJsonObject again;
    again.insert(QStringLiteral("code"), code);
    if (lk::settings::inviteCodeFromJson(again) != code) std::abort();
  });
  return 0;
}
