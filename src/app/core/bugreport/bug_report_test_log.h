#pragma once

#include <QStringList>

#include <memory>

#include "core/bugreport/fake_application.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/log_buffer.h"
#include "core/bugreport/signal_registry.h"
#include "core/utils/app_paths.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

// Every required state signal, each with its own name as value.
inline void registerRequiredSignals(SignalRegistry& registry) {
  for (const QString& name : SignalRegistry::requiredNames())
    registry.registerSignal(name, [name]() -> std::optional<QString> { return name; });
}

// The app-wide log call, installed and recording for one test.
class InstalledBugReport {
public:
  InstalledBugReport() {
    BugReportConfig config;
    config.paths = std::make_shared<FixedAppPaths>(dir_.path());
    config.timers = std::make_shared<VirtualTimerSource>();
    config.lifecycleSource = &app_;
    config.registerSignals = registerRequiredSignals;
    runTask(LarkspenBugReport::install(config));
  }
  ~InstalledBugReport() { runTask(LarkspenBugReport::resetForTesting()); }
  InstalledBugReport(const InstalledBugReport&) = delete;
  InstalledBugReport& operator=(const InstalledBugReport&) = delete;

  // The lines of one component, as level and message.
  QStringList linesOf(const QString& component) const {
    QStringList out;
    for (const LogEntry& e : LarkspenBugReport::logBuffer()->snapshot())
      if (e.component() == component) out << e.level() + u' ' + e.message();
    return out;
  }
  // The lines at one level, as component and message.
  QStringList linesAt(const QString& level) const {
    QStringList out;
    for (const LogEntry& e : LarkspenBugReport::logBuffer()->snapshot())
      if (e.level() == level) out << e.component() + u' ' + e.message();
    return out;
  }

private:
  TempDir dir_;
  FakeApplication app_;
};

}  // namespace lk::test
