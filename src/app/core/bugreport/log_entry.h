#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace lk {

// One log line. The message is masked for secrets when the entry is made, whichever
// way it is made (by a caller or from JSON).
class LogEntry {
public:
  // ts: the time of the line; the current local time when absent (or invalid).
  LogEntry(QString component, QString level, QString message, std::optional<QDateTime> ts = std::nullopt);

  const QDateTime& ts() const { return ts_; }
  const QString& level() const { return level_; }
  const QString& component() const { return component_; }
  const QString& message() const { return message_; }

  // Compact JSON with the keys in the order ts, level, component, message.
  QString toJson() const;
  // Needs "ts", "level", "component" and "message" as text, "ts" in ISO-8601;
  // throws LogFormatError otherwise. The message is masked again.
  static LogEntry fromJson(const QJsonObject& json);

  bool operator==(const LogEntry&) const = default;

private:
  QDateTime ts_;
  QString level_;
  QString component_;
  QString message_;
};

// The app-wide log call: hands the entry to the installed bug reporter; a silent
// no-op until the reporter is installed. Callable from any code and any thread, from
// the first line.
void bugReportLog(const LogEntry& entry);

// Shorthand: bugReportLog(LogEntry(component, level, message)).
inline void bugReportLog(const QString& component, const QString& level, const QString& message) {
  bugReportLog(LogEntry(component, level, message));
}

}  // namespace lk
