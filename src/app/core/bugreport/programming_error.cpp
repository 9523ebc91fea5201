#include "core/bugreport/programming_error.h"

#include <QDebug>

#include <array>
#include <cstddef>
#include <typeinfo>

#include "core/bugreport/error_hooks.h"
#include "core/http/recoverable_error.h"
#include "core/utils/detached.h"
#include "core/utils/error_type_name.h"

namespace lk {
namespace {

// The last exceptions logged on this thread. An exception rethrown from one catch
// block to the next (or through a coroutine's stored exception) stays the same object.
struct LoggedRecently {
  std::array<std::exception_ptr, 8> recent;
  std::size_t next = 0;
  bool contains(const std::exception_ptr& failure) const {
    for (const auto& seen : recent)
      if (seen == failure) return true;
    return false;
  }
  void add(std::exception_ptr failure) {
    recent[next] = std::move(failure);
    next = (next + 1) % recent.size();
  }
};

thread_local LoggedRecently logged;

bool isOwnerGone(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const OwnerGone&) {
    return true;
  } catch (...) {
    return false;
  }
}

QString describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return errorTypeName(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("a value of no exception type");
  }
}

}  // namespace

bool logIfProgrammingError(const std::exception_ptr& failure, const QString& component,
                           const ProgrammingErrorLog& log) {
  if (!failure || isRecoverable(failure)) return false;
  if (logged.contains(failure) || isOwnerGone(failure)) return true;
  logged.add(failure);
  const LogEntry entry(component, QStringLiteral("error"), QStringLiteral("programming error: ") + describe(failure));
  if (log) {
    log(entry);
    return true;
  }
  // On the console too: the log call is silent until the bug reporter is installed
  // (and the console capture must not record the line a second time).
  const ConsoleCaptureSuppressor recorded;
  bugReportLog(entry);
  qCritical().noquote() << entry.component() << entry.message();
  return true;
}

bool loggedAsProgrammingError(const std::exception_ptr& failure) { return failure && logged.contains(failure); }

QString failureMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

void rethrowIfProgrammingError(const QString& component, const ProgrammingErrorLog& log) {
  const std::exception_ptr failure = std::current_exception();
  if (logIfProgrammingError(failure, component, log)) std::rethrow_exception(failure);
}

DetachedErrorReporter programmingErrorReporter(QString component, ProgrammingErrorLog log) {
  return [component = std::move(component), log = std::move(log)](const std::exception_ptr& failure) {
    logIfProgrammingError(failure, component, log);
  };
}

}  // namespace lk
