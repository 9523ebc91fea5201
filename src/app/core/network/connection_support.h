#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace lk {

// Runs a task nobody waits for; its errors are dropped.
inline QCoro::Task<void> detachTask(QCoro::Task<void> task) {
  try {
    co_await task;
  } catch (...) {
  }
}

}  // namespace lk
