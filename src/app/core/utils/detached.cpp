/*
 * Keeps one process-wide reporter for exceptions that escape detached tasks, and falls back to
 * qWarning while none is set. Setting and reading it share one mutex.
 */
#include "core/utils/detached.h"

#include <QtGlobal>

#include <mutex>
#include <typeinfo>

#include "core/utils/error_type_name.h"

namespace lk {

namespace {
// Never destroyed: a detached task may end during static destruction.
struct ReporterSlot {
  std::mutex mutex;
  DetachedErrorReporter reporter;
};
ReporterSlot& slot() {
  static auto* instance = new ReporterSlot;
  return *instance;
}
}  // namespace

void setDetachedErrorReporter(DetachedErrorReporter reporter) {
  std::lock_guard lock(slot().mutex);
  slot().reporter = std::move(reporter);
}

void reportDetachedError(const std::exception_ptr& error) {
  DetachedErrorReporter reporter;
  {
    // Copies the reporter under the lock and calls it after unlocking, so a reporter that itself
    // calls setDetachedErrorReporter does not deadlock.
    std::lock_guard lock(slot().mutex);
    reporter = slot().reporter;
  }
  if (reporter) {
    reporter(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qWarning("an exception escaped a task nobody awaits: %s: %s", qPrintable(errorTypeName(typeid(e))), e.what());
  } catch (...) {
    qWarning("an exception escaped a task nobody awaits");
  }
}

}  // namespace lk
