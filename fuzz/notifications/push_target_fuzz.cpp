// A local notification's payload and a push message's data as the push targets read
// them: any text, any JSON object. A payload reads as a target exactly when it begins
// with "push:"; a target's NAS id is never empty and its payload reads back as the
// same target; data never throws.
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

#include "features/notifications/push/push_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString payload = QString::fromUtf8(bytes);
  const std::optional<lk::PushTarget> target = lk::PushTarget::fromPayload(payload);
  if (target.has_value() != payload.startsWith(QLatin1String("push:"))) std::abort();
  if (target) {
    if (target->nasId && target->nasId->isEmpty()) std::abort();
    if (lk::PushTarget::fromPayload(target->payload()) != target) std::abort();
  }
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (doc.isObject()) {
    const lk::PushTarget fromData = lk::PushTarget::fromData(doc.object().toVariantMap());
    if (fromData.nasId && fromData.nasId->isEmpty()) std::abort();
    if (lk::PushTarget::fromPayload(fromData.payload()) != fromData) std::abort();
  }
  return 0;
}
