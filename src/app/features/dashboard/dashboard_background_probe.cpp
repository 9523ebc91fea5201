/*
 * Watches the account card's NAS devices other than the active one and writes what it learns into
 * the controller's state. A tick reads the cached card, starts a check per remaining entry and
 * waits for them; a check opens a session, then either refreshes the row and its details or counts
 * a failure, looks for the device again and asks the registry for a tombstone. A tombstone found
 * is stored in the card, shown on the row and announced once. Work runs as coroutines in one task
 * scope, so state is copied after an await, just before it is changed, to keep changes made
 * meanwhile.
 */
#include "features/dashboard/dashboard_background_probe.h"

#include <utility>

#include "core/bugreport/programming_error.h"
#include "features/dashboard/dashboard_controller.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("DashboardController");

QHash<QString, bool> onlineMap(const QString& nasId, bool online) {
  QHash<QString, bool> map;
  map.insert(nasId, online);
  return map;
}

}  // namespace

DashboardBackgroundProbe::DashboardBackgroundProbe(DashboardController& controller, DashboardBackgroundDeps deps)
    : controller_(controller), deps_(std::move(deps)) {}

// A kind other than "reset" gets the uninstall text, so a new kind needs its own branch here.
QString DashboardBackgroundProbe::noticeBody(const QString& name, const QString& kind) {
  const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
  if (kind == QLatin1String("reset")) return quoted + QStringLiteral(" was factory-reset — all accounts removed.");
  return quoted + QStringLiteral(" was uninstalled and all its data wiped.");
}

CardNasEntry DashboardBackgroundProbe::rediscoveredEntry(const CardNasEntry& entry, const NasDevice& found,
                                                         const QDateTime& now) {
  CardNasEntry next;
  next.deviceId = entry.deviceId;
  next.name = found.name.isEmpty() ? entry.name : found.name;
  next.role = entry.role;
  next.lan.ips = {found.ip};
  // The found address leads and is not repeated: known addresses A, B with the device found at B
  // give B, A.
  for (const QString& ip : entry.lan.ips)
    if (ip != found.ip) next.lan.ips.append(ip);
  next.lan.port = found.port;
  next.lan.healthy = true;
  next.cloudflare = entry.cloudflare;
  next.lastSeen = CardTime(now.toUTC());
  next.registryKey = entry.registryKey;
  next.tombstoneKind = entry.tombstoneKind;
  next.pendingSync = false;
  // Empty blocks: the store's merge keeps the ones it holds.
  next.customDomain = CustomDomainDetails();
  next.p2p = P2PDetails();
  return next;
}

bool DashboardBackgroundProbe::hasRow(const QString& nasId) const {
  for (const NasSummary& row : controller_.state_.nasList)
    if (row.id == nasId) return true;
  return false;
}

// An id without an entry counts from 0, so its first failure returns 1. The tally lives in the
// controller and is cleared in tickEntry() when a session opens.
int DashboardBackgroundProbe::countFailure(const QString& nasId) {
  const int failures = controller_.probeFailures_.value(nasId) + 1;
  controller_.probeFailures_.insert(nasId, failures);
  return failures;
}

void DashboardBackgroundProbe::markOffline(const QString& nasId) {
  DashboardState next = controller_.state_;
  next.nasList = DashboardController::overlayNonActiveOnline(next.nasList, onlineMap(nasId, false), std::nullopt);
  controller_.setState(std::move(next));
}

QCoro::Task<std::optional<AccountCard>> DashboardBackgroundProbe::cachedCard() {
  if (!controller_.deps_.readCard) co_return std::nullopt;
  QCoro::Task<CardReadResult> reading = controller_.deps_.readCard(true);
  auto read = co_await scope_(std::move(reading));
  co_return read.card;
}

QCoro::Task<void> DashboardBackgroundProbe::tickNonActive() {
  try {
    auto card = co_await cachedCard();
    if (!card) co_return;
    // Tombstones already in the card are announced from here too, so one learned in an earlier run
    // still gets its notice; maybeNotifyTombstone() absorbs the repeats of later ticks.
    for (const CardNasEntry& entry : card->nases)
      if (entry.tombstoneKind) maybeNotifyTombstone(entry.deviceId, entry.name, *entry.tombstoneKind);

    const std::optional<QString> active = controller_.activeId();
    // Without an active id the selected row is left out instead.
    const QString excluded = active ? *active : controller_.state_.selectedNasId;
    QList<std::shared_ptr<Pending<>>> checks;
    for (const CardNasEntry& entry : card->nases) {
      if (entry.deviceId == excluded || entry.tombstoneKind) continue;
      // When ticks overlap, the later one waits on the check already running instead of opening a
      // second session to the same NAS.
      std::shared_ptr<Pending<>> check = probesInFlight_.value(entry.deviceId);
      if (!check) {
        check = Pending<>::create();
        probesInFlight_.insert(entry.deviceId, check);
        scope_.start(runCheck(entry, check));
      }
      checks.append(check);
    }
    // Waiting begins after the loop has started the checks, so a slow NAS does not delay the start
    // of the others.
    for (const std::shared_ptr<Pending<>>& check : checks) co_await scope_(*check);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> DashboardBackgroundProbe::runCheck(CardNasEntry entry, std::shared_ptr<Pending<>> done) {
  const QString id = entry.deviceId;
  try {
    co_await tickEntry(std::move(entry));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // Taken out before done is set, so a tick that begins once the waiters wake finds no finished
  // check and starts a new one. The comparison keeps a check from removing an entry that is not
  // its own.
  if (probesInFlight_.value(id) == done) probesInFlight_.remove(id);
  done->set();
}

QCoro::Task<void> DashboardBackgroundProbe::tickEntry(CardNasEntry entry) {
  const QString id = entry.deviceId;
  bool raised = false;
  try {
    if (!deps_.ensureSession) co_return;
    QCoro::Task<NasPlaneResult> session = deps_.ensureSession(entry);
    auto result = co_await scope_(std::move(session));
    // The row may have been removed while the session was opening; a late answer then touches
    // neither the counters nor the state.
    if (!hasRow(id)) co_return;
    if (result.ok) {
      // An answer ends the whole failure history: the tally and the rediscovery pacing both start
      // over at the next miss.
      controller_.probeFailures_.remove(id);
      controller_.rediscoverAt_.remove(id);
      controller_.rediscoverStep_.remove(id);
      // A session without a client can only tell that the NAS is online, so no details are
      // fetched.
      if (!result.client) {
        DashboardState next = controller_.state_;
        next.nasList = DashboardController::overlayNonActiveOnline(next.nasList, onlineMap(id, true), result.transport);
        controller_.setState(std::move(next));
        co_return;
      }
      QCoro::Task<NasDetails> fetching = controller_.deps_.getDetails(id);
      auto details = co_await scope_(std::move(fetching));
      if (!hasRow(id)) co_return;
      DashboardState next = controller_.state_;
      next.details.insert(id, details);
      next.vitalsHistory = DashboardController::appendVitalsHistory(id, details.vitals, std::move(next.vitalsHistory));
      next.nasList = DashboardController::overlayNonActiveOnline(next.nasList, onlineMap(id, true), result.transport);
      controller_.setState(std::move(next));
      co_return;
    }
    // One miss leaves the row as it was and the second in a row marks it offline, while
    // rediscovery and the tombstone check are tried from the first miss.
    if (countFailure(id) >= 2) markOffline(id);
    scope_.start(rediscoverNonActive(entry));
    maybeCheckTombstone(entry);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    raised = true;
  }
  if (!raised) co_return;
  // The session opened but failed (or could not be opened): a fresh one next tick.
  if (deps_.invalidateSession) deps_.invalidateSession(id);
  if (countFailure(id) >= 2 && hasRow(id)) markOffline(id);
}

QCoro::Task<void> DashboardBackgroundProbe::rediscoverNonActive(CardNasEntry entry) {
  const QString id = entry.deviceId;
  // Remembered to notice, after the search, that the controller's load generation has moved on.
  const int loadGeneration = controller_.loadGeneration_;
  const QDateTime now = controller_.deps_.timers->now();
  const qint64 nowMs = now.toMSecsSinceEpoch();
  if (controller_.rediscoverAt_.contains(id) && nowMs < controller_.rediscoverAt_.value(id)) co_return;
  const int step = controller_.rediscoverStep_.value(id, 0);
  // The next allowed time is stored before the first await, so a failed search is paced and a
  // second call meanwhile is turned away. On the first miss step is 0: the search runs at once,
  // the next may run 30 s later, and step becomes 1. Later searches set 60 s, 300 s and 900 s;
  // step then stays at 3, the last index of the table.
  controller_.rediscoverAt_.insert(id, nowMs + kRediscoverPausesMs[step]);
  if (step < kLastRediscoverStep) controller_.rediscoverStep_.insert(id, step + 1);
  if (!deps_.rediscover) co_return;
  try {
    std::function<QCoro::Task<bool>(QString)> health = deps_.healthProbe;
    auto verify = [health](NasDevice device) -> QCoro::Task<bool> {
      // Rediscovery already matched the device id; the NAS must answer as healthy.
      return health(QStringLiteral("http://") + device.ip + QLatin1Char(':') + QString::number(device.port));
    };
    // Stays empty when there is no health probe, because the lambda would then call an empty
    // std::function, which throws.
    std::function<QCoro::Task<bool>(NasDevice)> verifier;
    if (health) verifier = verify;
    QCoro::Task<std::optional<NasDevice>> looking = deps_.rediscover(id, entry.lan.port, verifier, entry.lan.ips);
    auto found = co_await scope_(std::move(looking));
    if (!found || found->id != id) co_return;
    const CardNasEntry written = rediscoveredEntry(entry, *found, controller_.deps_.timers->now());
    if (deps_.upsertNas) {
      QCoro::Task<bool> writing = deps_.upsertNas(written, false);
      co_await scope_(std::move(writing));
    }
    // Finding the device ends the pacing even if the rows are not updated below, so a later loss
    // is searched for at once.
    controller_.rediscoverStep_.remove(id);
    controller_.rediscoverAt_.remove(id);
    // The card has the new address by now, but rows of another load generation are left alone.
    if (controller_.loadGeneration_ != loadGeneration) co_return;
    std::optional<NasSummary> last;
    for (const NasSummary& row : controller_.state_.nasList)
      if (row.id == id) last = row;
    // A tick may have put the row online with its transport in the meantime; this overlay has no
    // transport to give.
    if (last && last->online) co_return;
    DashboardState next = controller_.state_;
    next.nasList = DashboardController::overlayNonActiveOnline(next.nasList, onlineMap(id, true), std::nullopt);
    controller_.setState(std::move(next));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

void DashboardBackgroundProbe::maybeCheckTombstone(const CardNasEntry& entry) {
  if (!entry.registryKey || entry.tombstoneKind || tombstoneChecked_.contains(entry.deviceId)) return;
  // Marked before the answer arrives, so a NAS is looked up at most once in this object's life,
  // even if the lookup fails. An entry without a registry key is not marked and can still be
  // checked when a later card has one.
  tombstoneChecked_.insert(entry.deviceId);
  scope_.start(checkTombstone(entry));
}

QCoro::Task<void> DashboardBackgroundProbe::checkTombstone(CardNasEntry entry) {
  try {
    if (!deps_.checkTombstone || !entry.registryKey) co_return;
    QCoro::Task<std::optional<TombstoneInfo>> asking = deps_.checkTombstone(*entry.registryKey);
    auto info = co_await scope_(std::move(asking));
    if (!info) co_return;
    const QString kind = info->kind;
    const QString name = info->deviceName.isEmpty() ? entry.name : info->deviceName;
    // The card is written before the row and the notice. Later ticks that read the mark from the
    // card skip the session check for this NAS.
    CardNasEntry marked = entry.copyWith(std::nullopt, kind);
    if (deps_.upsertNas) {
      QCoro::Task<bool> writing = deps_.upsertNas(marked, false);
      co_await scope_(std::move(writing));
    }
    DashboardState next = controller_.state_;
    for (NasSummary& row : next.nasList)
      if (row.id == entry.deviceId) row.tombstoneKind = kind;
    controller_.setState(std::move(next));
    maybeNotifyTombstone(entry.deviceId, name, kind);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

void DashboardBackgroundProbe::checkTombstoneById(const QString& nasId) { scope_.start(checkTombstoneByIdNow(nasId)); }

QCoro::Task<void> DashboardBackgroundProbe::checkTombstoneByIdNow(QString nasId) {
  try {
    auto card = co_await cachedCard();
    if (!card) co_return;
    // The pointer leads into the local card, which ends with this coroutine; checkTombstone()
    // takes the entry by value, so it may outlive the card.
    if (const CardNasEntry* entry = card->find(nasId)) maybeCheckTombstone(*entry);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

void DashboardBackgroundProbe::maybeNotifyTombstone(const QString& nasId, const QString& name, const QString& kind) {
  if (tombstoneNoticed_.contains(nasId)) return;
  // Filled before the coroutine starts, so a tick and a registry answer for the same NAS cannot
  // both start a notice.
  tombstoneNoticed_.insert(nasId);
  scope_.start(notifyTombstoneOnce(nasId, name, kind));
}

QCoro::Task<void> DashboardBackgroundProbe::notifyTombstoneOnce(QString nasId, QString name, QString kind) {
  try {
    // The set above covers this object's life, and the store is asked about notices marked
    // earlier. Without a store the set alone prevents repeats.
    std::shared_ptr<TombstoneNotifiedStore> store = deps_.notifiedStore ? deps_.notifiedStore() : nullptr;
    if (store) {
      QCoro::Task<bool> asking = store->wasNotified(nasId);
      auto shown = co_await scope_(std::move(asking));
      if (shown) co_return;
    }
    if (LocalNotifier* notifier = deps_.notifier ? deps_.notifier() : nullptr) {
      const QString title = QString::fromLatin1(kNoticeTitle);
      const QString body = noticeBody(name, kind);
      QCoro::Task<void> showing = notifier->show(title, body, LocalNotificationChannel::serverPush);
      co_await scope_(std::move(showing));
    }
    // Marked even when the notice could not be shown.
    if (store) {
      QCoro::Task<void> marking = store->markNotified(nasId);
      co_await scope_(std::move(marking));
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> DashboardBackgroundProbe::removeTombstonedNas(QString nasId) {
  // Read before the removal, since the active id may have changed by the time the tokens are to be
  // cleared.
  const std::optional<QString> active = controller_.activeId();
  const bool wasActive = active && *active == nasId;
  if (deps_.beginForget) deps_.beginForget(nasId);
  bool removed = false;
  try {
    if (deps_.removeNas) {
      QCoro::Task<bool> removing = deps_.removeNas(nasId);
      auto done = co_await scope_(std::move(removing));
      removed = done;
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // A false answer, an ordinary exception and an empty removeNas all end here: the row stays and
  // the user sees the error.
  if (!removed) {
    DashboardState next = controller_.state_;
    next.switchError = QString::fromLatin1(kRemoveError);
    controller_.setState(std::move(next));
    co_return;
  }
  DashboardState next = controller_.state_;
  next.nasList.removeIf([&nasId](const NasSummary& row) { return row.id == nasId; });
  controller_.setState(std::move(next));
  // The NAS has left the account by now, so a failing purge must not stop the clean-up that
  // follows.
  try {
    if (deps_.purgeNas) {
      QCoro::Task<void> purging = deps_.purgeNas(nasId);
      co_await scope_(std::move(purging));
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  if (wasActive) {
    try {
      // For the active NAS the tokens go first, then the cached profile, and last the controller
      // is configured with no NAS. A step that throws skips the ones after it, but not the card's
      // invalidation below.
      if (deps_.clearActiveTokens) co_await scope_(deps_.clearActiveTokens());
      if (deps_.clearCachedProfile) co_await scope_(deps_.clearCachedProfile());
      if (controller_.deps_.configure) {
        QCoro::Task<void> configuring = controller_.deps_.configure(std::nullopt);
        co_await scope_(std::move(configuring));
      }
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
  }
  if (deps_.invalidateAccountCard) deps_.invalidateAccountCard();
}

}  // namespace lk
