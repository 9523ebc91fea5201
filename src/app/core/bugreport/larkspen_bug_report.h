#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/app_paths.h"
#include "core/bugreport/bug_report.h"
#include "core/bugreport/bug_report_controller.h"
#include "core/bugreport/log_entry.h"
#include "core/utils/timer_source.h"

namespace lk {

class BreadcrumbTrail;
class BugReportController;
class BugReportDioInterceptor;
class BugReportNavigatorObserver;
class FrameworkErrorSource;
class LogBuffer;
class OnlineChanges;
class Outbox;
class ShakeDetector;
class ShakeSwitch;
class ReportSink;
class ShareDelegate;
class SignalRegistry;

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

  // The outbox's sinks in delivery order (the NAS, then the cloud).
  QList<std::shared_ptr<ReportSink>> sinks;
  // Registers the state signals; every required name must be there.
  std::function<void(SignalRegistry&)> registerSignals;
  BugReportImagePicker imagePicker;
  std::shared_ptr<ShareDelegate> shareDelegate;
  // Makes the by-hand sink (mail or a saved copy) on the support address and the
  // share delegate; none: the reporter has no by-hand way out.
  std::function<std::shared_ptr<ReportSink>(QString supportEmail, std::shared_ptr<ShareDelegate>)> makeFileShareSink;
  // The detector's enabled flag (shakeEnabledFrom over the user's switch); none: on.
  std::shared_ptr<ShakeSwitch> shakeEnabled;
  // The device's online changes; each true starts a delivery.
  std::shared_ptr<OnlineChanges> onlineChanges;
  // The signed-in user's id.
  std::function<std::optional<QString>()> reporterUid;
  QString supportEmail;

  // Tests: called after each installation step (3 to 11) with its number; what it
  // throws fails the installation there. And each undo step's name, in order.
  std::function<void(int step)> afterStepForTesting;
  std::function<void(const QString& undone)> undoneForTesting;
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
  static std::shared_ptr<Outbox> outbox();
  static std::shared_ptr<ShakeDetector> shakeDetector();

  // Registers the signals (all required ones, else a std::logic_error naming the
  // missing), opens the log store and installs the error hooks, attaches the
  // lifecycle crumbs, builds the outbox on the sinks, the by-hand sink, the report
  // controller and the shake detector, starts a first delivery (not awaited) and one
  // on every return online, then creates the navigation observer and the HTTP
  // interceptor. Throws kAlreadyInstalled on a second call; any other failure undoes
  // what was done (detector stopped, lifecycle detached, online listener cut, hooks
  // uninstalled, pending writes flushed) and is rethrown, leaving the reporter not
  // installed.
  static QCoro::Task<void> install(BugReportConfig config);

  // Tests only: unhooks everything, waits for pending writes and empties the slot.
  static QCoro::Task<void> resetForTesting();
};

}  // namespace lk
