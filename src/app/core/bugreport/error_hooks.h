#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>

#include "core/utils/detached.h"

namespace lk {

class LogBuffer;

// Components of the captured lines.
inline constexpr char kConsoleComponent[] = "console";
inline constexpr char kFrameworkComponent[] = "framework";
inline constexpr char kUncaughtComponent[] = "platform";
// What escapes a task nobody awaits (the start-up's guarded zone).
inline constexpr char kZoneComponent[] = "zone";

// The UI engine's error channel (for QML: QQmlEngine::warnings). While installed,
// the source hands each error's text to the handler and then reports it the way the
// engine did before (console output marked so that it is not captured twice).
class FrameworkErrorSource {
public:
  virtual ~FrameworkErrorSource() = default;
  virtual void install(std::function<void(const QString& description)> handler) = 0;
  virtual void uninstall() = 0;
};

// While alive on this thread, console output is passed on to the previous message
// handler without being recorded (for output the log already holds).
class ConsoleCaptureSuppressor {
public:
  ConsoleCaptureSuppressor();
  ~ConsoleCaptureSuppressor();
  ConsoleCaptureSuppressor(const ConsoleCaptureSuppressor&) = delete;
  ConsoleCaptureSuppressor& operator=(const ConsoleCaptureSuppressor&) = delete;

private:
  bool was_;
};

// The process-wide hooks behind LogBuffer::installErrorHooks: Qt's message handler
// (console output, from any thread), the framework source, std::terminate, and the
// reporter of what escapes a coroutine nobody awaits (runDetached, TaskScope::start),
// which records it once under "zone" with a stack trace unless it was logged as a
// programming error.
// C++ has no handler for an exception that escapes a dropped coroutine or an event
// handler: Qt rethrows those out of the event loop, where they end in std::terminate.
namespace error_hooks {
void install(const std::shared_ptr<LogBuffer>& buffer, std::shared_ptr<FrameworkErrorSource> framework);
void uninstall(const LogBuffer* buffer);
bool installedFor(const LogBuffer* buffer);
}  // namespace error_hooks

// Records an error that nothing handled (component "platform", level "error") when
// the hooks are installed, and writes it to the console.
void reportUncaughtError(const QString& description);
QString describeException(const std::exception_ptr& error);
// The zone line of a failure nobody awaited: its description, a line break and the
// stack trace of where it was reported.
QString describeWithStackTrace(const std::exception_ptr& error);

}  // namespace lk
