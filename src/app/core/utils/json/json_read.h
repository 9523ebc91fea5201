#pragma once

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

// Strict readers of one member: absent and null give none, a value of another
// type throws JsonFormatError naming the key.
namespace json_read {
std::optional<QString> text(const QJsonObject& object, const QString& key);
std::optional<bool> flag(const QJsonObject& object, const QString& key);
// Any JSON number.
std::optional<double> number(const QJsonObject& object, const QString& key);
// A number without a fraction, within the range of qint64 that doubles hold exactly.
std::optional<qint64> integer(const QJsonObject& object, const QString& key);
// A number, its fraction cut off.
std::optional<qint64> truncatedInteger(const QJsonObject& object, const QString& key);
std::optional<QJsonObject> object(const QJsonObject& object, const QString& key);
// A list whose every element is text.
std::optional<QStringList> textList(const QJsonObject& object, const QString& key);
}  // namespace json_read

}  // namespace lk
