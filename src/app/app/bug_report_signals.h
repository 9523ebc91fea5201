#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/signal_registry.h"
#include "core/network/client_link.h"
#include "core/network/nas_connection_state.h"
#include "core/tray/sync_pairs.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

// What the state signals read, each asked at snapshot time (or by a refresh). The
// composition root fills them from the graph; tests from plain values.
struct BugReportSignalSources {
  QString appVersion;
  QString appBuild;
  QString platform;
  QString osVersion;
  std::function<bool()> fullyAuthenticated;
  // The role text of the active NAS's entry in the account card.
  std::function<std::optional<QString>()> role;
  std::function<std::optional<QString>()> nasDeviceId;  // the current profile's
  std::function<std::optional<QString>()> nasName;      // unmasked
  std::function<bool()> online;
  std::function<ClientLink()> link;
  std::function<NasConnectionState()> connection;
  std::function<std::optional<qint64>()> lastProbeAtMs;  // since the epoch
  std::function<QString()> mountState;
  std::function<int()> offlineQueueDepth;
  std::function<QString()> routePattern;
  // The active NAS's access token.
  std::function<QCoro::Task<std::optional<QString>>()> accessToken;
  // The "version" of the active NAS's "/api/v1/health" answer; throws when the
  // request fails.
  std::function<QCoro::Task<std::optional<QString>>()> backendVersion;
  std::shared_ptr<TimerSource> timers;
};

// The 22 named state signals of a report. Most are read when the snapshot is taken;
// the reporter id, the last transport error, the latest sync pair and the NAS version
// are kept from the changes the owner feeds in after start().
class BugReportSignals {
public:
  BugReportSignals(BugReportSignalSources sources, QString deviceModel);

  // The values the later changes are told apart from; changes come in afterwards.
  void start(const NasConnectionState& connection, bool fullyAuthenticated);
  void registerAll(SignalRegistry& registry) const;

  // ConnectionManager::stateChanged: every change, no previous value.
  void connectionChanged(const NasConnectionState& state);
  // The authentication state changed (any field).
  void authChanged(bool fullyAuthenticated);
  // A loaded list of the sync pairs (loading and error values are not fed in).
  void syncPairsChanged(const QList<SyncPair>& pairs);

  std::optional<QString> reporterId() const { return reporterId_; }
  std::optional<QString> lastTransportError() const { return lastTransportError_; }
  std::optional<QString> backendVersion() const { return backendVersion_; }
  const std::optional<SyncPair>& latestSyncPair() const { return latestPair_; }

  // The pair whose last pass ended last (the earlier in the list on a tie); none
  // when no pair has run.
  static std::optional<SyncPair> latestPair(const QList<SyncPair>& pairs);
  // "conflict terminal conflicts=3".
  static QString syncResultText(const SyncPair& pair);
  // "lan", "p2pDirect", ... "offline".
  static QString transportName(ConnTransport transport);
  static QString linkName(ClientLink link);

  // Tests: the refreshes started and not yet ended.
  int refreshesRunning() const { return scope_.running(); }

private:
  QCoro::Task<void> refreshReporterId(quint64 tag);
  QCoro::Task<void> refreshBackendVersion(std::optional<QString> nasId);

  BugReportSignalSources sources_;
  QString deviceModel_;
  std::optional<NasConnectionState> previous_;
  bool authenticated_ = false;
  // Bumped by every authentication change and reporter-id refresh: only the newest
  // refresh may land, and none after a sign-out.
  quint64 reporterTag_ = 0;
  std::optional<QString> reporterId_;
  std::optional<QString> lastTransportError_;
  std::optional<QString> backendVersion_;
  std::optional<SyncPair> latestPair_;
  TaskScope scope_;
};

}  // namespace lk
