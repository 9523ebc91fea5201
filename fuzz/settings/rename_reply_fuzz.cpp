// The NAS's answer to a rename: any JSON text. It either reads or refuses with
// JsonFormatError; what reads is the answer's own `name` when it has one, else the
// name sent, and an answer made of the confirmed name reads back the same.
#include <QJsonObject>

#include <cstdlib>

#include "features/settings/settings_models.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json) return 0;
  const QString sent = QStringLiteral("Sent name");
  lk::fuzz::tryRead([&] {
    const QString confirmed = lk::confirmedDeviceName(*json, sent);
    const QJsonObject reply = json->toObject();
    if (!reply.contains(QLatin1String("name")) && confirmed != sent) std::abort();
    if (reply.contains(QLatin1String("name")) && confirmed != reply.value(QLatin1String("name")).toString())
      std::abort();
    QJsonObject again;
    again.insert(QStringLiteral("name"), confirmed);
    if (lk::confirmedDeviceName(again, sent) != confirmed) std::abort();
  });
  return 0;
}
