/*
 * Runs the dashboard: it loads the list of NAS, chooses the selected one, fetches its details at
 * each poll and moves the connection when the user picks another. The constructor queues the first
 * load; periodic polling begins with startPolling. The work is done in coroutines on scope_, and
 * each change copies state_ after the last wait and hands the copy to setState, the one place that
 * replaces and publishes it. Since answers may arrive late, activeGeneration_ and selections_ tell
 * whether the world has moved on meanwhile.
 */
#include "features/dashboard/dashboard_controller.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/utils/pending.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("DashboardController");

// Settles the shared answer with the card read; a failure reads as nothing.
QCoro::Task<void> settleCardRead(std::shared_ptr<Pending<CardReadResult>> answer, QCoro::Task<CardReadResult> read) {
  // Stays at its default when the read fails, so the waiting side gets an answer with nothing in
  // it rather than an exception. The shared pointer keeps the answer alive for a read that ends
  // after the waiter has gone.
  CardReadResult result;
  try {
    result = co_await std::move(read);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  answer->set(std::move(result));
}

// Shared by the probes of one NAS: left counts those still running, any records a success, and
// done is settled by the last to finish.
struct ProbeRound {
  int left = 0;
  bool any = false;
  std::shared_ptr<Pending<bool>> done = Pending<bool>::create();
};

QCoro::Task<void> probeOne(std::shared_ptr<ProbeRound> round, QCoro::Task<bool> probe) {
  bool ok = false;
  try {
    ok = co_await std::move(probe);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  if (ok) round->any = true;
  // A success does not end the round early. With three addresses of which the second answers
  // first, any is true at once, but done is set only when left reaches 0.
  if (--round->left == 0) round->done->set(round->any);
}

}  // namespace

DashboardController::DashboardController(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), pollTimer_(*deps_.timers), driveDebounce_(*deps_.timers) {
  if (deps_.background.ensureSession) {
    // The background dependencies are moved out here, so deps_.background must not be used
    // afterwards. Functions the caller supplied for these two tasks take precedence over the
    // probe's own.
    background_ = std::make_unique<DashboardBackgroundProbe>(*this, std::move(deps_.background));
    if (!deps_.tickNonActive) deps_.tickNonActive = [this] { return background_->tickNonActive(); };
    if (!deps_.checkTombstoneById)
      deps_.checkTombstoneById = [this](const QString& id) { background_->checkTombstoneById(id); };
  }
  // The starting point for onConnectionState. Without it, a connection that already has a URL
  // would look like a route just gained and cause a second load.
  if (deps_.connectionState) lastConnection_ = deps_.connectionState();
  // Build's listeners, in order.
  if (deps_.watchDriveEvents) {
    // The tick runs through a single-shot timer, kDriveDebounceMs after the event, rather than at
    // once.
    deps_.watchDriveEvents(
        this, [this] { driveDebounce_.startSingleShot(kDriveDebounceMs, [this] { scope_.start(tick()); }); });
  }
  if (deps_.watchConnectionState) deps_.watchConnectionState(this, [this] { onConnectionState(); });
  if (deps_.watchDeviceOnline) {
    // Empty until the first report, which is therefore only recorded. Held by a shared pointer so
    // that copies of the callback see the same value.
    auto wasOnline = std::make_shared<std::optional<bool>>();
    deps_.watchDeviceOnline(this, [this, wasOnline](bool online) {
      // Only a change from false to true counts as coming back; the failures and waiting times
      // gathered while the device was offline then no longer apply.
      const bool cameBack = wasOnline->has_value() && !**wasOnline && online;
      *wasOnline = online;
      if (!cameBack) return;
      rediscoverAt_.clear();
      rediscoverStep_.clear();
      probeFailures_.clear();
    });
  }
  // Queued, so the load starts on a later turn of the event loop, when construction is complete
  // and listeners can be connected.
  post([this] { scope_.start(init()); });
}

DashboardController::~DashboardController() {
  pollTimer_.stop();
  driveDebounce_.stop();
  // The mirrored selection is emptied once the loop turns (the slot outlives us).
  if (deps_.setSelectedNasId && QCoreApplication::instance()) {
    // Queued on the application, since calls queued on this object are dropped when it is
    // destroyed. The function is copied for the same reason: deps_ is gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [set = deps_.setSelectedNasId] { set(QString()); }, Qt::QueuedConnection);
  }
}

// With this object as the context, Qt discards the call if the controller is destroyed first, so
// the function may capture this.
void DashboardController::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// The selected id counts only while the list has a row for it; otherwise the result is empty, and
// that is what gets mirrored outside.
QString DashboardController::heldSelection(const DashboardState& state) {
  for (const NasSummary& row : state.nasList)
    if (row.id == state.selectedNasId) return state.selectedNasId;
  return QString();
}

void DashboardController::setState(DashboardState next) {
  // Compared before the move below, while both the old and the new state are still there.
  const bool selectionChanged = heldSelection(next) != heldSelection(state_);
  state_ = std::move(next);
  if (deps_.publishState) deps_.publishState(state_);
  emit stateChanged();
  if (selectionChanged && deps_.setSelectedNasId) {
    // The selection is read when the call runs, not when it is queued. Two changes in one turn
    // thus both send the latest value, never an outdated one.
    post([this] { deps_.setSelectedNasId(heldSelection(state_)); });
  }
}

// None when there is no profile. Callers take none as no objection: they hold back only when
// another NAS is known to be active.
std::optional<QString> DashboardController::activeId() const {
  if (!deps_.currentProfile) return std::nullopt;
  const std::optional<ConnectionProfile> profile = deps_.currentProfile();
  if (!profile) return std::nullopt;
  return profile->deviceId;
}

bool DashboardController::activeInRecovery() const {
  return deps_.connectionState && deps_.connectionState().recovery.has_value();
}

// A recovery concerns the active NAS alone, so the attention mark is passed on only when the id is
// that one.
QList<NasSummary> DashboardController::overlay(const QList<NasSummary>& list, const QString& id, bool online) const {
  const bool attention = activeId() == id && activeInRecovery();
  return overlayOnline(list, id, online, attention);
}

QList<NasSummary> DashboardController::fold(const QList<NasSummary>& list, bool* changed) const {
  return foldRecovery(list, activeId(), activeInRecovery(), changed);
}

QList<NasSummary> DashboardController::overlayOnline(const QList<NasSummary>& list, const QString& id, bool online,
                                                     bool attention) {
  // A NAS in recovery is shown online even when its check failed: online false with attention true
  // gives an online row marked as needing attention.
  const bool shown = online || attention;
  QList<NasSummary> out = list;
  for (NasSummary& row : out) {
    if (row.id != id) continue;
    // Skips a row that already has the wanted online value, is probed and carries the mark if one
    // is asked for. The mark is only ever set here; foldRecovery takes it away.
    if (row.online == shown && row.probed && !(attention && !row.needsAttention)) continue;
    row.online = shown;
    row.probed = true;
    if (attention) row.needsAttention = true;
  }
  return out;
}

QList<NasSummary> DashboardController::foldRecovery(const QList<NasSummary>& list,
                                                    const std::optional<QString>& activeId, bool recovery,
                                                    bool* changed) {
  bool any = false;
  QList<NasSummary> out = list;
  for (NasSummary& row : out) {
    // Only the active row in recovery keeps the mark, and it is forced online and probed. The
    // other rows lose the mark but keep their online value, which is left to the next check.
    if (recovery && activeId == row.id) {
      if (row.online && row.probed && row.needsAttention) continue;
      row.online = true;
      row.probed = true;
      row.needsAttention = true;
      any = true;
    } else if (row.needsAttention) {
      row.needsAttention = false;
      any = true;
    }
  }
  if (changed) *changed = any;
  return any ? out : list;
}

QHash<QString, QList<SystemVitals>> DashboardController::appendVitalsHistory(
    const QString& id, const SystemVitals& sample, QHash<QString, QList<SystemVitals>> history) {
  QList<SystemVitals> samples = history.value(id);
  samples.append(sample);
  // The newest sample is last, so the surplus is cut from the front: with a full history one more
  // sample makes over 1, and the oldest goes.
  const qsizetype over = samples.size() - DashboardState::kMaxVitalsHistory;
  if (over > 0) samples.remove(0, over);
  history.insert(id, std::move(samples));
  return history;
}

QList<NasSummary> DashboardController::overlayNonActiveOnline(const QList<NasSummary>& list,
                                                              const QHash<QString, bool>& online,
                                                              std::optional<ConnTransport> transport) {
  QList<NasSummary> out = list;
  for (NasSummary& row : out) {
    const auto found = online.constFind(row.id);
    // A NAS that was not checked in this round keeps its row as it was.
    if (found == online.constEnd()) continue;
    // Without a transport to record there is nothing to differ, and the row keeps the one it had.
    const bool transportDiffers = transport && transport != row.transport;
    if (row.probed && row.online == *found && !transportDiffers) continue;
    row.online = *found;
    row.probed = true;
    if (transport) row.transport = transport;
  }
  return out;
}

QCoro::Task<bool> DashboardController::probeCardEntry(CardNasEntry entry) {
  const QStringList urls = entry.candidateUrls();
  // With no address no probe would ever settle the round and the wait below would not end, so this
  // case is answered at once.
  if (urls.isEmpty() || !deps_.identityProbe) co_return false;
  auto round = std::make_shared<ProbeRound>();
  // Set in full before any probe starts. A probe may finish within start, and a count raised
  // inside the loop would then reach 0 while others had yet to begin.
  round->left = int(urls.size());
  for (const QString& url : urls) scope_.start(probeOne(round, deps_.identityProbe(url, entry.deviceId)));
  std::shared_ptr<Pending<bool>> done = round->done;
  const bool any = co_await scope_(*done);
  co_return any;
}

// Details that arrived also prove that the NAS answers, so its row goes online in the same change,
// with no separate probe.
void DashboardController::storeDetails(const QString& id, const NasDetails& details) {
  DashboardState next = state_;
  next.details.insert(id, details);
  next.vitalsHistory = appendVitalsHistory(id, details.vitals, std::move(next.vitalsHistory));
  next.nasList = overlay(next.nasList, id, true);
  setState(std::move(next));
}

void DashboardController::checkTombstone(const QString& id) {
  if (deps_.checkTombstoneById) deps_.checkTombstoneById(id);
}

void DashboardController::onConnectionState() {
  const NasConnectionState previous = lastConnection_;
  const NasConnectionState now = deps_.connectionState ? deps_.connectionState() : NasConnectionState{};
  // Replaced before any work, so that a further call made during it compares against this state
  // and does not handle the same change twice.
  lastConnection_ = now;

  // The active URL: route lost or gained.
  if (!previous.baseUrl.isEmpty() && now.baseUrl.isEmpty()) {
    const QString selected = state_.selectedNasId;
    const std::optional<QString> active = activeId();
    // A lost route says something about the selected NAS only if that is the active one or no
    // other is known to be.
    if (!selected.isEmpty() && (!active || *active == selected)) {
      DashboardState next = state_;
      // During a recovery this leaves the row online with its attention mark; otherwise it goes
      // offline without waiting for a second failed tick.
      next.nasList = overlay(next.nasList, selected, false);
      setState(std::move(next));
      checkTombstone(selected);
    }
  } else if (previous.baseUrl.isEmpty() && !now.baseUrl.isEmpty()) {
    if (!state_.selectedNasId.isEmpty() && !state_.error) {
      // With a selection and no load error the list is good enough, so a single tick will do, and
      // only if the row is offline. In the other cases everything is loaded anew.
      const std::optional<NasSummary> row = state_.selectedNas();
      if (row && !row->online) scope_.start(tick());
    } else {
      scope_.start(init());
    }
  }

  // The recovery fold, stored only when it changed a row.
  if (previous.recovery != now.recovery || previous.baseUrl != now.baseUrl) {
    // Folds the list as the branch above left it, since that may just have replaced the state.
    bool changed = false;
    QList<NasSummary> folded = fold(state_.nasList, &changed);
    if (changed) {
      DashboardState next = state_;
      next.nasList = std::move(folded);
      setState(std::move(next));
    }
  }
}

QCoro::Task<void> DashboardController::init() {
  // Makes a tick that is still waiting for details drop its answer, so that it cannot overwrite
  // what this load finds.
  ++activeGeneration_;
  ++loadGeneration_;
  QList<NasSummary> list;
  bool listed = false;
  try {
    auto fetched = co_await scope_(deps_.getNasList());
    list = std::move(fetched);
    listed = true;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  if (!listed) {
    // A failed list keeps the rows already shown and adds the error; the recent files are still
    // loaded, as they do not depend on it.
    DashboardState next = state_;
    next.isLoading = false;
    next.error = QString::fromLatin1(kLoadError);
    setState(std::move(next));
    co_await loadRecentFiles();
    co_return;
  }
  // An empty list is a valid answer, not an error. The pending focus is not taken in this case or
  // after a failure, so it remains for the next load.
  if (list.isEmpty()) {
    DashboardState next = state_;
    next.nasList.clear();
    next.isLoading = false;
    next.error = std::nullopt;
    setState(std::move(next));
    co_await loadRecentFiles();
    co_return;
  }
  const std::optional<QString> pending = deps_.pendingFocus ? deps_.pendingFocus->take() : std::nullopt;
  const auto hasRow = [](const QList<NasSummary>& rows, const QString& id) {
    for (const NasSummary& row : rows)
      if (row.id == id) return true;
    return false;
  };
  // The order is a pending focus that is in the list, the current selection, the active NAS, then
  // the first row. first() is valid because the empty list has returned above.
  QString target = pending && hasRow(list, *pending) ? *pending : state_.selectedNasId;
  const QList<NasSummary> folded = fold(list, nullptr);
  if (!hasRow(folded, target)) {
    const std::optional<QString> active = activeId();
    target = active && hasRow(folded, *active) ? *active : folded.first().id;
  }
  // A selection the user makes while the details are on their way wins over the target.
  const int selectionsBefore = selections_;
  auto fetched = co_await fetchDetails(target);
  const bool ok = fetched.has_value();
  const NasDetails details = ok ? *fetched : NasDetails();
  // selections_ counts the calls of selectNas, so a difference means the user chose while the
  // details were being fetched.
  const bool userSelected = selections_ != selectionsBefore && !state_.selectedNasId.isEmpty();
  if (ok) {
    activeFailures_ = 0;
    // Starts from an empty state, which drops an earlier error or switch error; details and vitals
    // history are carried over by hand, and any other field that should survive must be too.
    DashboardState next;
    next.nasList = overlay(folded, target, true);
    next.selectedNasId = userSelected ? state_.selectedNasId : target;
    next.details = state_.details;
    next.details.insert(target, details);
    next.vitalsHistory = appendVitalsHistory(target, details.vitals, state_.vitalsHistory);
    next.recentFiles = {};
    next.recentFilesLoading = true;
    next.recentFilesError = false;
    next.isLoading = false;
    setState(std::move(next));
  } else {
    // Puts the count at the limit tickActive uses, so the next failed tick keeps the row offline
    // instead of granting it one more miss.
    activeFailures_ = 2;
    // Someone asked for this NAS in particular, so its details are tried again quickly rather than
    // at the next poll.
    if (pending && *pending == target) scope_.start(fetchDetailsSoon(target));
    DashboardState next = state_;
    next.nasList = overlay(folded, target, false);
    if (!userSelected) next.selectedNasId = target;
    next.isLoading = false;
    next.error = std::nullopt;
    setState(std::move(next));
    checkTombstone(target);
  }
  co_await loadRecentFiles();
  // Started, not awaited: the load is finished without waiting for the other NAS to be checked.
  scope_.start(runTickNonActive());
}

// Turns a failed fetch into none, so callers can treat failure as an ordinary outcome and need no
// try block of their own.
QCoro::Task<std::optional<NasDetails>> DashboardController::fetchDetails(QString id) {
  try {
    auto details = co_await scope_(deps_.getDetails(std::move(id)));
    co_return details;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return std::nullopt;
}

QCoro::Task<void> DashboardController::runTickNonActive() {
  if (!deps_.tickNonActive) co_return;
  try {
    co_await scope_(deps_.tickNonActive());
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> DashboardController::tick() {
  const QString selected = state_.selectedNasId;
  // The selected NAS comes first, and its answer is shown before the others are checked. Without a
  // selection only the others are.
  if (!selected.isEmpty()) co_await tickActive(selected);
  co_await runTickNonActive();
}

QCoro::Task<void> DashboardController::tickActive(QString id) {
  const std::optional<QString> active = activeId();
  if (active && *active != id) co_return;
  // The latest tick wins. If this one takes number 5 and a selection raises it to 6 during the
  // fetch, the answer is dropped below, a failure included.
  const int generation = ++activeGeneration_;
  auto fetched = co_await fetchDetails(id);
  const bool ok = fetched.has_value();
  const NasDetails details = ok ? *fetched : NasDetails();
  if (generation != activeGeneration_) co_return;
  if (ok) {
    activeFailures_ = 0;
    storeDetails(id, details);
    co_return;
  }
  // Asked again because the connection may have moved during the fetch; a failure then says
  // nothing about this NAS.
  const std::optional<QString> activeNow = activeId();
  if (activeNow && *activeNow != id) co_return;
  ++activeFailures_;
  // One miss is tolerated. The second without a success or a new selection in between shows the
  // NAS offline and checks whether it was reset or removed.
  if (activeFailures_ >= 2) {
    DashboardState next = state_;
    next.nasList = overlay(next.nasList, id, false);
    setState(std::move(next));
    checkTombstone(id);
  }
}

QCoro::Task<void> DashboardController::selectNas(QString nasId) {
  ++activeGeneration_;
  ++selections_;
  activeFailures_ = 0;
  DashboardState selected = state_;
  selected.selectedNasId = nasId;
  // The selection shows at once, before the connection is switched or any details arrive.
  setState(std::move(selected));
  co_await switchConnectionIfOnline(nasId);
  // Details fetched earlier are shown as they are, and the polling renews them later.
  if (state_.details.contains(nasId)) co_return;
  DashboardState loading = state_;
  loading.isLoading = true;
  setState(std::move(loading));
  auto fetched = co_await fetchDetails(nasId);
  const bool ok = fetched.has_value();
  const NasDetails details = ok ? *fetched : NasDetails();
  // Copied only now, so that changes made during the fetch are kept. The details go in under their
  // own id, which is right even if another NAS has been selected since.
  DashboardState next = state_;
  if (ok) {
    next.details.insert(nasId, details);
    next.vitalsHistory = appendVitalsHistory(nasId, details.vitals, std::move(next.vitalsHistory));
    next.nasList = overlay(next.nasList, nasId, true);
  } else {
    const std::optional<QString> active = activeId();
    // Only when no other NAS is active: if the switch did not happen, the failed fetch does not
    // prove this one offline.
    if (!active || *active == nasId) next.nasList = overlay(next.nasList, nasId, false);
  }
  next.isLoading = false;
  setState(std::move(next));
}

QCoro::Task<CardReadResult> DashboardController::readCardCapped() {
  auto answer = Pending<CardReadResult>::create();
  scope_.start(settleCardRead(answer, deps_.readCard(false)));
  // Whichever comes first settles the answer, the read or the limit; at the limit the caller gets
  // an empty result and goes on.
  const TimerSource::TimerId limit =
      deps_.timers->schedule(kCardReadLimitMs, [answer] { answer->set(CardReadResult{}); });
  CardReadResult result = co_await scope_(*answer);
  deps_.timers->cancel(limit);
  co_return result;
}

QCoro::Task<void> DashboardController::switchConnectionIfOnline(QString id) {
  // The message of an earlier attempt must not remain beside a new one.
  if (state_.switchError) {
    DashboardState cleared = state_;
    cleared.switchError = std::nullopt;
    setState(std::move(cleared));
  }
  try {
    const std::optional<QString> active = activeId();
    if (active && *active == id) co_return;
    std::optional<NasSummary> row;
    // Copied out of the state, which may be replaced during the waits below.
    for (const NasSummary& r : state_.nasList)
      if (r.id == id) row = r;  // the last one of that id
    if (!row || !deps_.readCard || !deps_.configure) co_return;

    auto read = co_await readCardCapped();
    // The second read is made only when the first gave no card and was not authoritative; an
    // authoritative answer without a card ends the switch.
    if (!read.authoritative && !read.card) {
      auto cached = co_await scope_(deps_.readCard(true));
      read = std::move(cached);
    }
    if (!read.card) co_return;
    const CardNasEntry* found = read.card->find(id);
    if (!found) co_return;
    const CardNasEntry entry = *found;

    // A row that was never probed may say offline merely by default, so its addresses are tried
    // now. One that was probed and found offline is not attempted.
    if (!row->probed) {
      const bool answered = co_await probeCardEntry(entry);
      if (!answered) co_return;
      QHash<QString, bool> online;
      online.insert(id, true);
      DashboardState next = state_;
      // The probe tells only that the NAS answered, not by which way, so the recorded transport
      // stays.
      next.nasList = overlayNonActiveOnline(next.nasList, online, std::nullopt);
      setState(std::move(next));
    } else if (!row->online) {
      co_return;
    }

    // Read before configure replaces the profile, as it is needed to go back.
    const std::optional<ConnectionProfile> previous =
        deps_.currentProfile ? deps_.currentProfile() : std::optional<ConnectionProfile>();
    std::optional<ConnectionProfile> target = entry.toConnectionProfile();
    co_await scope_(deps_.configure(std::move(target)));
    const NasConnectionState now = deps_.connectionState ? deps_.connectionState() : NasConnectionState{};
    // configure can return normally without a working route, so the resulting transport decides.
    // On offline the previous profile is restored, or none if there was none, and the message says
    // which.
    if (now.transport == ConnTransport::offline) {
      std::optional<ConnectionProfile> back = previous;
      co_await scope_(deps_.configure(std::move(back)));
      DashboardState next = state_;
      next.switchError = QStringLiteral("Could not connect to ") + entry.name +
                         (previous ? QStringLiteral(". Reconnected to your previous NAS.")
                                   : QStringLiteral(". Check it is online and try again."));
      setState(std::move(next));
      co_return;
    }
    // Not awaited, so the details of the newly chosen NAS need not wait for it.
    if (deps_.syncFromNasSession) scope_.start(deps_.syncFromNasSession());
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> DashboardController::fetchDetailsSoon(QString id) {
  // One series of attempts per NAS; a second request while it runs adds nothing.
  if (detailsSoonInFlight_.contains(id)) co_return;
  detailsSoonInFlight_.insert(id);
  for (int attempt = 0; attempt < kQuickRetryAttempts; ++attempt) {
    // A tick or a selection may have brought the details during the pause, which makes further
    // attempts needless.
    if (state_.details.contains(id)) break;
    auto fetched = co_await fetchDetails(id);
    const bool ok = fetched.has_value();
    const NasDetails details = ok ? *fetched : NasDetails();
    if (ok) {
      activeFailures_ = 0;
      storeDetails(id, details);
      break;
    }
    co_await scope_(deps_.timers->sleep(kQuickRetryPauseMs));
  }
  detailsSoonInFlight_.remove(id);
}

QCoro::Task<void> DashboardController::loadRecentFiles() {
  bool ok = false;
  QList<FileEntry> files;
  try {
    if (deps_.listRecentFiles) {
      auto listed = co_await scope_(deps_.listRecentFiles());
      files = std::move(listed);
      ok = true;
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // Copied after the listing, so that changes made meanwhile survive. A failure, or having no
  // function to list with, empties the files and sets the error flag.
  DashboardState next = state_;
  next.recentFiles = ok ? files : QList<FileEntry>();
  next.recentFilesLoading = false;
  next.recentFilesError = !ok;
  setState(std::move(next));
}

void DashboardController::startPolling() {
  pollTimer_.startPeriodic(kPollMs, [this] { scope_.start(tick()); });
  // The timer fires for the first time only after kPollMs, so one tick is started right away.
  scope_.start(tick());
}

// Ends only the timer; a tick already under way runs to its end.
void DashboardController::stopPolling() { pollTimer_.stop(); }

QCoro::Task<void> DashboardController::reconnectNow() {
  // Cleared first, so that the reconnect starts without any waiting time left from earlier
  // failures.
  if (deps_.resetP2pCooldowns) deps_.resetP2pCooldowns();
  if (deps_.reconnect) co_await scope_(deps_.reconnect());
}

QCoro::Task<void> DashboardController::refresh() {
  DashboardState loading = state_;
  // Each outcome of init, a failed or empty list included, sets this back to false.
  loading.isLoading = true;
  loading.error = std::nullopt;
  setState(std::move(loading));
  rediscoverAt_.clear();
  rediscoverStep_.clear();
  probeFailures_.clear();
  if (deps_.resetP2pCooldowns) deps_.resetP2pCooldowns();
  // Runs beside the load instead of before it, so a slow reconnect does not hold back the list.
  if (deps_.reconnect) scope_.start(deps_.reconnect());
  co_await init();
}

QCoro::Task<void> DashboardController::removeTombstonedNas(QString nasId) {
  // Without the background probe there is nothing that could remove the NAS, and the call ends
  // quietly.
  if (!background_) co_return;
  QCoro::Task<void> removing = background_->removeTombstonedNas(std::move(nasId));
  co_await scope_(std::move(removing));
}

void DashboardController::dismissSwitchError() {
  // With no message showing, nothing is published and no signal is sent.
  if (!state_.switchError) return;
  DashboardState next = state_;
  next.switchError = std::nullopt;
  setState(std::move(next));
}

}  // namespace lk
