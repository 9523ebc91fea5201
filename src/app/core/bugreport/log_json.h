#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

namespace lk {

// The log's JSON lines: a compact object of text values whose keys keep the order
// in which they were added (QJsonObject sorts them). It writes the very text that
// OrderedJson writes, lone surrogates included (as \u escapes, so a masked message
// survives unchanged), but builds the line as the QString the log passes on, without
// a QJsonDocument per value on the path of every log line.
class OrderedJsonWriter {
public:
  OrderedJsonWriter& add(QStringView key, QStringView value);
  QString toString() const { return text_ + u'}'; }

private:
  QString text_ = QStringLiteral("{");
};

// Appends value as a JSON string literal (quotes included). Lone surrogates are
// written as \u escapes so that the UTF-8 file stays valid.
void appendJsonString(QString& out, QStringView value);

// UTC, ISO-8601 with milliseconds and "Z" (2025-03-01T09:30:05.123Z).
QString formatLogTimestamp(const QDateTime& ts);
// ISO-8601 with or without offset or fraction; nothing when unreadable.
std::optional<QDateTime> parseLogTimestamp(const QString& text);

// A stored log record (an entry, a breadcrumb) that cannot be read.
class LogFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reading stored records: the text under key, and "ts" as a time. Both throw
// LogFormatError (naming what) when the value is missing or unreadable.
QString requiredText(const QJsonObject& json, const char* key, const char* what);
QDateTime requiredTimestamp(const QJsonObject& json, const char* what);

}  // namespace lk
