#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/account/tombstones.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/notifications/local_notifier.h"
#include "core/network/nas_device.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

class DashboardController;

// What the dashboard's background pass takes; an empty function does nothing (a
// query answers "no").
struct DashboardBackgroundDeps {
  // The data plane: a session to another NAS, dropping one, and forgetting a NAS.
  std::function<QCoro::Task<NasPlaneResult>(CardNasEntry entry)> ensureSession;
  std::function<void(const QString& nasId)> invalidateSession;
  std::function<void(const QString& nasId)> beginForget;
  std::function<QCoro::Task<void>(QString nasId)> purgeNas;
  // NasRediscovery::rediscover: the device with that id that `verify` accepts, or none.
  std::function<QCoro::Task<std::optional<NasDevice>>(
      QString nasId, int port, std::function<QCoro::Task<bool>(NasDevice)> verify, QStringList knownHosts)>
      rediscover;
  // The health probe of a base URL.
  std::function<QCoro::Task<bool>(QString baseUrl)> healthProbe;
  // The registry's tombstone of a registry key (none on any failure).
  std::function<QCoro::Task<std::optional<TombstoneInfo>>(QString registryKey)> checkTombstone;
  std::function<std::shared_ptr<TombstoneNotifiedStore>()> notifiedStore;
  // The notices go out on its serverPush channel, without a route.
  std::function<LocalNotifier*()> notifier;
  // The account card store.
  std::function<QCoro::Task<bool>(CardNasEntry entry, bool makeActive)> upsertNas;
  std::function<QCoro::Task<bool>(QString nasId)> removeNas;
  // For the active NAS's removal: its token store cleared, the cached connection
  // profile deleted; then accountCardProvider invalidated for every removal.
  std::function<QCoro::Task<void>()> clearActiveTokens;
  std::function<QCoro::Task<void>()> clearCachedProfile;
  std::function<void()> invalidateAccountCard;
};

// The dashboard's view of the other NAS devices of the account card, run on the
// controller's ticks: one check per NAS at a time through the data plane, the
// rediscovery of one that stops answering (at once, then after 30 s, 60 s, 300 s and
// every 900 s), the registry's tombstone of one that cannot be reached, a notice once
// per removed NAS, and the removal of such a NAS from the account. Part of the
// controller (it reads and writes the controller's state and counters) and lives
// exactly as long.
class DashboardBackgroundProbe {
public:
  static constexpr qint64 kRediscoverPausesMs[] = {30'000, 60'000, 300'000, 900'000};
  static constexpr int kLastRediscoverStep = 3;
  static constexpr const char* kNoticeTitle = "NAS removed";
  static constexpr const char* kRemoveError =
      "Could not remove this NAS from your account. Check your connection and try again.";

  DashboardBackgroundProbe(DashboardController& controller, DashboardBackgroundDeps deps);

  // Never fails.
  QCoro::Task<void> tickNonActive();
  // Started, never awaited.
  void checkTombstoneById(const QString& nasId);
  QCoro::Task<void> removeTombstonedNas(QString nasId);

  // The notice's body for a removed NAS of that name and tombstone kind.
  static QString noticeBody(const QString& name, const QString& kind);
  // The entry rediscovery writes for a device found: the found address first, its
  // port, healthy, last seen `now`, empty custom-domain and P2P blocks.
  static CardNasEntry rediscoveredEntry(const CardNasEntry& entry, const NasDevice& found, const QDateTime& now);

private:
  QCoro::Task<void> runCheck(CardNasEntry entry, std::shared_ptr<Pending<>> done);
  QCoro::Task<void> tickEntry(CardNasEntry entry);
  QCoro::Task<void> rediscoverNonActive(CardNasEntry entry);
  void maybeCheckTombstone(const CardNasEntry& entry);
  QCoro::Task<void> checkTombstone(CardNasEntry entry);
  QCoro::Task<void> checkTombstoneByIdNow(QString nasId);
  void maybeNotifyTombstone(const QString& nasId, const QString& name, const QString& kind);
  QCoro::Task<void> notifyTombstoneOnce(QString nasId, QString name, QString kind);
  QCoro::Task<std::optional<AccountCard>> cachedCard();

  bool hasRow(const QString& nasId) const;
  void markOffline(const QString& nasId);
  int countFailure(const QString& nasId);

  DashboardController& controller_;
  DashboardBackgroundDeps deps_;
  QHash<QString, std::shared_ptr<Pending<>>> probesInFlight_;
  QSet<QString> tombstoneChecked_;
  QSet<QString> tombstoneNoticed_;
  TaskScope scope_;  // last
};

}  // namespace lk
