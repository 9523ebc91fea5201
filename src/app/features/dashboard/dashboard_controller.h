#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card_store.h"
#include "core/files/file_entry.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "core/network/connection_profile.h"
#include "core/network/nas_connection_state.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/dashboard/dashboard_background_probe.h"
#include "features/dashboard/dashboard_state.h"

namespace lk {

// What the dashboard controller is built from. Watches take a context object (the
// controller) and a callback; the callback stops with the context.
struct DashboardControllerDeps {
  TimerSource* timers = nullptr;  // outlives the controller
  std::function<QCoro::Task<QList<NasSummary>>()> getNasList;
  std::function<QCoro::Task<NasDetails>(QString nasId)> getDetails;
  // FilesRepository::listAll of the active NAS.
  std::function<QCoro::Task<QList<FileEntry>>()> listRecentFiles;

  // The connection manager: its profile's device id is the active NAS.
  std::function<std::optional<ConnectionProfile>()> currentProfile;
  std::function<NasConnectionState()> connectionState;
  std::function<QCoro::Task<void>(std::optional<ConnectionProfile>)> configure;
  std::function<QCoro::Task<void>()> reconnect;
  std::function<void()> resetP2pCooldowns;
  std::function<void(QObject* context, std::function<void()>)> watchConnectionState;
  // dashboardSelectedNasIdProvider.
  std::function<void(const QString& nasId)> setSelectedNasId;

  std::function<void(QObject* context, std::function<void()>)> watchDriveEvents;
  // Off to on and back: the callback gets the new value.
  std::function<void(QObject* context, std::function<void(bool online)>)> watchDeviceOnline;

  // AccountCardStore::readDetailed.
  std::function<QCoro::Task<CardReadResult>(bool preferCache)> readCard;
  std::function<QCoro::Task<bool>(QString baseUrl, QString deviceId)> identityProbe;
  std::function<QCoro::Task<void>()> syncFromNasSession;

  PendingFocusNasId* pendingFocus = nullptr;  // outlives the controller
  // Every new state goes out here.
  std::function<void(const DashboardState&)> publishState;

  // The other NAS devices' checks and the registry's tombstone check of one NAS,
  // done by the background pass; empty ones do nothing.
  std::function<QCoro::Task<void>()> tickNonActive;
  std::function<void(const QString& nasId)> checkTombstoneById;
  // The background pass's services: with a data plane, the two above (when empty)
  // become the pass's own.
  DashboardBackgroundDeps background;
};

// Owns the dashboard's state: the account's NAS list, the NAS shown and its live data
// (polled every 5 s while the dashboard is on screen), the switch of the live
// connection to the NAS the user selects, and the recent files.
class DashboardController : public QObject {
  Q_OBJECT

public:
  static constexpr qint64 kPollMs = 5000;
  static constexpr qint64 kDriveDebounceMs = 2000;
  static constexpr qint64 kCardReadLimitMs = 2000;
  static constexpr qint64 kQuickRetryPauseMs = 500;
  static constexpr int kQuickRetryAttempts = 6;
  static constexpr const char* kLoadError = "Could not load your dashboard. Check your connection and try again.";

  using Deps = DashboardControllerDeps;

  explicit DashboardController(Deps deps, QObject* parent = nullptr);
  ~DashboardController() override;

  const DashboardState& state() const { return state_; }

  void startPolling();
  void stopPolling();
  bool polling() const { return pollTimer_.isActive(); }
  QCoro::Task<void> tick();
  QCoro::Task<void> selectNas(QString nasId);
  QCoro::Task<void> reconnectNow();
  QCoro::Task<void> refresh();
  void dismissSwitchError();
  // Removes a NAS the registry reports removed; a refusal shows in switchError.
  QCoro::Task<void> removeTombstonedNas(QString nasId);

  // The pure parts, for the background pass too.
  // attention: the id is the active NAS and the connection reports a recovery.
  static QList<NasSummary> overlayOnline(const QList<NasSummary>& list, const QString& id, bool online, bool attention);
  // Clears needsAttention everywhere but on the active NAS in recovery, which is
  // online, probed and needsAttention. changed: whether any row was replaced.
  static QList<NasSummary> foldRecovery(const QList<NasSummary>& list, const std::optional<QString>& activeId,
                                        bool recovery, bool* changed);
  static QHash<QString, QList<SystemVitals>> appendVitalsHistory(const QString& id, const SystemVitals& sample,
                                                                 QHash<QString, QList<SystemVitals>> history);
  static QList<NasSummary> overlayNonActiveOnline(const QList<NasSummary>& list, const QHash<QString, bool>& online,
                                                  std::optional<ConnTransport> transport);
  // True when any candidate address of the entry answers the probe (all at once).
  QCoro::Task<bool> probeCardEntry(CardNasEntry entry);

  // The row of selectedNasId when there is one, else empty.
  static QString heldSelection(const DashboardState& state);

signals:
  void stateChanged();

private:
  friend class DashboardBackgroundProbe;  // the background pass is part of this controller

  QCoro::Task<void> init();
  QCoro::Task<void> tickActive(QString id);
  QCoro::Task<void> switchConnectionIfOnline(QString id);
  QCoro::Task<void> fetchDetailsSoon(QString id);
  QCoro::Task<void> loadRecentFiles();
  QCoro::Task<void> runTickNonActive();
  // None on any failure.
  QCoro::Task<std::optional<NasDetails>> fetchDetails(QString id);
  QCoro::Task<CardReadResult> readCardCapped();

  std::optional<QString> activeId() const;
  bool activeInRecovery() const;
  QList<NasSummary> overlay(const QList<NasSummary>& list, const QString& id, bool online) const;
  QList<NasSummary> fold(const QList<NasSummary>& list, bool* changed) const;
  void storeDetails(const QString& id, const NasDetails& details);
  void checkTombstone(const QString& id);
  void onConnectionState();
  void setState(DashboardState next);
  void post(std::function<void()> fn);

  Deps deps_;
  DashboardState state_;
  NasConnectionState lastConnection_;
  Timer pollTimer_;
  Timer driveDebounce_;
  int activeGeneration_ = 0;
  int activeFailures_ = 0;
  int loadGeneration_ = 0;
  int selections_ = 0;  // a load keeps a selection made while it ran
  QHash<QString, qint64> rediscoverAt_;
  QHash<QString, int> rediscoverStep_;
  QHash<QString, int> probeFailures_;
  QSet<QString> detailsSoonInFlight_;
  std::unique_ptr<DashboardBackgroundProbe> background_;
  TaskScope scope_;
};

}  // namespace lk
