#pragma once

#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/app_paths.h"
#include "core/bugreport/log_entry.h"
#include "core/utils/timer_source.h"

namespace lk {

class BreadcrumbTrail;
class BugReportController;
class BugReportDioInterceptor;
class BugReportNavigatorObserver;
class FrameworkErrorSource;
class LogBuffer;

// What the installation takes from the application.
struct BugReportConfig {
  std::shared_ptr<AppPaths> paths;      // the application-support folder
  std::shared_ptr<TimerSource> timers;  // stopwatches of the network crumbs
  // The object whose applicationStateChanged feeds the lifecycle crumbs; the
  // application object when null.
  QObject* lifecycleSource = nullptr;
  // The UI engine's error channel (QmlEngineErrorSource); framework errors are not
  // hooked without one.
  std::shared_ptr<FrameworkErrorSource> frameworkErrors;
};

// The bug reporter's static facade: installed once per process, reached from the
// log call, the router and the HTTP client factory outside the composition root.
// Before installation every accessor but isInstalled throws std::logic_error with
// kNotInstalled; users test isInstalled() first.
class LarkspenBugReport {
public:
  static constexpr char kNotInstalled[] = "LarkspenBugReport.install() has not run";
  static constexpr char kAlreadyInstalled[] = "LarkspenBugReport.install() already ran";

  static bool isInstalled();
  // Records the entry in the installed log buffer.
  static void log(const LogEntry& entry);
  // bugReportLog's path: records when installed, does nothing otherwise.
  static void logIfInstalled(const LogEntry& entry);

  static std::shared_ptr<BugReportController> controller();
  static std::shared_ptr<BugReportNavigatorObserver> navigatorObserver();
  static std::shared_ptr<BugReportDioInterceptor> dioInterceptor();
  static std::shared_ptr<LogBuffer> logBuffer();
  static std::shared_ptr<BreadcrumbTrail> breadcrumbTrail();

  // Opens the log store (previous session loaded, files rotated), installs the
  // error hooks, attaches the lifecycle crumbs and creates the navigation observer
  // and the HTTP interceptor; the report controller, outbox and sinks join here as
  // they land. Throws kAlreadyInstalled on a second call; any other failure undoes
  // what was done (lifecycle detached, hooks uninstalled, pending writes flushed)
  // and is rethrown, leaving the reporter not installed.
  static QCoro::Task<void> install(BugReportConfig config);

  // Tests only: unhooks everything, waits for pending writes and empties the slot.
  static QCoro::Task<void> resetForTesting();
};

}  // namespace lk
