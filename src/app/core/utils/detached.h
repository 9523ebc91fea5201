#pragma once

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

namespace lk {

// What escapes a coroutine nobody awaits goes to one reporter. The bug reporter sets
// it when it is installed (it logs the error); until then it is written to the console.
using DetachedErrorReporter = std::function<void(const std::exception_ptr&)>;
void setDetachedErrorReporter(DetachedErrorReporter reporter);
void reportDetachedError(const std::exception_ptr& error);

// Thrown into a coroutine of a TaskScope that resumes after the scope's owner is
// gone, so that it ends without touching the owner. Deliberately no std::exception:
// `catch (const std::exception&)` lets it pass, and a `catch (...)` that absorbs
// failures must rethrow it (rethrowIfProgrammingError does).
struct OwnerGone {};

namespace detail {
template <typename T>
QCoro::Task<void> watchDetached(QCoro::Task<T> task, DetachedErrorReporter report) {
  try {
    co_await task;
  } catch (const OwnerGone&) {
    // Its owner went while it waited: nothing left to do.
  } catch (...) {
    if (report)
      report(std::current_exception());
    else
      reportDetachedError(std::current_exception());
  }
}
}  // namespace detail

// The one way to start a coroutine that nobody awaits when it has no owner object (an
// object's own work starts through its TaskScope). An exception escaping it is
// reported instead of vanishing with the task; `report` replaces the reporter.
template <typename T>
void runDetached(QCoro::Task<T> task, DetachedErrorReporter report = {}) {
  detail::watchDetached(std::move(task), std::move(report));
}

}  // namespace lk
