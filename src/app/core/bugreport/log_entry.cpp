/*
 * Makes, writes and reads back log entries; fromJson() ends in the same constructor as a direct
 * call, so the message is masked before toJson() can see it.
 */
#include "core/bugreport/log_entry.h"

#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/log_json.h"
#include "core/bugreport/redaction.h"

namespace lk {

LogEntry::LogEntry(QString component, QString level, QString message, std::optional<QDateTime> ts)
    : ts_(ts && ts->isValid() ? *ts : QDateTime::currentDateTime()),
      level_(std::move(level)),
      component_(std::move(component)),
      message_(redactSecrets(message)) {}

QString LogEntry::toJson() const {
  return OrderedJsonWriter()
      .add(u"ts", formatLogTimestamp(ts_))
      .add(u"level", level_)
      .add(u"component", component_)
      .add(u"message", message_)
      .toString();
}

// The readers throw before an entry exists. As arguments they run in no fixed order, so with
// several bad fields the error may name any of them.
LogEntry LogEntry::fromJson(const QJsonObject& json) {
  const char* what = "log entry";
  return LogEntry(requiredText(json, "component", what), requiredText(json, "level", what),
                  requiredText(json, "message", what), requiredTimestamp(json, what));
}

void bugReportLog(const LogEntry& entry) { LarkspenBugReport::logIfInstalled(entry); }

}  // namespace lk
