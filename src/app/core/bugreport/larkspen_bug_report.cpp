#include "core/bugreport/larkspen_bug_report.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/bug_report_dio_interceptor.h"
#include "core/bugreport/bug_report_navigator_observer.h"
#include "core/bugreport/error_hooks.h"
#include "core/bugreport/lifecycle_breadcrumbs.h"
#include "core/bugreport/log_buffer.h"

namespace lk {

namespace {

struct Installation {
  std::shared_ptr<BugReportController> controller;
  std::shared_ptr<LogBuffer> logBuffer;
  std::shared_ptr<BugReportNavigatorObserver> navigatorObserver;
  std::shared_ptr<BugReportDioInterceptor> dioInterceptor;
  std::shared_ptr<BreadcrumbTrail> trail;
  std::shared_ptr<LifecycleBreadcrumbs> lifecycle;
};

// The static slot. Read from any thread (the log call), set on the event loop.
struct Slot {
  std::mutex mutex;
  std::shared_ptr<const Installation> installation;
  bool installing = false;
};

Slot& slot() {
  static Slot* instance = new Slot;
  return *instance;
}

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

QCoro::Task<void> LarkspenBugReport::install(BugReportConfig config) {
  {
    std::lock_guard lock(slot().mutex);
    if (slot().installation || slot().installing) throw std::logic_error(kAlreadyInstalled);
    slot().installing = true;
  }
  auto made = std::make_shared<Installation>();
  std::exception_ptr failure;
  try {
    if (!config.paths) throw std::invalid_argument("BugReportConfig.paths is not set");
    if (!config.timers) throw std::invalid_argument("BugReportConfig.timers is not set");
    auto store = std::make_shared<FileLogStore>(config.paths->applicationSupportDir());
    made->logBuffer = std::make_shared<LogBuffer>(store);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    try {
      co_await made->logBuffer->open();
      made->logBuffer->installErrorHooks(config.frameworkErrors);
      made->trail = std::make_shared<BreadcrumbTrail>();
      made->lifecycle = std::make_shared<LifecycleBreadcrumbs>(made->trail, config.lifecycleSource);
      made->lifecycle->attach();
      made->navigatorObserver = std::make_shared<BugReportNavigatorObserver>(made->trail);
      made->dioInterceptor = std::make_shared<BugReportDioInterceptor>(made->trail, config.timers);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    // Undo what exists; no co_await inside a handler.
    if (made->lifecycle) made->lifecycle->detach();
    if (made->logBuffer) {
      made->logBuffer->uninstallErrorHooks();
      co_await made->logBuffer->flush();
    }
    {
      std::lock_guard lock(slot().mutex);
      slot().installing = false;
    }
    std::rethrow_exception(failure);
  }
  std::lock_guard lock(slot().mutex);
  slot().installation = made;
  slot().installing = false;
}

QCoro::Task<void> LarkspenBugReport::resetForTesting() {
  std::shared_ptr<const Installation> installation;
  {
    std::lock_guard lock(slot().mutex);
    installation.swap(slot().installation);
  }
  if (!installation) co_return;
  installation->lifecycle->detach();
  installation->logBuffer->uninstallErrorHooks();
  co_await installation->logBuffer->flush();
}

}  // namespace lk
