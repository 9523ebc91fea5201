#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace lk {

// A decoded JSON document that does not have the expected shape: a value of the
// wrong type, or a number that is not what the format allows.
class JsonFormatError : public std::runtime_error {
public:
  explicit JsonFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The one place where JSON values are read as scalars.
namespace json_read {

// A whole JSON text: an object, a list or a bare value ("true", "3", "\"a\"", which
// QJsonDocument alone refuses). Text that is not JSON throws JsonFormatError with
// the parser's reason.
QJsonValue parse(const QByteArray& text);
// A whole JSON text that holds an object; none for text that is not JSON or holds
// anything else. For input whose reader falls back rather than fails.
std::optional<QJsonObject> parseObject(const QByteArray& text);

// What a value holds when it is of that kind; none for any other kind, null and
// absent included.
std::optional<QString> asText(const QJsonValue& value);
std::optional<bool> asFlag(const QJsonValue& value);
// Any JSON number.
std::optional<double> asNumber(const QJsonValue& value);
// A number without a fraction, within the range of qint64 that doubles hold exactly.
std::optional<qint64> asInteger(const QJsonValue& value);
// A number within that range, its fraction cut off.
std::optional<qint64> asTruncatedInteger(const QJsonValue& value);

// Strict readers of one member: absent and null give none, a value of another
// type throws JsonFormatError naming the key.
std::optional<QString> text(const QJsonObject& object, const QString& key);
std::optional<bool> flag(const QJsonObject& object, const QString& key);
std::optional<double> number(const QJsonObject& object, const QString& key);
std::optional<qint64> integer(const QJsonObject& object, const QString& key);
std::optional<qint64> truncatedInteger(const QJsonObject& object, const QString& key);
std::optional<QJsonObject> object(const QJsonObject& object, const QString& key);
std::optional<QJsonArray> array(const QJsonObject& object, const QString& key);
// A list whose every element is text.
std::optional<QStringList> textList(const QJsonObject& object, const QString& key);
// The objects of a list in their order; absent and null give an empty list, anything
// but a list of objects throws JsonFormatError naming the key.
QList<QJsonObject> objectList(const QJsonObject& object, const QString& key);

}  // namespace json_read

}  // namespace lk
