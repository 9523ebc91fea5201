#include "core/utils/json/json_read.h"

#include <QJsonArray>

#include <cmath>

namespace lk::json_read {

namespace {

// Doubles hold every integer up to 2^53 exactly.
constexpr double kExactIntegerLimit = 9007199254740992.0;

[[noreturn]] void wrongType(const QString& key, const char* expected) {
  throw JsonFormatError(QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(expected)));
}

// Absent or null: none.
std::optional<QJsonValue> present(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<QString> text(const QJsonObject& object, const QString& key) {
  const auto value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->isString()) wrongType(key, "text");
  return value->toString();
}

std::optional<bool> flag(const QJsonObject& object, const QString& key) {
  const auto value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->isBool()) wrongType(key, "a flag");
  return value->toBool();
}

std::optional<double> number(const QJsonObject& object, const QString& key) {
  const auto value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->isDouble()) wrongType(key, "a number");
  return value->toDouble();
}

std::optional<qint64> integer(const QJsonObject& object, const QString& key) {
  const auto value = number(object, key);
  if (!value) return std::nullopt;
  if (!std::isfinite(*value) || std::trunc(*value) != *value || std::fabs(*value) > kExactIntegerLimit)
    wrongType(key, "an integer");
  return static_cast<qint64>(*value);
}

std::optional<qint64> truncatedInteger(const QJsonObject& object, const QString& key) {
  const auto value = number(object, key);
  if (!value) return std::nullopt;
  if (!std::isfinite(*value) || std::fabs(*value) > kExactIntegerLimit) wrongType(key, "a number in range");
  return static_cast<qint64>(std::trunc(*value));
}

std::optional<QJsonObject> object(const QJsonObject& object, const QString& key) {
  const auto value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->isObject()) wrongType(key, "an object");
  return value->toObject();
}

std::optional<QStringList> textList(const QJsonObject& object, const QString& key) {
  const auto value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->isArray()) wrongType(key, "a list");
  QStringList out;
  for (const QJsonValue& element : value->toArray()) {
    if (!element.isString()) wrongType(key, "a list of text");
    out << element.toString();
  }
  return out;
}

}  // namespace lk::json_read
