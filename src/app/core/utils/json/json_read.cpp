/*
 * Turns JSON text into values and reads them as C++ types without silent conversion or default
 * values. The as... functions answer a value of the wrong kind with none. The member readers look
 * a key up through present first, which sorts out absent and null, so that whatever fails after
 * that is a wrong type and throws JsonFormatError with the key. Of the two text parsers, parse
 * throws on bad text and parseObject gives none.
 */
#include "core/utils/json/json_read.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace lk::json_read {

namespace {

// Doubles hold every integer up to 2^53 exactly.
constexpr double kExactIntegerLimit = 9007199254740992.0;

// Never returns, so callers may use the value right after their check. Key "i" with "text" gives
// the message: "i" is not text.
[[noreturn]] void wrongType(const QString& key, const char* expected) {
  throw JsonFormatError(QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(expected)));
}

// Absent or null: none.
std::optional<QJsonValue> present(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  return value;
}

// Must hold before a cast to qint64, which is undefined for NaN, infinities and doubles out of its
// range. The limit itself is accepted on both sides.
bool inExactRange(double number) { return std::isfinite(number) && std::fabs(number) <= kExactIntegerLimit; }

// A present member read by asRead, or a JsonFormatError naming what it should be.
template <typename Read>
auto member(const QJsonObject& object, const QString& key, Read asRead, const char* expected)
    -> decltype(asRead(QJsonValue())) {
  const auto value = present(object, key);
  if (!value) return std::nullopt;
  // Absence was settled above, so none from asRead can only mean a value it refuses.
  auto out = asRead(*value);
  if (!out) wrongType(key, expected);
  return out;
}

}  // namespace

QJsonValue parse(const QByteArray& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  // A document parsed without error that is no object holds a list.
  if (error.error == QJsonParseError::NoError)
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
  // A bare value is the one element of a list around it.
  QJsonParseError wrappedError{};
  const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &wrappedError);
  // The size check matters: "1,2" is no JSON text, yet in brackets it parses as a list of two.
  if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1) return wrapped.array().first();
  // Reports the first parse's reason, since the second one read brackets that the caller never
  // wrote.
  throw JsonFormatError(error.errorString());
}

std::optional<QJsonObject> parseObject(const QByteArray& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

std::optional<QString> asText(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

std::optional<bool> asFlag(const QJsonValue& value) {
  if (!value.isBool()) return std::nullopt;
  return value.toBool();
}

std::optional<double> asNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  return value.toDouble();
}

std::optional<qint64> asInteger(const QJsonValue& value) {
  const auto number = asNumber(value);
  // The range is checked before the fraction: 7.0 passes as 7, while 7.5 differs from its
  // truncated 7 and gives none.
  if (!number || !inExactRange(*number) || std::trunc(*number) != *number) return std::nullopt;
  return static_cast<qint64>(*number);
}

std::optional<qint64> asTruncatedInteger(const QJsonValue& value) {
  const auto number = asNumber(value);
  if (!number || !inExactRange(*number)) return std::nullopt;
  // Cuts toward zero, so -7.5 becomes -7 and not -8.
  return static_cast<qint64>(std::trunc(*number));
}

std::optional<QString> text(const QJsonObject& object, const QString& key) {
  return member(object, key, asText, "text");
}

std::optional<bool> flag(const QJsonObject& object, const QString& key) {
  return member(object, key, asFlag, "a flag");
}

std::optional<double> number(const QJsonObject& object, const QString& key) {
  return member(object, key, asNumber, "a number");
}

// A value that is no number at all is named as such first.
std::optional<qint64> integer(const QJsonObject& object, const QString& key) {
  // Text under the key throws here as not "a number"; 7.5 gets past and throws below as not "an
  // integer". Absent and null leave here with none.
  if (!number(object, key)) return std::nullopt;
  return member(object, key, asInteger, "an integer");
}

std::optional<qint64> truncatedInteger(const QJsonObject& object, const QString& key) {
  // 1e300 passes here as a number, then fails below because it is out of range.
  if (!number(object, key)) return std::nullopt;
  return member(object, key, asTruncatedInteger, "a number in range");
}

std::optional<QJsonObject> object(const QJsonObject& object, const QString& key) {
  const auto value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->isObject()) wrongType(key, "an object");
  return value->toObject();
}

std::optional<QJsonArray> array(const QJsonObject& object, const QString& key) {
  const auto value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->isArray()) wrongType(key, "a list");
  return value->toArray();
}

std::optional<QStringList> textList(const QJsonObject& object, const QString& key) {
  const auto value = present(object, key);
  if (!value) return std::nullopt;
  if (!value->isArray()) wrongType(key, "a list");
  QStringList out;
  for (const QJsonValue& element : value->toArray()) {
    const auto item = asText(element);
    // A null element is not skipped as a null member is: it fails the whole list.
    if (!item) wrongType(key, "a list of text");
    out << *item;
  }
  return out;
}

QList<QJsonObject> objectList(const QJsonObject& object, const QString& key) {
  QList<QJsonObject> out;
  const auto value = present(object, key);
  // An absent member and an empty list look the same to the caller here, unlike in textList, which
  // gives none for the first.
  if (!value) return out;
  if (!value->isArray()) wrongType(key, "a list");
  for (const QJsonValue& element : value->toArray()) {
    if (!element.isObject()) wrongType(key, "a list of objects");
    out.append(element.toObject());
  }
  return out;
}

}  // namespace lk::json_read
