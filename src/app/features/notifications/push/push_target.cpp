/*
 * Reads a destination and an optional NAS id from a push message's data or from a notification's
 * payload text, and writes such a payload. Both readers leave the destination text to
 * push_dest::parse.
 */
#include "features/notifications/push/push_target.h"

#include <QMetaType>

namespace lk {

namespace {

constexpr QLatin1StringView kPrefix("push:");

// The type is checked because toString() would convert: the number 42 would become the text "42".
std::optional<QString> textOf(const QVariant& value) {
  if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

}  // namespace

PushTarget PushTarget::fromData(const QVariantMap& data) {
  PushTarget target;
  target.dest = push_dest::parse(textOf(data.value(QStringLiteral("dest"))));
  const std::optional<QString> nas = textOf(data.value(QStringLiteral("nas")));
  if (nas && !nas->isEmpty()) target.nasId = *nas;
  return target;
}

std::optional<PushTarget> PushTarget::fromPayload(const QString& payload) {
  if (!payload.startsWith(kPrefix)) return std::nullopt;
  const QString rest = payload.mid(kPrefix.size());
  PushTarget target;
  // Only the first colon splits: "drives:a:b" gives "drives" and "a:b".
  const qsizetype colon = rest.indexOf(u':');
  if (colon < 0) {
    target.dest = push_dest::parse(rest);
    return target;
  }
  target.dest = push_dest::parse(rest.left(colon));
  const QString nasId = rest.mid(colon + 1);
  if (!nasId.isEmpty()) target.nasId = nasId;
  return target;
}

QString PushTarget::payload() const {
  // The second colon is written even without an id, and fromPayload reads the empty rest as none.
  return QString(kPrefix) + push_dest::wireValue(dest) + u':' + nasId.value_or(QString());
}

}  // namespace lk
