#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace lk {

// One log line. The message is masked for secrets when the entry is made.
class LogEntry {
public:
  LogEntry(QString component, QString level, QString message, std::optional<QDateTime> ts = std::nullopt);

  const QDateTime& ts() const { return ts_; }
  const QString& level() const { return level_; }
  const QString& component() const { return component_; }
  const QString& message() const { return message_; }

private:
  QDateTime ts_;
  QString level_;
  QString component_;
  QString message_;
};

// The app-wide log call: hands the entry to the installed bug reporter; a silent
// no-op until the reporter is installed. Callable from any code, from the first line.
void bugReportLog(const LogEntry& entry);

// Shorthand: bugReportLog(LogEntry(component, level, message)).
inline void bugReportLog(const QString& component, const QString& level, const QString& message) {
  bugReportLog(LogEntry(component, level, message));
}

}  // namespace lk
