/*
 * Turns loosely typed JSON into claim information without failing on an unexpected type. Text
 * fields pass through one conversion that gives each JSON value a text form, and the port has its
 * own path that accepts numbers and numeric text. Null and absent values come out as none, which
 * fromJson replaces with a default for the plain fields and keeps for the optional ones.
 */
#include "core/network/local_claim_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

namespace lk {

namespace {

std::optional<int> truncatedToInt(double number) {
  if (!std::isfinite(number)) return std::nullopt;
  const double whole = std::trunc(number);
  // Checked before the cast, since converting an out-of-range double to int is undefined
  // behaviour. Truncation comes first, so 2147483647.9 still fits.
  if (whole < static_cast<double>(std::numeric_limits<int>::min()) ||
      whole > static_cast<double>(std::numeric_limits<int>::max()))
    return std::nullopt;
  return static_cast<int>(whole);
}

QString numberText(double number) {
  // Qt's JSON holds every number as a double; QString::number(double) alone rounds to
  // six digits (1234567 -> "1.23457e+06").
  if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e21)
    return QString::number(number, 'f', 0);
  return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

std::optional<QString> textAt(const QJsonObject& json, const char* key) {
  return jsonValueText(json.value(QLatin1String(key)));
}

}  // namespace

std::optional<QString> jsonValueText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return std::nullopt;
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
      return numberText(value.toDouble());
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  }
  return std::nullopt;
}

std::optional<int> lenientPort(const QJsonValue& value) {
  if (value.isDouble()) return truncatedToInt(value.toDouble());
  const std::optional<QString> text = jsonValueText(value);
  if (!text) return std::nullopt;
  bool ok = false;
  // toDouble takes "inf" and "nan" too: truncatedToInt refuses both.
  const double parsed = text->toDouble(&ok);
  if (!ok) return std::nullopt;
  return truncatedToInt(parsed);
}

LocalClaimInfo LocalClaimInfo::withStatus(const QString& status) {
  LocalClaimInfo info;
  info.status = status;
  return info;
}

LocalClaimInfo LocalClaimInfo::fromJson(const QJsonObject& json) {
  LocalClaimInfo out;
  // The default covers null and absent only: an empty string stays empty, and isAvailable() is
  // then true.
  out.status = textAt(json, "status").value_or(QStringLiteral("unavailable"));
  out.name = textAt(json, "name").value_or(QString());
  out.deviceId = textAt(json, "device_id").value_or(QString());
  out.lanIp = textAt(json, "lan_ip");
  out.port = lenientPort(json.value(QLatin1String("port")));
  out.claimCode = textAt(json, "claim_code");
  out.claimedBy = textAt(json, "claimed_by");
  return out;
}

}  // namespace lk
