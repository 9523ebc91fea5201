#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card_store.h"
#include "core/network/connection_profile.h"
#include "core/utils/task_scope.h"
#include "features/dashboard/dashboard_state.h"
#include "features/dashboard/nas_vitals.h"

namespace lk {

class HttpClient;
class TimerSource;

// The dashboard's NAS API: the vitals of one NAS and the account's NAS list. Keeps
// the last network counters of each NAS for the rates; a repository built anew (the
// active client or the P2P client changed) starts without them.
class DashboardRepository {
public:
  static constexpr const char* kVitalsPath = "/api/v1/dashboard/vitals";
  // The answer is a few numbers and one object per drive.
  static constexpr qint64 kMaxVitalsBytes = 1024 * 1024;
  static constexpr const char* kFallbackNasId = "nas-desktop-1";
  static constexpr const char* kFallbackNasName = "Office Desktop NAS";

  struct Deps {
    // The active NAS's main client, asked at each call.
    std::function<std::shared_ptr<HttpClient>()> activeClient;
    // The account card, cloud first (prefer-cache off).
    std::function<QCoro::Task<CardReadResult>()> readCard;
    // The device id of the connection manager's profile now, or none.
    std::function<std::optional<QString>()> activeId;
    // The data plane's client of a NAS's existing session, or none.
    std::function<std::shared_ptr<HttpClient>(const QString& nasId)> sessionClient;
    bool hasP2pClient = false;
    // The cached connection profile (none when absent or unreadable).
    std::function<QCoro::Task<std::optional<ConnectionProfile>>()> loadCachedProfile;
    // The clock of the rates; outlives the repository.
    TimerSource* timers = nullptr;
  };

  explicit DashboardRepository(Deps deps);

  // ApiException for a failed exchange or a NAS without a session (no request then),
  // JsonFormatError for an answer of the wrong shape.
  QCoro::Task<NasDetails> getDetails(QString nasId);
  // Never fails: a card that cannot be read falls back to the cached profile.
  QCoro::Task<QList<NasSummary>> getNasList();

  // Rows of a card: the active entry first, the others newest first (equal times in
  // card order); only the active one starts online and probed.
  static QList<NasSummary> rowsFromCard(const AccountCard& card, bool hasP2pClient);
  // Only a P2P route could reach it and this build has no P2P client.
  static bool appOnly(const P2PDetails& p2p, const CloudflareDetails& cloudflare, const CustomDomainDetails& domain,
                      bool hasP2pClient);

private:
  struct CounterSample {
    QDateTime at;
    qint64 rx = 0;
    qint64 tx = 0;
  };
  std::pair<double, double> netRates(const QString& nasId, qint64 rx, qint64 tx);
  QCoro::Task<QList<NasSummary>> fallbackList();

  Deps deps_;
  QHash<QString, CounterSample> lastCounters_;
  TaskScope scope_;
};

}  // namespace lk
