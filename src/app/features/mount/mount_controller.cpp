/*
 * Runs mounting as coroutines on one scope, all of them working on a single state value and three
 * containers that record the live mounts. A mount pass reads the card, checks each NAS, publishes
 * the rows, asks if the mode demands it, then mounts the reachable ones in turn and writes the
 * intent. Passes are shared through passInFlight_, while unmount-alls queue behind unmountAllDone_
 * and first wait for a pass in flight. OwnerGone is rethrown everywhere without touching members;
 * other failures mostly end in a row's text or the log.
 */
#include "features/mount/mount_controller.h"

#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "features/mount/mount_credentials.h"
#include "features/mount/mount_targets.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("mount");
const QString kGuestText =
    QStringLiteral("Guests can browse in the app, but drives can't be mounted with guest access.");

// The name the row texts use; a NAS without one goes by its id.
QString displayName(const CardNasEntry& entry) { return entry.name.isEmpty() ? entry.deviceId : entry.name; }

// Guest has a fixed text that needs no name. The error case leaves the switch for the general
// sentence, so "Attic" gives "Could not connect to Attic right now."
QString failureText(MountAuthFailure failure, const QString& name) {
  switch (failure) {
    case MountAuthFailure::guest:
      return kGuestText;
    case MountAuthFailure::needsInteractiveLogin:
      return QStringLiteral("Open ") + name + QStringLiteral(" once in the app to enable its drive.");
    case MountAuthFailure::unreachable:
      return name + QStringLiteral(" is not reachable right now.");
    case MountAuthFailure::error:
      break;
  }
  return QStringLiteral("Could not connect to ") + name + QStringLiteral(" right now.");
}

}  // namespace

MountController::MountController(MountControllerDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  if (deps_.transport) lastTransport_ = deps_.transport();
  // The connection's state changes for many reasons: only a new transport counts.
  if (deps_.watchConnection && deps_.transport) {
    // The callback compares with the last transport seen, so a change that leaves the transport
    // alone starts nothing.
    deps_.watchConnection(this, [this] {
      const ConnTransport now = deps_.transport();
      if (now != lastTransport_) onConnectivityChange(now);
    });
  }
  // The constructor doesn't wait for the read. Passes and setMode() wait on initialLoad_ instead,
  // so they never act on the mode before it is loaded.
  scope_.start(loadIntent());
}

MountController::~MountController() = default;

QCoro::Task<void> MountController::waitForInitialLoad() { co_await scope_(*initialLoad_); }

// A failed read leaves the default intent in place and still settles initialLoad_; otherwise every
// later pass would wait forever. The mode is set before that settle, so whoever waited sees it.
QCoro::Task<void> MountController::loadIntent() {
  MountIntent intent;
  try {
    intent = co_await scope_(deps_.preferences->read());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    recordFailure(failureMessage(std::current_exception()));
  }
  MountState next = state_;
  next.mode = intent.mode;
  setState(std::move(next));
  initialLoad_->set();
  // Drives come back at start only when some were mounted when the intent was written.
  if (!intent.activeDeviceIds.isEmpty()) scope_.start(quietly(ensureMounted(false)));
}

void MountController::onConnectivityChange(ConnTransport transport) {
  const ConnTransport previous = lastTransport_;
  // Updated before a task starts, because a pass reads lastTransport_ to decide whether to probe
  // at all.
  lastTransport_ = transport;
  if (transport == ConnTransport::offline) {
    if (previous != ConnTransport::offline && state_.anyMounted()) scope_.start(quietly(unmountAll(false)));
    return;
  }
  // Only a return from offline mounts again. A switch between two online transports changes
  // lastTransport_ and nothing else.
  if (previous == ConnTransport::offline) scope_.start(quietly(ensureMounted(false)));
}

// The first caller starts the pass and its explicit flag decides for everyone who joins. A failure
// reaches all of them, since they wait on the same Pending.
QCoro::Task<void> MountController::ensureMounted(bool explicitPass) {
  std::shared_ptr<Pending<void>> pass = passInFlight_;
  if (!pass) {
    // The pass may end before start() returns: hold it here, not through the member.
    pass = Pending<void>::create();
    passInFlight_ = pass;
    scope_.start(runPass(pass, explicitPass));
  }
  co_await scope_(*pass);
}

QCoro::Task<void> MountController::runPass(std::shared_ptr<Pending<void>> pass, bool explicitPass) {
  setBusy(true);
  std::exception_ptr failure;
  try {
    co_await scope_(doEnsureMounted(explicitPass));
  } catch (const OwnerGone&) {
    // Wakes those who share the pass through the local pointer; no member is used on this path.
    pass->fail(std::current_exception());
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the pass is settled, so a waiter that calls ensureMounted() as it resumes
  // starts a new pass instead of joining the finished one.
  if (passInFlight_ == pass) passInFlight_.reset();
  // An unmount-all that waited for this pass keeps the card busy until it ends.
  if (!unmountAllInProgress_) setBusy(false);
  if (failure) {
    pass->fail(failure);
  } else {
    pass->set();
  }
}

QCoro::Task<void> MountController::doEnsureMounted(bool explicitPass) {
  co_await scope_(*initialLoad_);
  // Checked after the wait, and again before each mount, so that no drive comes up while
  // everything is being taken down.
  if (unmountAllInProgress_) co_return;
  // An explicit pass goes on even in mode never, and further down it skips the question of mode
  // ask.
  if (!explicitPass && state_.mode == MountMode::never) co_return;
  if (deps_.ownerCheck) co_await scope_(deps_.ownerCheck->wipeStaleOwnerCredentials());

  const std::optional<AccountCard> card = co_await scope_(deps_.readCard());
  QList<CardNasEntry> entries;
  if (card && !card->nases.isEmpty()) {
    entries = card->nases;
  } else {
    const std::optional<ConnectionProfile> profile = deps_.currentProfile();
    // With neither a card nor a profile the pass ends before persist(), so the stored intent stays
    // as it was.
    if (!profile) co_return;
    const CardTime seen(deps_.now().toUTC());
    entries.append(CardNasEntry::fromConnectionProfile(*profile, seen, QStringLiteral("admin")));
  }
  const std::optional<QString> localId = co_await scope_(deps_.localNasId());

  struct Candidate {
    CardNasEntry entry;
    QString baseUrl;
  };
  std::vector<Candidate> candidates;
  // Rows are gathered in a copy and published once after the loop, so the card doesn't change with
  // each NAS checked.
  MountState next = state_;
  for (const CardNasEntry& entry : entries) {
    const QString id = entry.deviceId;
    NasMountStatus row;
    row.deviceId = id;
    row.name = entry.name;
    // Comes before the guest check: the NAS on this computer gets no error text, no probe and no
    // mount.
    if (localId && *localId == id) {
      row.isThisComputer = true;
      next.put(std::move(row));
      continue;
    }
    if (entry.role == QLatin1String("guest")) {
      row.lastError = kGuestText;
      next.put(std::move(row));
      continue;
    }
    if (mountPoints_.contains(id)) {
      const QString point = mountPoints_.value(id);
      // The record alone isn't trusted, as the user may have unmounted the drive outside the app.
      const bool still = co_await scope_(deps_.mounter->isMounted(point));
      if (still) {
        row.mounted = true;
        row.mountPath = shownPaths_.value(id);
        next.put(std::move(row));
        continue;
      }
    }
    // Unmounted behind our back, or never mounted: mounted afresh below.
    forgetMount(id);
    if (lastTransport_ == ConnTransport::offline) {
      // Only a pass the user asked for explains itself. A quiet one puts a fresh row without an
      // error, which also clears an older text.
      if (explicitPass) row.lastError = QStringLiteral("Not connected to your NAS yet.");
      next.put(std::move(row));
      continue;
    }
    // The id is bound to the probe, so a base URL where another device answers doesn't count as
    // reachable.
    MountProbe probe = [this, id](QString baseUrl) { return deps_.probe(std::move(baseUrl), id); };
    const std::optional<QString> base = co_await scope_(pickReachableBaseUrl(entry, std::move(probe)));
    if (base) {
      // Its row stays as it was until its mount starts.
      if (!next.find(id)) next.put(std::move(row));
      candidates.push_back({entry, *base});
      continue;
    }
    if (explicitPass) row.lastError = displayName(entry) + QStringLiteral(" is not reachable right now.");
    next.put(std::move(row));
  }
  setState(std::move(next));

  if (!candidates.empty()) {
    // One question covers all candidates together. Drives found still mounted are not among them,
    // so they cause no question. Without a prompt the answer stays no.
    if (!explicitPass && state_.mode == MountMode::ask) {
      QStringList names;
      for (const Candidate& candidate : candidates) names.append(displayName(candidate.entry));
      bool confirmed = false;
      if (deps_.prompt) {
        confirmed = co_await scope_(deps_.prompt(names));
      }
      // A declined prompt mounts nothing and writes nothing.
      if (!confirmed || unmountAllInProgress_) co_return;
    }
    // One after another. A refused credential or a failed mount ends in that candidate's row, so
    // the next one is still tried.
    for (const Candidate& candidate : candidates) {
      if (unmountAllInProgress_) co_return;
      co_await scope_(mountCandidate(candidate.entry, candidate.baseUrl));
    }
  }
  // Holds every recorded mount, those kept from earlier passes as well as the new ones.
  const QStringList mounted = mountedIds();
  co_await scope_(persist(mounted));
}

QCoro::Task<void> MountController::mountCandidate(CardNasEntry entry, QString baseUrl) {
  const QString id = entry.deviceId;
  const QString name = displayName(entry);
  NasMountStatus row;
  // Starting from the existing row keeps its old error text visible while the new attempt is busy.
  if (const NasMountStatus* existing = state_.find(id)) row = *existing;
  row.deviceId = id;
  row.name = entry.name;
  row.mounted = false;
  row.busy = true;
  publishRow(row);

  // The profile is read anew here, since it may have changed while the pass waited for probes or
  // for the answer.
  const std::optional<ConnectionProfile> profile = deps_.currentProfile ? deps_.currentProfile() : std::nullopt;
  const bool isCurrent = profile && profile->deviceId == id;
  const MountAuthResult result = co_await scope_(deps_.auth->obtain(baseUrl, id, isCurrent, entry.role));
  row.busy = false;
  row.mountPath.reset();
  if (const auto* credential = std::get_if<MountCredential>(&result)) {
    try {
      MountRequest request{baseUrl + QStringLiteral("/webdav/")};
      const MountResult mounted = co_await scope_(deps_.mounter->mount(std::move(request), credential->token));
      // Removing before appending keeps each id once and puts it last: with [a, b], recording a
      // gives [b, a]. The two maps are filled in the same step, without a wait between, so the
      // three containers agree.
      recorded_.removeAll(id);
      recorded_.append(id);
      mountPoints_.insert(id, mounted.mountPoint);
      shownPaths_.insert(id, mounted.shownPath);
      row.mounted = true;
      row.mountPath = mounted.shownPath;
      row.lastError.reset();
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      recordFailure(failureMessage(std::current_exception()));
      // The card gets a plain sentence; the mounter's own message goes to the log only.
      row.lastError = QStringLiteral("Could not mount ") + name + QStringLiteral("'s drive.");
    }
  } else {
    row.lastError = failureText(std::get<MountAuthFailure>(result), name);
  }
  publishRow(std::move(row));
}

QCoro::Task<void> MountController::unmountAll(bool forgetCredentials) {
  // Without forgetCredentials the revocation kind has no effect, because runUnmountAll() then
  // never reaches forgetCredentials().
  const std::optional<SignedOutSession> noSession;
  co_await scope_(runUnmountAll(forgetCredentials, Revocation::activeClient, noSession));
}

QCoro::Task<void> MountController::unmountAllAtSignOut(std::optional<SignedOutSession> session) {
  co_await scope_(runUnmountAll(true, Revocation::session, std::move(session)));
}

QCoro::Task<void> MountController::runUnmountAll(bool forget, Revocation revocation,
                                                 std::optional<SignedOutSession> session) {
  if (passInFlight_) {
    // Its drives are unmounted too; its failure is this call's.
    const std::shared_ptr<Pending<void>> pass = passInFlight_;
    co_await scope_(*pass);
  }
  // One at a time: a sign-out while going offline waits for the unmount-all running.
  while (unmountAllDone_) {
    const std::shared_ptr<Pending<void>> running = unmountAllDone_;
    co_await scope_(*running);
  }
  const std::shared_ptr<Pending<void>> done = Pending<void>::create();
  unmountAllDone_ = done;
  // Set only after both waits, without a suspension in between, so one call at a time passes this
  // point.
  unmountAllInProgress_ = true;
  setBusy(true);
  try {
    // A copy, because unmountNas() can change recorded_ while an unmount is awaited.
    const QStringList ids = recorded_;
    // A failure is logged and the next one is tried.
    for (const QString& id : ids) {
      const QString point = mountPoints_.value(id);
      co_await scope_(quietly(deps_.mounter->unmount(point)));
    }
    recorded_.clear();
    mountPoints_.clear();
    shownPaths_.clear();
    // The unmounts are tried first, so a drive isn't cut off by the revocation of the token it
    // uses.
    if (forget) co_await scope_(forgetCredentials(revocation, std::move(session)));
    MountState next = state_;
    for (NasMountStatus& row : next.nases) row = row.cleared();
    // Goes out in the same change as the cleared rows, so observers see both at once.
    next.busy = false;
    setState(std::move(next));
    // An empty list means the next start mounts nothing by itself; persist() still writes the
    // mode.
    const QStringList none;
    co_await scope_(persist(none));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Releases everything by hand before rethrowing, or later calls would wait forever. The
    // waiters get set() and not the failure, so they carry on with runs of their own.
    unmountAllInProgress_ = false;
    unmountAllDone_.reset();
    done->set();
    setBusy(false);
    throw;
  }
  unmountAllInProgress_ = false;
  // Cleared before the settle, because a waiter tests the member again when it resumes.
  unmountAllDone_.reset();
  done->set();
}

QCoro::Task<void> MountController::forgetCredentials(Revocation revocation, std::optional<SignedOutSession> session) {
  MountCredentialStore& store = deps_.auth->store();
  // The NAS's own copy of the token goes first, while it is still stored here.
  if (revocation == Revocation::activeClient && lastTransport_ != ConnTransport::offline) {
    const std::optional<ConnectionProfile> profile = deps_.currentProfile ? deps_.currentProfile() : std::nullopt;
    std::shared_ptr<HttpClient> client = deps_.activeClient ? deps_.activeClient() : nullptr;
    const std::optional<QString> sessionBearer;  // the client carries it
    if (profile && client) co_await scope_(revoke(client, profile->deviceId, sessionBearer));
  } else if (revocation == Revocation::session && session && !session->baseUrl.isEmpty() && session->accessToken &&
             deps_.bareClient) {
    co_await scope_(revokeForSession(std::move(*session)));
  }
  QStringList ids;
  try {
    ids = co_await scope_(store.storedDeviceIds());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    recordFailure(failureMessage(std::current_exception()));
  }
  // Covers every NAS with a stored token, not just the one revoked above. Each removal is guarded
  // alone, so one failure doesn't stop the rest.
  for (const QString& id : ids) co_await scope_(quietly(store.remove(id)));
}

QCoro::Task<void> MountController::revokeForSession(SignedOutSession session) {
  QString bearer;
  try {
    bearer = co_await scope_(session.accessToken());
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    recordFailure(failureMessage(std::current_exception()));
  }
  // A failed read ends here as well, since it leaves the bearer empty.
  if (bearer.isEmpty()) co_return;
  // Sign-out reset the route already: a client of its own, on the session's base,
  // with its bearer and no renewal.
  std::shared_ptr<HttpClient> client = deps_.bareClient(session.baseUrl);
  const std::optional<QString> withBearer = bearer;
  co_await scope_(revoke(client, session.deviceId, withBearer));
  // Reached after a failed revocation too, because revoke() logs ordinary failures instead of
  // throwing them.
  if (client) client->close();
}

QCoro::Task<void> MountController::revoke(std::shared_ptr<HttpClient> client, QString deviceId,
                                          std::optional<QString> bearer) {
  try {
    const std::optional<MountCredential> stored = co_await scope_(deps_.auth->store().read(deviceId));
    // The NAS is told the token's id, not the token; without an id there is nothing to name in the
    // request.
    if (!stored || stored->id.isEmpty() || !client) co_return;
    co_await scope_(revokeWebdavToken(client, stored->id, std::move(bearer)));
  } catch (const OwnerGone&) {
    throw;
  } catch (const std::invalid_argument& refused) {
    // An id the NAS gave that is no path segment: nothing was sent.
    recordFailure(QString::fromUtf8(refused.what()));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    recordFailure(failureMessage(std::current_exception()));
  }
}

QCoro::Task<void> MountController::unmountNas(QString deviceId) {
  if (const NasMountStatus* row = state_.find(deviceId)) {
    // A copy, since publishRow() replaces state_ and the found pointer must not be used after
    // that.
    NasMountStatus busy = *row;
    busy.busy = true;
    publishRow(std::move(busy));
  }
  const std::optional<QString> point =
      mountPoints_.contains(deviceId) ? std::optional<QString>(mountPoints_.value(deviceId)) : std::nullopt;
  // Dropped before the wait, so an intent written meanwhile no longer lists this device. The mount
  // point was copied above for the unmount.
  forgetMount(deviceId);
  // A failure is logged; the row still ends as not mounted.
  if (point) co_await scope_(quietly(deps_.mounter->unmount(*point)));
  // Looked up again, because the rows may have been replaced during the wait.
  if (const NasMountStatus* row = state_.find(deviceId)) publishRow(row->cleared());
  const QStringList mounted = mountedIds();
  co_await scope_(persist(mounted));
}

QCoro::Task<void> MountController::setMode(MountMode mode) {
  // Otherwise the stored mode, arriving late, would overwrite the one just chosen.
  co_await scope_(*initialLoad_);
  MountState next = state_;
  next.mode = mode;
  setState(std::move(next));
  const QStringList mounted = mountedIds();
  // Written before drives change, so the choice is stored even if the mounting fails. With never,
  // unmountAll() then writes the intent again with no devices; the tokens are kept.
  co_await scope_(persist(mounted));
  if (mode == MountMode::never) {
    co_await scope_(unmountAll(false));
  } else {
    co_await scope_(ensureMounted(false));
  }
}

QCoro::Task<void> MountController::persist(QStringList ids) {
  MountIntent intent{state_.mode, std::move(ids)};
  co_await scope_(deps_.preferences->write(std::move(intent)));
}

// Wraps work whose failure must not reach the caller: it is logged and the caller goes on.
// Programming errors and OwnerGone still pass through.
QCoro::Task<void> MountController::quietly(QCoro::Task<void> task) {
  try {
    co_await scope_(std::move(task));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    recordFailure(failureMessage(std::current_exception()));
  }
}

// The only caller here that passes true, which is what lets a pass ignore the mode and show why a
// NAS was not mounted.
void MountController::mountNow() { scope_.start(quietly(ensureMounted(true))); }

void MountController::resumeMounting() { scope_.start(quietly(ensureMounted(false))); }

void MountController::unmountAllKeepingTokens() { scope_.start(quietly(unmountAll(false))); }

void MountController::unmountDevice(const QString& deviceId) { scope_.start(quietly(unmountNas(deviceId))); }

void MountController::chooseMode(const QString& mode) {
  const std::optional<MountMode> chosen = mountModeFromString(mode);
  // A string that names no mode is ignored.
  if (chosen) scope_.start(quietly(setMode(*chosen)));
}

void MountController::recordFailure(const QString& text) { bugReportLog(kComponent, QStringLiteral("error"), text); }

void MountController::setState(MountState next) {
  // An equal state emits nothing, so callers may publish without checking for a change first.
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

// Works on a copy so that the comparison in setState() still has the old rows to compare with.
void MountController::publishRow(NasMountStatus row) {
  MountState next = state_;
  next.put(std::move(row));
  setState(std::move(next));
}

void MountController::setBusy(bool busy) {
  MountState next = state_;
  next.busy = busy;
  setState(std::move(next));
}

QStringList MountController::mountedIds() const { return recorded_; }

// The three containers change together; an id left in just one would be persisted or unmounted
// without its mount point.
void MountController::forgetMount(const QString& deviceId) {
  recorded_.removeAll(deviceId);
  mountPoints_.remove(deviceId);
  shownPaths_.remove(deviceId);
}

}  // namespace lk
