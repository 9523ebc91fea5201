#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "core/bugreport/programming_error.h"

namespace lk {

// Runs a task nobody waits for. A recoverable failure ends it quietly; a programming
// error ends it too, logged (through log, else the app-wide log call).
inline QCoro::Task<void> detachTask(QCoro::Task<void> task, ProgrammingErrorLog log = {}) {
  try {
    co_await task;
  } catch (...) {
    logIfProgrammingError(std::current_exception(), QStringLiteral("network"), log);
  }
}

}  // namespace lk
