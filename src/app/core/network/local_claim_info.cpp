#include "core/network/local_claim_info.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// A number, or decimal text; other text reads as none.
std::optional<int> portValue(const QJsonObject& json) {
  const QJsonValue value = json.value(QLatin1String("port"));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (const auto text = json_read::asText(value)) {
    bool ok = false;
    const int port = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(port) : std::nullopt;
  }
  const auto number = json_read::truncatedInteger(json, QStringLiteral("port"));
  if (*number < 0 || *number > 65535) throw JsonFormatError(QStringLiteral("\"port\" is out of range"));
  return static_cast<int>(*number);
}

std::optional<QString> anyAsText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return std::nullopt;
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
      if (const auto integer = json_read::asInteger(value)) return QString::number(*integer);
      return QString::number(value.toDouble());
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  }
  return std::nullopt;
}

}  // namespace

LocalClaimInfo LocalClaimInfo::fromJson(const QJsonObject& json) {
  LocalClaimInfo out;
  out.status = json_read::text(json, QStringLiteral("status")).value_or(QStringLiteral("unavailable"));
  out.name = json_read::text(json, QStringLiteral("name")).value_or(QString());
  out.deviceId = json_read::text(json, QStringLiteral("device_id")).value_or(QString());
  out.lanIp = json_read::text(json, QStringLiteral("lan_ip"));
  out.port = portValue(json);
  out.claimCode = json_read::text(json, QStringLiteral("claim_code"));
  out.claimedBy = anyAsText(json.value(QLatin1String("claimed_by")));
  return out;
}

}  // namespace lk
