#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>
#include <type_traits>

#include <qcoro/qcorotask.h>

#include "support/task_outcome.h"

namespace lk::fuzz {

// Runs a coroutine to completion on this thread's event loop (ensureCoreApplication
// first) and rethrows what it threw. A task that never ends is a hang: the fuzzer's
// own -timeout reports it.
template <typename T>
auto runTask(QCoro::Task<T> task) {
  auto out = std::make_shared<test::detail::Outcome<T>>();
  auto runner = test::detail::capture(std::move(task), out);
  // Blocks until an event comes (a worker's result, a timer): no busy wait.
  while (!out->done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // Deferred deletes and late posts of this input run now, not in the next one's.
  QCoreApplication::sendPostedEvents(nullptr, 0);
  return test::detail::finish(*out);
}

}  // namespace lk::fuzz
