/*
 * Turns failures and console output into entries of one log buffer: Qt messages, framework errors,
 * std::terminate and exceptions that escape detached coroutines. install puts the handlers in and
 * keeps the earlier Qt and terminate handlers in a shared state, so that ours can record first and
 * then call them. The handlers reach the buffer through a weak pointer and record nothing once it
 * is gone. A per-thread flag keeps output produced while recording from being captured again.
 */
#include "core/bugreport/error_hooks.h"

#include "core/utils/error_type_name.h"

#include <QMetaObject>

#include <QThread>
#include <cstdlib>

#include <boost/stacktrace.hpp>

#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "core/bugreport/log_buffer.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace {

// Per thread, so suppressing capture on one thread leaves the messages of the others recorded.
thread_local bool tlsCaptureOff = false;

// Never destroyed: the handlers may run during static destruction.
struct HookState {
  std::mutex mutex;
  // Only compared as an address; non-null means the hooks are taken.
  const LogBuffer* owner = nullptr;
  std::weak_ptr<LogBuffer> buffer;
  std::shared_ptr<FrameworkErrorSource> framework;
  // Kept apart from the pointer because null is a valid value to give back to Qt, where it means
  // the default handler.
  bool messageHandlerSaved = false;
  QtMessageHandler previousMessageHandler = nullptr;
  std::terminate_handler previousTerminate = nullptr;
};

HookState& state() {
  static HookState* instance = new HookState;
  return *instance;
}

std::shared_ptr<LogBuffer> liveBuffer() {
  HookState& s = state();
  std::lock_guard lock(s.mutex);
  // The shared pointer keeps the buffer alive for the caller after the lock is released.
  return s.buffer.lock();
}

// From the buffer's own thread the entry is recorded at once (in order with the
// log calls around it); other threads hand it over to that thread.
void recordFromAnyThread(const std::shared_ptr<LogBuffer>& buffer, const LogEntry& entry) {
  QObject* context = buffer->context();
  if (QThread::currentThread() == context->thread()) {
    buffer->record(entry);
    return;
  }
  // Weak, so a waiting entry does not prolong the buffer's life; if the buffer goes first, the
  // entry is dropped.
  std::weak_ptr<LogBuffer> weak = buffer;
  QMetaObject::invokeMethod(
      context,
      [weak, entry] {
        if (auto target = weak.lock()) target->record(entry);
      },
      Qt::QueuedConnection);
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Re-entry (output produced while recording) and suppressed output are passed on only.
  if (!tlsCaptureOff && !message.isNull()) {
    tlsCaptureOff = true;
    if (auto buffer = liveBuffer()) {
      const LogEntry entry(QString::fromLatin1(kConsoleComponent), QStringLiteral("debug"), message);
      // Qt aborts right after a fatal message.
      if (type == QtFatalMsg) {
        buffer->recordNow(entry);
      } else {
        recordFromAnyThread(buffer, entry);
      }
    }
    tlsCaptureOff = false;
  }
  QtMessageHandler previous;
  {
    HookState& s = state();
    std::lock_guard lock(s.mutex);
    // Copied under the lock but called after it: a previous handler that logs comes back into this
    // function, and would deadlock on the mutex if it were still held.
    previous = s.previousMessageHandler;
  }
  if (previous) previous(type, context, message);
}

// Uses recordNow because the process is ending and a queued entry might not be run. The final
// abort covers a previous handler that is null or returns.
[[noreturn]] void terminateHandler() {
  if (auto buffer = liveBuffer()) {
    // Null when terminate was called with no exception in flight, for example by destroying a
    // joinable std::thread.
    const std::exception_ptr error = std::current_exception();
    const QString text =
        error ? describeException(error) : QStringLiteral("terminate called without an active exception");
    tlsCaptureOff = true;
    buffer->recordNow(LogEntry(QString::fromLatin1(kUncaughtComponent), QStringLiteral("error"), text));
    tlsCaptureOff = false;
  }
  std::terminate_handler previous;
  {
    HookState& s = state();
    std::lock_guard lock(s.mutex);
    previous = s.previousTerminate;
  }
  if (previous) previous();
  std::abort();
}

void frameworkError(const QString& description) {
  if (auto buffer = liveBuffer()) {
    recordFromAnyThread(buffer,
                        LogEntry(QString::fromLatin1(kFrameworkComponent), QStringLiteral("error"), description));
  }
}

// What escapes a coroutine nobody awaits. A programming error a catch-all let
// through was logged there already.
void reportDetached(const std::exception_ptr& failure) {
  if (loggedAsProgrammingError(failure)) return;
  const QString text = describeWithStackTrace(failure);
  // Once: printed for the developer without being captured again as console output.
  const ConsoleCaptureSuppressor recorded;
  if (auto buffer = liveBuffer())
    recordFromAnyThread(buffer, LogEntry(QString::fromLatin1(kZoneComponent), QStringLiteral("error"), text));
  qCritical().noquote() << text;
}

}  // namespace

// The former value is kept so that suppressors can nest: the inner one restores true, and only the
// outermost turns capture back on.
ConsoleCaptureSuppressor::ConsoleCaptureSuppressor() : was_(tlsCaptureOff) { tlsCaptureOff = true; }
ConsoleCaptureSuppressor::~ConsoleCaptureSuppressor() { tlsCaptureOff = was_; }

namespace error_hooks {

void install(const std::shared_ptr<LogBuffer>& buffer, std::shared_ptr<FrameworkErrorSource> framework) {
  HookState& s = state();
  {
    std::lock_guard lock(s.mutex);
    // Installing again for the same buffer does nothing; otherwise messageHandler would be saved
    // as its own predecessor and call itself without end.
    if (s.owner == buffer.get()) return;
    if (s.owner) throw std::logic_error("the error hooks of another log buffer are installed");
    // Set before any handler goes in, so one that fires during the rest of install already finds
    // the buffer.
    s.owner = buffer.get();
    s.buffer = buffer;
    s.framework = framework;
  }
  // Outside the lock: Qt may log while a handler is swapped in.
  const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
  {
    std::lock_guard lock(s.mutex);
    s.previousMessageHandler = previous;
    s.messageHandlerSaved = true;
  }
  if (framework) framework->install(frameworkError);
  setDetachedErrorReporter(reportDetached);
  const std::terminate_handler previousTerminate = std::set_terminate(terminateHandler);
  std::lock_guard lock(s.mutex);
  s.previousTerminate = previousTerminate;
}

void uninstall(const LogBuffer* buffer) {
  HookState& s = state();
  QtMessageHandler previous = nullptr;
  bool restoreMessages = false;
  std::shared_ptr<FrameworkErrorSource> framework;
  std::terminate_handler previousTerminate = nullptr;
  {
    std::lock_guard lock(s.mutex);
    // Only the owning buffer can take the hooks out; a call for another buffer, or a second call,
    // changes nothing.
    if (!s.owner || s.owner != buffer) return;
    restoreMessages = s.messageHandlerSaved;
    previous = s.previousMessageHandler;
    framework = s.framework;
    previousTerminate = s.previousTerminate;
  }
  // The handlers come out before the state is cleared, so a message arriving in between still
  // finds the previous handler to pass on to.
  if (restoreMessages) qInstallMessageHandler(previous);
  if (framework) framework->uninstall();
  setDetachedErrorReporter({});
  std::set_terminate(previousTerminate);
  std::lock_guard lock(s.mutex);
  s.owner = nullptr;
  s.buffer.reset();
  s.framework.reset();
  s.messageHandlerSaved = false;
  s.previousMessageHandler = nullptr;
  s.previousTerminate = nullptr;
}

bool installedFor(const LogBuffer* buffer) {
  HookState& s = state();
  std::lock_guard lock(s.mutex);
  return s.owner && s.owner == buffer;
}

}  // namespace error_hooks

// The error must not be null, as rethrowing a null exception_ptr is undefined. Rethrowing is what
// gives access to the type and text.
QString describeException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QStringLiteral("Uncaught exception (%1): %2").arg(errorTypeName(typeid(e)), QString::fromUtf8(e.what()));
  } catch (...) {
    return QStringLiteral("Uncaught exception of an unknown type");
  }
}

QString describeWithStackTrace(const std::exception_ptr& error) {
  // This is the stack of the current call, taken while the error is being described, not the stack
  // at the throw.
  const std::string trace = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
  return describeException(error) + QLatin1Char('\n') + QString::fromStdString(trace);
}

void reportUncaughtError(const QString& description) {
  // Declared first so that it also covers the qCritical below; the console copy would otherwise
  // become a second entry.
  const ConsoleCaptureSuppressor recorded;
  if (auto buffer = liveBuffer()) {
    recordFromAnyThread(buffer,
                        LogEntry(QString::fromLatin1(kUncaughtComponent), QStringLiteral("error"), description));
  }
  qCritical().noquote() << description;
}

}  // namespace lk
