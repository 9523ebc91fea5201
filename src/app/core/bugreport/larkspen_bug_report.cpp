/*
 * Builds the parts of the bug reporter in a fixed order and publishes them in one process-wide
 * slot, which the static accessors and log calls read. install() claims the slot first, checks the
 * configuration, then fills a private record step by step; the record reaches the slot only when
 * the last step has succeeded. A failure on the way is kept, the finished steps are undone, and
 * the error is thrown again. Readers take a shared copy of the record under the slot's mutex and
 * use it after the lock is released.
 */
#include "core/bugreport/larkspen_bug_report.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/bug_report_controller.h"
#include "core/bugreport/bug_report_dio_interceptor.h"
#include "core/bugreport/bug_report_navigator_observer.h"
#include "core/bugreport/error_hooks.h"
#include "core/bugreport/lifecycle_breadcrumbs.h"
#include "core/bugreport/log_buffer.h"
#include "core/bugreport/multi_sink.h"
#include "core/bugreport/online_changes.h"
#include "core/bugreport/outbox.h"
#include "core/bugreport/programming_error.h"
#include "core/bugreport/shake_detector.h"
#include "core/bugreport/signal_registry.h"
#include "core/utils/task_scope.h"

namespace lk {

namespace {

// Everything one installation owns. Members are destroyed in reverse order of declaration, so the
// scope goes first, while the outbox its deliveries refer to still exists.
struct Installation {
  std::shared_ptr<BugReportController> controller;
  std::shared_ptr<LogBuffer> logBuffer;
  std::shared_ptr<BugReportNavigatorObserver> navigatorObserver;
  std::shared_ptr<BugReportDioInterceptor> dioInterceptor;
  std::shared_ptr<BreadcrumbTrail> trail;
  std::shared_ptr<LifecycleBreadcrumbs> lifecycle;
  std::shared_ptr<Outbox> outbox;
  std::shared_ptr<ShakeDetector> detector;
  std::shared_ptr<OnlineChanges> onlineChanges;
  // Tests false until connect() has succeeded, which is how undo() knows whether there is a
  // subscription to cut.
  QMetaObject::Connection online;
  // The deliveries nobody awaits.
  std::unique_ptr<TaskScope> scope = std::make_unique<TaskScope>();
};

// A delivery started at start-up or on a return online: its failures are the
// outbox's business (back-off), never the caller's.
// It ends with the installation record (tests reset it), never touching a gone outbox.
QCoro::Task<void> flushQuietly(const TaskScope& scope, Outbox& outbox) {
  // The handler must call rethrowIfProgrammingError while the exception is still being handled, as
  // it is passed only a component name. What it does not rethrow ends here.
  try {
    co_await scope(outbox.flush());
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
  }
}

// The coroutine keeps plain references to the scope and the outbox, so both must outlive the
// delivery; the record owns them together.
void startFlush(const Installation& made) { made.scope->start(flushQuietly(*made.scope, *made.outbox)); }

QString missingSignalsMessage(const QStringList& missing) {
  return QStringLiteral("LarkspenBugReport.install(): BugReportConfig.registerSignals left ") +
         QString::number(missing.size()) + QStringLiteral(" required signal(s) unregistered: ") +
         missing.join(QStringLiteral(", "));
}

// Undoes what a failed installation made, in reverse of how the parts depend on each
// other; the log buffer's writes are awaited by the caller.
void undo(Installation& made, bool hooksInstalled, const BugReportConfig& config) {
  // Tells the test callback about a step after it is done, so the names arrive in the order of the
  // undoing.
  auto note = [&](const char* step) {
    if (config.undoneForTesting) config.undoneForTesting(QString::fromLatin1(step));
  };
  // A null part marks a step that was not reached: a failure right after step 4 skips this block
  // but still detaches the lifecycle crumbs below.
  if (made.detector) {
    made.detector->stop();
    note("detector stopped");
  }
  if (made.lifecycle) {
    made.lifecycle->detach();
    note("lifecycle detached");
  }
  if (made.online) {
    QObject::disconnect(made.online);
    note("online subscription cancelled");
  }
  // Needs its own flag, because the log buffer already exists before its open() has succeeded and
  // the hooks are in.
  if (hooksInstalled) {
    made.logBuffer->uninstallErrorHooks();
    note("hooks removed");
  }
}

// The static slot. Read from any thread (the log call), set on the event loop.
struct Slot {
  // Guards both fields below. It is not held across a co_await, where the coroutine could resume
  // elsewhere or block other callers.
  std::mutex mutex;
  std::shared_ptr<const Installation> installation;
  // True while install() is running, including while it is suspended; the installation pointer is
  // still null then, so a second call could not otherwise tell.
  bool installing = false;
};

// The slot is created on first use and not deleted, so a log call during the destruction of
// statics still finds a live mutex.
Slot& slot() {
  static Slot* instance = new Slot;
  return *instance;
}

// Returns a shared copy, so a caller's record stays alive even if resetForTesting() empties the
// slot straight afterwards.
std::shared_ptr<const Installation> current() {
  std::lock_guard lock(slot().mutex);
  return slot().installation;
}

std::shared_ptr<const Installation> required() {
  auto installation = current();
  if (!installation) throw std::logic_error(LarkspenBugReport::kNotInstalled);
  return installation;
}

}  // namespace

bool LarkspenBugReport::isInstalled() { return current() != nullptr; }

void LarkspenBugReport::log(const LogEntry& entry) { required()->logBuffer->record(entry); }

// Tests and uses the same copy; calling isInstalled() and then log() would leave a gap in which
// the slot could be emptied.
void LarkspenBugReport::logIfInstalled(const LogEntry& entry) {
  if (auto installation = current()) installation->logBuffer->record(entry);
}

std::shared_ptr<BugReportController> LarkspenBugReport::controller() {
  auto installation = required();
  if (!installation->controller)
    throw std::logic_error("LarkspenBugReport: this installation has no report controller");
  return installation->controller;
}

std::shared_ptr<BugReportNavigatorObserver> LarkspenBugReport::navigatorObserver() {
  return required()->navigatorObserver;
}

std::shared_ptr<BugReportDioInterceptor> LarkspenBugReport::dioInterceptor() { return required()->dioInterceptor; }

std::shared_ptr<LogBuffer> LarkspenBugReport::logBuffer() { return required()->logBuffer; }

std::shared_ptr<BreadcrumbTrail> LarkspenBugReport::breadcrumbTrail() { return required()->trail; }

std::shared_ptr<Outbox> LarkspenBugReport::outbox() { return required()->outbox; }

std::shared_ptr<ShakeDetector> LarkspenBugReport::shakeDetector() { return required()->detector; }

// The configuration is taken by value and so lives in the coroutine frame; the lambda below refers
// to it across the suspensions.
QCoro::Task<void> LarkspenBugReport::install(BugReportConfig config) {
  // 1.
  {
    std::lock_guard lock(slot().mutex);
    if (slot().installation || slot().installing) throw std::logic_error(kAlreadyInstalled);
    slot().installing = true;
  }
  auto made = std::make_shared<Installation>();
  auto registry = std::make_shared<SignalRegistry>();
  // Carries the error out of the handlers, since the clean-up has to co_await and C++ forbids that
  // inside a catch block.
  std::exception_ptr failure;
  // 2. Before anything else exists.
  try {
    // Without a callback the registry stays empty, and the check below then names the required
    // signals as missing.
    if (config.registerSignals) config.registerSignals(*registry);
    const QStringList missing = registry->missingRequired();
    if (!missing.isEmpty()) throw std::logic_error(missingSignalsMessage(missing).toStdString());
    if (!config.paths) throw std::invalid_argument("BugReportConfig.paths is not set");
    if (!config.timers) throw std::invalid_argument("BugReportConfig.timers is not set");
  } catch (...) {
    // Only the claim has to be given back here: no folder, hook or listener exists yet, so undo()
    // is not needed.
    std::lock_guard lock(slot().mutex);
    slot().installing = false;
    throw;
  }
  const auto after = [&config](int step) {
    if (config.afterStepForTesting) config.afterStepForTesting(step);
  };
  bool hooksInstalled = false;
  try {
    // If this fails, logBuffer stays null, and the failure branch skips the flush.
    auto store = std::make_shared<FileLogStore>(config.paths->applicationSupportDir());
    made->logBuffer = std::make_shared<LogBuffer>(store);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    try {
      // 3.
      co_await made->logBuffer->open();
      // The flag is set only after this call returns. If open() throws, for example on a log that
      // is not UTF-8, no hooks are removed later.
      made->logBuffer->installErrorHooks(config.frameworkErrors);
      hooksInstalled = true;
      after(3);
      // 4.
      made->trail = std::make_shared<BreadcrumbTrail>();
      made->lifecycle = std::make_shared<LifecycleBreadcrumbs>(made->trail, config.lifecycleSource);
      made->lifecycle->attach();
      after(4);
      // 5. A duplicate sink id fails here.
      auto sinks = std::make_shared<MultiSink>(config.sinks);
      made->outbox = std::make_shared<Outbox>(config.paths->applicationSupportDir(), sinks, config.timers);
      after(5);
      // 6.
      std::shared_ptr<ReportSink> fileShare;
      if (config.makeFileShareSink) fileShare = config.makeFileShareSink(config.supportEmail, config.shareDelegate);
      after(6);
      // 7.
      BugReportController::Deps deps;
      deps.fileShare = fileShare;
      deps.logBuffer = made->logBuffer;
      deps.outbox = made->outbox;
      deps.registry = registry;
      // Captures its own share of the paths, because the controller can call this after the
      // configuration is gone.
      deps.appSupportDir = [paths = config.paths] { return paths->applicationSupportDir(); };
      deps.trail = made->trail;
      deps.reporterUid = config.reporterUid;
      deps.imagePicker = config.imagePicker;
      deps.now = [timers = config.timers] { return timers->now(); };
      made->controller = std::make_shared<BugReportController>(std::move(deps));
      after(7);
      // 8.
      ShakeDetector::Deps shake;
      // Holds the controller weakly: a shake after the controller is gone finds null and does
      // nothing.
      shake.onShake = [controller = std::weak_ptr<BugReportController>(made->controller)] {
        if (auto c = controller.lock()) c->requestOpen();
      };
      shake.enabled = config.shakeEnabled;
      shake.clock = [timers = config.timers] { return timers->now(); };
      made->detector = std::make_shared<ShakeDetector>(std::move(shake));
      made->detector->start();
      after(8);
      // 9.
      startFlush(*made);
      after(9);
      // 10.
      if (config.onlineChanges) {
        made->onlineChanges = config.onlineChanges;
        // A raw pointer, because the record holds the sender and the sender holds this handler; a
        // shared pointer would close a cycle. The connection must therefore be cut before the
        // record dies, as undo() and resetForTesting() do.
        const Installation* record = made.get();
        made->online = QObject::connect(config.onlineChanges.get(), &OnlineChanges::changed, config.onlineChanges.get(),
                                        [record](bool online) {
                                          if (online) startFlush(*record);
                                        });
      }
      after(10);
      // 11.
      made->navigatorObserver = std::make_shared<BugReportNavigatorObserver>(made->trail);
      made->dioInterceptor = std::make_shared<BugReportDioInterceptor>(made->trail, config.timers);
      after(11);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    // No co_await inside a handler.
    undo(*made, hooksInstalled, config);
    if (made->logBuffer) {
      co_await made->logBuffer->flush();
      if (config.undoneForTesting) config.undoneForTesting(QStringLiteral("pending writes awaited"));
    }
    {
      // The claim is released only after the clean-up, so an install() arriving during the flush
      // is still refused.
      std::lock_guard lock(slot().mutex);
      slot().installing = false;
    }
    std::rethrow_exception(failure);
  }
  // 12.
  std::lock_guard lock(slot().mutex);
  // Readers see either no record or a complete one, so most accessors return their member
  // unchecked. Both fields change under one lock, leaving no moment when a second install() could
  // slip in.
  slot().installation = made;
  slot().installing = false;
}

QCoro::Task<void> LarkspenBugReport::resetForTesting() {
  std::shared_ptr<const Installation> installation;
  {
    std::lock_guard lock(slot().mutex);
    // Empties the slot before the teardown, so log calls made from here on find nothing installed.
    installation.swap(slot().installation);
  }
  if (!installation) co_return;
  installation->detector->stop();
  QObject::disconnect(installation->online);
  installation->lifecycle->detach();
  installation->logBuffer->uninstallErrorHooks();
  // Runs after the hooks are removed, so they add no further lines behind the flush. The local
  // record is released when the coroutine ends.
  co_await installation->logBuffer->flush();
}

}  // namespace lk
