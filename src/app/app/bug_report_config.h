#pragma once

#include <QObject>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/bugreport/larkspen_bug_report.h"
#include "core/utils/timer_source.h"

namespace lk {

class AppGraph;
class BugReportSignals;
class OnlineChanges;
class Router;

// What the reporter's configuration keeps following for the life of the process:
// the state signals fed from the graph's changes, and the online stream.
class BugReportGraphLink : public QObject {
  Q_OBJECT
public:
  BugReportGraphLink(std::unique_ptr<BugReportSignals> signalSet, std::shared_ptr<OnlineChanges> online,
                     QObject* parent = nullptr);
  ~BugReportGraphLink() override;

  BugReportSignals& signalSet() { return *signals_; }
  const std::shared_ptr<OnlineChanges>& online() const { return online_; }

  // The reporter is installed before start-up connects to the NAS, so its first flush
  // finds no active NAS and the NAS sink's entries wait out the first back-off. Once
  // that back-off has passed after the connection first becomes usable, the online
  // stream yields true once more, so a report left by an earlier run goes out.
  void connectionUsable(std::shared_ptr<TimerSource> timers);

private:
  std::unique_ptr<BugReportSignals> signals_;
  std::shared_ptr<OnlineChanges> online_;
  std::shared_ptr<TimerSource> timers_;
  std::optional<TimerSource::TimerId> laterFlush_;
  bool usableSeen_ = false;
};

struct BugReportSetup {
  BugReportConfig config;
  // Kept by the caller as long as the reporter runs (the process).
  std::unique_ptr<BugReportGraphLink> link;
};

// The reporter's configuration from the graph: the device model (read once), the
// state signals started on the graph's changes, the online stream, the NAS and cloud
// sinks, the by-hand sink over the graph's share delegate, the image picker and the
// support address.
QCoro::Task<BugReportSetup> buildBugReportConfig(AppGraph& graph);

// The path pattern of the route table's match shown now (":id" placeholders); pages
// pushed above it are left out. Empty without a route.
QString currentRoutePattern(const Router& router);

}  // namespace lk
