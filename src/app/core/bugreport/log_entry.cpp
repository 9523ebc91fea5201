#include "core/bugreport/log_entry.h"

namespace lk {

// Placeholder until the log store lands: entries are built, nothing is recorded.
LogEntry::LogEntry(QString component, QString level, QString message, std::optional<QDateTime> ts)
    : ts_(ts ? *ts : QDateTime::currentDateTime()),
      level_(std::move(level)),
      component_(std::move(component)),
      message_(std::move(message)) {}

void bugReportLog(const LogEntry&) {}

}  // namespace lk
