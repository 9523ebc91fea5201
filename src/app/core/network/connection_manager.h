#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/bugreport/log_entry.h"
#include "core/network/client_link.h"
#include "core/network/connection_profile.h"
#include "core/network/live_transport_health.h"
#include "core/network/nas_connection_state.h"
#include "core/network/nas_device.h"
#include "core/network/nas_probes.h"
#include "core/network/nas_recovery.h"
#include "core/network/nas_route_state.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

class HttpClient;
class NasAccountServices;
class NasProbes;
class NasPurgeGenerations;
class NasTokenStore;
class NetworkIdentity;
class P2PClient;
class P2PStats;

// Where the NAS on this computer answers on loopback.
struct LocalNasRoute {
  QString host;
  int port = 0;
};

// The profile as the race tries it: the NAS on this computer also on its loopback
// address, first (the kept profile stays as it is).
ConnectionProfile withLocalRoute(ConnectionProfile profile, const std::optional<LocalNasRoute>& local);

// Owns the route to the active NAS: keeps its connection profile, checks every 5 s
// (and on demand) which route reaches it, smooths route changes and publishes a
// NasConnectionState. Everything runs on the UI event loop; interleaved async steps
// are kept apart by counters (generation, episode, purge generation, dial token).
class ConnectionManager : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kCheckIntervalMs = 5'000;
  static constexpr qint64 kStuckCheckMs = 90'000;
  static constexpr qint64 kDialLimitMs = 60'000;
  static constexpr qint64 kTransferHoldMs = 10'000;
  static constexpr qint64 kPieceEndCheckLimitMs = 5'000;
  static constexpr qint64 kRefetchIntervalMs = 30'000;
  static constexpr qint64 kResumeResetMs = 2'000;

  using ProbeClientFactory = std::function<std::shared_ptr<HttpClient>()>;
  using Verify = std::function<QCoro::Task<bool>(NasDevice)>;
  using Rediscover = std::function<QCoro::Task<std::optional<NasDevice>>(QString deviceId, int port, Verify verify,
                                                                         QStringList knownHosts)>;

  struct Deps {
    TimerSource* timers = nullptr;
    NasProbes* probes = nullptr;  // must outlive the manager
    std::shared_ptr<NasTokenStore> tokens;
    NasPurgeGenerations* purge = nullptr;  // may be null: every generation is 0
    ProbeClientFactory probeClientFactory;
    std::function<QCoro::Task<std::optional<ConnectionProfile>>()> loadCached;
    std::function<QCoro::Task<void>(ConnectionProfile)> persist;
    std::shared_ptr<P2PClient> p2p;                       // none: no direct connections
    std::shared_ptr<P2PStats> p2pStats;                   // none: dials are not counted
    std::shared_ptr<NasAccountServices> account;          // none: the inert services
    NetworkIdentity* networkIdentity = nullptr;           // may be null; must outlive the manager
    Rediscover rediscover;                                // empty: rediscovery finds nothing
    std::function<bool()> hasNetwork;                     // empty: always
    std::function<QCoro::Task<ClientLink>()> clientLink;  // empty: `other`
    // Looks for a NAS in recovery on this computer when there is no profile.
    std::function<QCoro::Task<std::optional<LocalRecovery>>()> findLocalRecovery;
    // The loopback host and port of the NAS on this computer when it is the given
    // device (none otherwise): the account card keeps no loopback address, so a kept
    // profile of that NAS has no LAN route of its own.
    std::function<QCoro::Task<std::optional<LocalNasRoute>>(QString deviceId)> localNasRoute;
    // Where log lines go; empty: the app-wide log call.
    std::function<void(const LogEntry&)> log;
  };

  explicit ConnectionManager(Deps deps, QObject* parent = nullptr);
  ~ConnectionManager() override;

  // connectionStateProvider / activeUrlProvider.
  const NasConnectionState& state() const { return state_; }
  QString activeUrl() const { return state_.baseUrl; }
  const std::optional<ConnectionProfile>& profile() const { return profile_; }
  std::optional<qint64> lastCheckAt() const { return lastCheckAt_; }

  // p2pSkipReasonProvider: settable; the manager writes it too.
  const std::optional<QString>& p2pSkipReason() const { return skipReason_; }
  void setP2pSkipReason(std::optional<QString> reason);
  // dashboardSelectedNasIdProvider.
  const QString& dashboardSelectedNasId() const { return dashboardSelectedNasId_; }
  void setDashboardSelectedNasId(const QString& id);

  // Operations other subsystems call.
  QCoro::Task<void> configure(std::optional<ConnectionProfile> profile);
  QCoro::Task<void> applyProfile(ConnectionProfile profile);
  QCoro::Task<void> applyRemoteAccess(CloudflareDetails cloudflare, CustomDomainDetails customDomain, P2PDetails p2p);
  // The connection check, single flight: callers while one runs join it.
  QCoro::Task<void> probe();
  QCoro::Task<void> reconnect();
  QCoro::Task<void> resume();
  void signOutReset();
  void nasAnswered(const QString& url);
  void transferProgressed(const QString& url, bool confirmed = false);
  void transferPieceStarted(const QString& key);
  // Ends once the route check it starts (when a held switch to the LAN is now safe)
  // has ended, at most kPieceEndCheckLimitMs later: the uploader awaits it, so its
  // next piece starts on the route that check chose.
  QCoro::Task<void> transferPieceEnded(QString key);
  void transferStopped(const QString& key);
  // The reaction to a new network identity (also wired to Deps::networkIdentity).
  void networkChanged();

  // For observers and tests.
  quint64 generation() const { return generation_; }
  quint64 episode() const { return episode_; }
  bool cacheLoaded() const { return cacheLoaded_; }
  bool lanSwitchPending() const { return lanSwitchPending_; }
  std::optional<QString> primarySessionBase() const { return route_.sessionBase(); }
  bool checkInFlight() const { return inFlight_ != nullptr; }
  std::optional<qint64> dialNotBefore() const { return route_.p2pNotBefore(); }

signals:
  void stateChanged();
  void profileChanged();
  void p2pSkipReasonChanged();
  void dashboardSelectedNasIdChanged();

private:
  using CheckPending = Pending<bool>;
  using RoutePending = Pending<std::optional<NasConnectionState>>;
  struct Captured {
    quint64 generation = 0;
    quint64 purge = 0;
  };

  // Bookkeeping.
  qint64 nowMs() const;
  quint64 purgeGenerationOf(const std::optional<ConnectionProfile>& profile) const;
  Captured capture() const;
  bool moved(const Captured& captured) const;
  void episodeReset();
  void resetDiscoveryBackoffs();
  void dropInFlightCheck();
  bool dialDue() const;
  bool transferHoldsRoute() const;
  bool receivingRecently() const;
  bool lanSwitchable() const;
  bool routeAnswered(const QString& url, bool confirmed);
  void publish(const NasConnectionState& state);
  void forgetPrimarySession();
  void forgetAndClosePrimarySession();
  void setProfile(std::optional<ConnectionProfile> profile);
  void logSkipReason(const QString& reason);
  void log(const QString& component, const char* level, const QString& message) const;
  void logP2p(const char* level, const QString& message) const { log(QStringLiteral("p2p"), level, message); }
  void replaceProbeClient();

  // Start-up and reactions.
  QCoro::Task<void> loadCachedAtStart();
  QCoro::Task<void> probeNatType();
  QCoro::Task<void> runPieceEndCheck(std::shared_ptr<Pending<>> ended);
  QCoro::Task<void> rememberSafely(ConnectionProfile profile);

  // One check and its completion.
  std::shared_ptr<CheckPending> startOrJoinCheck();
  QCoro::Task<void> runCheck(std::shared_ptr<CheckPending> pending);
  QCoro::Task<void> checkOnce();

  // Route resolution.
  QCoro::Task<NasConnectionState> resolve();
  QCoro::Task<bool> probeUrl(QString url);
  QCoro::Task<std::optional<NasConnectionState>> cloudflareRoute(bool directFailed);
  QCoro::Task<std::optional<NasConnectionState>> rediscoveryRoute();
  QCoro::Task<NasConnectionState> fallbackRoute(bool directFailed);
  QCoro::Task<bool> refetchRemoteAccess();
  QCoro::Task<void> lanHintRefresh(Captured captured);
  QCoro::Task<bool> mergeRemoteAccess(Captured captured, ConnectionProfile known, ConnectionProfile fetched);
  QCoro::Task<void> learnLanAddress(Captured captured, ConnectionProfile updated);
  QCoro::Task<std::optional<NasConnectionState>> liveP2pRoute(std::shared_ptr<Pending<bool>> liveCheck);
  QCoro::Task<void> probeLive(QString base, std::shared_ptr<Pending<bool>> result);

  // The peer-to-peer dial.
  std::shared_ptr<RoutePending> startDial();
  QCoro::Task<void> runDial(std::shared_ptr<RoutePending> result);
  QCoro::Task<void> runLockedDial(std::shared_ptr<int> token, std::shared_ptr<RoutePending> result);
  QCoro::Task<std::optional<NasConnectionState>> lockedDial(std::shared_ptr<int> token);
  bool dialFailed();
  void countDial(bool success);

  Deps deps_;
  TimerSource& timers_;
  std::shared_ptr<NasAccountServices> account_;
  std::shared_ptr<HttpClient> probeClient_;
  Timer checkTimer_;
  // The stability policy, the P2P back-off, the primary P2P session (the P2P
  // client's session under the empty key) with its health, and the LAN-hint schedule.
  NasRouteState route_;

  NasConnectionState state_;
  std::optional<ConnectionProfile> profile_;
  bool configured_ = false;
  quint64 generation_ = 0;
  bool cacheLoaded_ = false;
  std::shared_ptr<CheckPending> inFlight_;
  qint64 inFlightStartMs_ = 0;
  std::optional<qint64> lastCheckAt_;
  QHash<QString, QString> probeFailures_;
  QHash<QString, NasRecovery> probeRecoveries_;

  bool libraryUnavailable_ = false;
  bool dialAlongside_ = true;
  LiveTransportHealth cloudflareHealth_;
  bool p2pMissedLogged_ = false;
  std::optional<QString> publishedCloudflareUrl_;
  quint64 episode_ = 0;
  bool dialLocked_ = false;
  std::shared_ptr<int> dialToken_;

  QHash<QString, bool> transfers_;  // key -> between pieces
  std::optional<qint64> lastTransferProgress_;
  std::optional<qint64> lastConfirmedReceive_;
  bool lanSwitchPending_ = false;
  StepSchedule rediscoveryBackoff_;
  std::optional<qint64> refetchNotBefore_;
  std::optional<QString> lastLoggedSkipReason_;
  std::optional<QString> skipReason_;
  std::optional<qint64> lastResumeReset_;
  QString dashboardSelectedNasId_;
  TaskScope scope_;
};

}  // namespace lk
