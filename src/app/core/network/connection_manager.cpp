/*
 * Keeps one published route to the active NAS up to date by running connection checks, at most one
 * of them current at a time. Start-up, the periodic timer, profile changes, resume and network
 * changes all lead to probe(), which starts a check or joins the one in flight. A check resolves a
 * route, lets stability and running transfers hold the old one, and then publishes. Results that
 * arrive after a profile change are recognised by the generation counter and dropped. Transfers
 * report their progress here so that a switch to the LAN can wait for a gap between pieces.
 */
#include "core/network/connection_manager.h"

#include <array>

#include "core/api/nas_purge_generations.h"
#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/network/nas_account_services.h"
#include "core/network/network_identity.h"
#include "core/p2p/p2p_client.h"

namespace lk {

namespace {

// A URL served by a base: the base itself or a path below it.
bool underBase(const QString& url, const QString& base) {
  // Without this, an empty base would match any URL that starts with a slash.
  if (base.isEmpty()) return false;
  return url == base || url.startsWith(base + QLatin1Char('/'));
}

constexpr std::array<qint64, 4> kRediscoverySteps = {30'000, 60'000, 300'000, 900'000};

NasRouteState::Options primaryRouteOptions(const ConnectionManager::Deps& deps) {
  NasRouteState::Options options;
  options.timers = deps.timers;
  options.p2p = deps.p2p;
  options.log = deps.log;
  return options;
}

}  // namespace

ConnectionManager::ConnectionManager(Deps deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      timers_(*deps_.timers),
      account_(deps_.account ? deps_.account : std::make_shared<InertNasAccountServices>()),
      checkTimer_(timers_),
      route_(primaryRouteOptions(deps_)),
      rediscoveryBackoff_(std::vector<qint64>(kRediscoverySteps.begin(), kRediscoverySteps.end())),
      scope_(programmingErrorReporter(QStringLiteral("network"), deps_.log)) {
  replaceProbeClient();
  if (deps_.networkIdentity) {
    connect(deps_.networkIdentity, &NetworkIdentity::valueChanged, this, [this](int) { networkChanged(); });
  }
  scope_.start(loadCachedAtStart());
  // A tick during a running check joins it instead of starting a second one.
  checkTimer_.startPeriodic(kCheckIntervalMs, [this] { scope_.start(probe()); });
}

ConnectionManager::~ConnectionManager() {
  checkTimer_.stop();
  probeClient_.reset();
  // Callers waiting on a check go on; the check itself stops at its next step.
  dropInFlightCheck();
}

// ---- bookkeeping ----

qint64 ConnectionManager::nowMs() const { return timers_.monotonicMs(); }

// Zero stands for no profile or no purge tracking, so comparing two captures still works without
// either.
quint64 ConnectionManager::purgeGenerationOf(const std::optional<ConnectionProfile>& profile) const {
  if (!profile || !deps_.purge) return 0;
  return deps_.purge->of(profile->deviceId);
}

ConnectionManager::Captured ConnectionManager::capture() const {
  return Captured{generation_, purgeGenerationOf(profile_)};
}

// To be asked after a suspension with a value captured before it: true when the profile generation
// or the device's purge generation has changed since.
bool ConnectionManager::moved(const Captured& captured) const {
  return captured.generation != generation_ || captured.purge != purgeGenerationOf(profile_);
}

void ConnectionManager::episodeReset() {
  ++episode_;
  lastTransferProgress_.reset();
  lastConfirmedReceive_.reset();
  // Transfers stay registered but count as being inside a piece, so each has to end a piece again
  // before a LAN switch is possible.
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) it.value() = false;
  lanSwitchPending_ = false;
  route_.resetP2p();
  route_.stability().reset();
  dialAlongside_ = true;
}

void ConnectionManager::resetDiscoveryBackoffs() {
  rediscoveryBackoff_.reset();
  route_.lanHints().reset();
}

void ConnectionManager::dropInFlightCheck() {
  // Emptied before settling, so a waiter that reacts by probing starts a new check and does not
  // join the dropped one. Waiters get a normal result, not an error.
  auto pending = std::move(inFlight_);
  inFlight_.reset();
  if (pending) pending->set(true);
}

bool ConnectionManager::dialDue() const { return !libraryUnavailable_ && route_.p2pDue(); }

bool ConnectionManager::transferHoldsRoute() const {
  return lastTransferProgress_ && nowMs() - *lastTransferProgress_ < kTransferHoldMs;
}

bool ConnectionManager::receivingRecently() const {
  return lastConfirmedReceive_ && nowMs() - *lastConfirmedReceive_ < kTransferHoldMs;
}

bool ConnectionManager::lanSwitchable() const {
  // Needs at least one transfer, no recently confirmed data and each transfer between two pieces;
  // one still inside a piece is enough to block the switch.
  if (transfers_.isEmpty() || receivingRecently()) return false;
  for (bool betweenPieces : transfers_) {
    if (!betweenPieces) return false;
  }
  return true;
}

// Credits an answer or progress to the route that served the URL, and returns whether the URL
// belongs to a current route. The direct session is tried first, then the published Cloudflare
// address; any other published base is only matched, with no health record kept here.
bool ConnectionManager::routeAnswered(const QString& url, bool confirmed) {
  const qint64 now = nowMs();
  LiveTransportHealth* p2pHealth = route_.sessionHealth();
  if (p2pHealth && underBase(url, route_.session()->base)) {
    if (confirmed) {
      const auto since = p2pHealth->answered(now);
      // Recovery is logged only if the loss had been logged, so each such pair appears once.
      if (p2pMissedLogged_ && since) {
        logP2p("info", QStringLiteral("live direct connection recovered after ") + QString::number(*since / 1000) +
                           QStringLiteral("s without an answer"));
        p2pMissedLogged_ = false;
      }
    } else {
      p2pHealth->recordProgress(now);
    }
    return true;
  }
  if (publishedCloudflareUrl_ && underBase(url, *publishedCloudflareUrl_)) {
    if (confirmed) {
      cloudflareHealth_.answered(now);
    } else {
      cloudflareHealth_.recordProgress(now);
    }
    return true;
  }
  return underBase(url, state_.baseUrl);
}

void ConnectionManager::publish(const NasConnectionState& state) {
  // Done before the equality check below. Leaving Cloudflare for another transport also clears its
  // health, so a later return starts afresh.
  if (state.transport == ConnTransport::cloudflare) {
    publishedCloudflareUrl_ = state.baseUrl;
  } else if (publishedCloudflareUrl_) {
    publishedCloudflareUrl_.reset();
    cloudflareHealth_.reset();
  }
  if (state == state_) return;
  state_ = state;
  emit stateChanged();
}

void ConnectionManager::forgetPrimarySession() {
  route_.forgetSession();
  p2pMissedLogged_ = false;
}

void ConnectionManager::forgetAndClosePrimarySession() {
  if (!route_.session()) return;
  forgetPrimarySession();
  route_.closeSession();
}

void ConnectionManager::setProfile(std::optional<ConnectionProfile> profile) {
  if (profile == profile_) return;
  profile_ = std::move(profile);
  emit profileChanged();
}

void ConnectionManager::setP2pSkipReason(std::optional<QString> reason) {
  if (reason == skipReason_) return;
  skipReason_ = std::move(reason);
  emit p2pSkipReasonChanged();
}

void ConnectionManager::setDashboardSelectedNasId(const QString& id) {
  if (id == dashboardSelectedNasId_) return;
  dashboardSelectedNasId_ = id;
  emit dashboardSelectedNasIdChanged();
}

void ConnectionManager::logSkipReason(const QString& reason) {
  setP2pSkipReason(reason);
  // The property is updated on each call, but a reason that repeats is logged just once in a row.
  if (lastLoggedSkipReason_ == reason) return;
  lastLoggedSkipReason_ = reason;
  logP2p("warn", QStringLiteral("direct connection not attempted: ") + reason);
}

void ConnectionManager::log(const QString& component, const char* level, const QString& message) const {
  const LogEntry entry(component, QString::fromLatin1(level), message);
  if (deps_.log) {
    deps_.log(entry);
  } else {
    bugReportLog(entry);
  }
}

void ConnectionManager::replaceProbeClient() {
  probeClient_ = deps_.probeClientFactory ? deps_.probeClientFactory() : nullptr;
}

// ---- operations ----

QCoro::Task<void> ConnectionManager::configure(std::optional<ConnectionProfile> profile) {
  const auto old = profile_;
  // Tells a cached load that is still waiting at start-up to give up, so it cannot overwrite this
  // profile.
  configured_ = true;
  setProfile(profile);
  // A check already running sees the new number after resolving and publishes nothing.
  ++generation_;
  dropInFlightCheck();
  cacheLoaded_ = false;
  resetDiscoveryBackoffs();
  refetchNotBefore_.reset();
  // The live session survives only when both profiles name the same device, both have direct
  // connections enabled, and the public key, certificate fingerprint and signalling key are
  // unchanged.
  const bool keepSession = old && profile && old->deviceId == profile->deviceId && profile->p2p.enabled &&
                           old->p2p.enabled && old->p2p.publicKey == profile->p2p.publicKey &&
                           old->p2p.certFingerprint == profile->p2p.certFingerprint &&
                           old->p2p.signalKey == profile->p2p.signalKey;
  if (!keepSession) forgetAndClosePrimarySession();
  episodeReset();
  // The local copy keeps the store alive while the coroutine is suspended.
  auto tokens = deps_.tokens;
  if (tokens) {
    if (profile) {
      co_await scope_(tokens->setActive(profile->deviceId));
    } else {
      co_await scope_(tokens->clearActive());
    }
  }
  co_await probe();
}

QCoro::Task<void> ConnectionManager::applyProfile(ConnectionProfile profile) {
  // QCoro tasks start at once, so the new profile is in force before it is saved; the remaining
  // work is awaited at the end.
  auto configuring = configure(profile);
  if (deps_.persist) co_await scope_(deps_.persist(profile));
  auto account = account_;
  co_await account->remember(profile);
  co_await std::move(configuring);
}

QCoro::Task<void> ConnectionManager::applyRemoteAccess(CloudflareDetails cloudflare, CustomDomainDetails customDomain,
                                                       P2PDetails p2p) {
  if (!profile_) co_return;
  co_await applyProfile(profile_->withRemoteAccessBlocks(cloudflare, customDomain, p2p));
}

QCoro::Task<void> ConnectionManager::reconnect() {
  // Lets a running check finish first, so that the probe below starts anew after the resets
  // instead of joining it.
  if (auto running = inFlight_) {
    auto log = deps_.log;
    try {
      co_await scope_(*running);
    } catch (...) {
      // The check's own failure is its callers' business; a programming error is not.
      rethrowIfProgrammingError(QStringLiteral("network"), log);
    }
  }
  episodeReset();
  resetDiscoveryBackoffs();
  cacheLoaded_ = false;
  refetchNotBefore_.reset();
  co_await probe();
}

QCoro::Task<void> ConnectionManager::resume() {
  // Only an offline route gets a fresh episode, and at most once per kResumeResetMs, so frequent
  // resumes do not keep wiping the state.
  if (state_.transport == ConnTransport::offline &&
      (!lastResumeReset_ || nowMs() - *lastResumeReset_ >= kResumeResetMs)) {
    lastResumeReset_ = nowMs();
    episodeReset();
  }
  co_await probe();
}

void ConnectionManager::signOutReset() {
  configured_ = true;
  setProfile(std::nullopt);
  // Keeps a running check from publishing a route over the offline state set below.
  ++generation_;
  dropInFlightCheck();
  cacheLoaded_ = true;
  resetDiscoveryBackoffs();
  refetchNotBefore_.reset();
  forgetAndClosePrimarySession();
  episodeReset();
  publish(NasConnectionState::offline());
}

void ConnectionManager::nasAnswered(const QString& url) { routeAnswered(url, true); }

void ConnectionManager::transferProgressed(const QString& url, bool confirmed) {
  // Progress on a URL outside the current routes must not hold the present one.
  if (!routeAnswered(url, confirmed)) return;
  lastTransferProgress_ = nowMs();
  if (confirmed) lastConfirmedReceive_ = nowMs();
}

// Also replaces the mark left by the previous piece of the same transfer, which puts it back
// inside a piece.
void ConnectionManager::transferPieceStarted(const QString& key) { transfers_.insert(key, false); }

QCoro::Task<void> ConnectionManager::transferPieceEnded(QString key) {
  auto it = transfers_.find(key);
  if (it != transfers_.end()) it.value() = true;
  // A check is run only if an earlier one found the LAN while transfers were in the way, and the
  // last of them has now reached a gap.
  if (!lanSwitchPending_ || !lanSwitchable()) co_return;
  lanSwitchPending_ = false;
  auto ended = Pending<>::create();
  scope_.start(runPieceEndCheck(ended));
  // Not through the scope: the caller's wait ends also when the manager goes.
  co_await *ended;
}

QCoro::Task<void> ConnectionManager::runPieceEndCheck(std::shared_ptr<Pending<>> ended) {
  // Settles the caller's wait from a destructor, so it ends on a normal return, an exception or
  // the destruction of this coroutine alike.
  struct Settle {
    std::shared_ptr<Pending<>> ended;
    ~Settle() { ended->set(); }
  } settle{std::move(ended)};
  auto pending = startOrJoinCheck();
  auto timedOut = std::make_shared<bool>(false);
  // Wake when the check ends or the limit passes, whichever is first.
  auto gate = Pending<>::create();
  pending->onDone([gate] { gate->set(); });
  // Counts as a time-out only if the check has not opened the gate first.
  const auto id = timers_.schedule(kPieceEndCheckLimitMs, [gate, timedOut] {
    *timedOut = !gate->done();
    gate->set();
  });
  co_await scope_(*gate);
  timers_.cancel(id);
  // The check may still be running, so the wish to switch is put back for the next piece end.
  if (*timedOut) lanSwitchPending_ = true;
}

void ConnectionManager::transferStopped(const QString& key) {
  transfers_.remove(key);
  // Another transfer, or data confirmed a short time ago, keeps the hold in place.
  if (!transfers_.isEmpty() || receivingRecently()) return;
  lastTransferProgress_.reset();
  lanSwitchPending_ = false;
  if (LiveTransportHealth* p2pHealth = route_.sessionHealth()) p2pHealth->clearProgress();
  cloudflareHealth_.clearProgress();
}

// ---- start-up and reactions ----

QCoro::Task<void> ConnectionManager::loadCachedAtStart() {
  std::optional<ConnectionProfile> cached;
  if (deps_.loadCached) cached = co_await scope_(deps_.loadCached());
  // configure() or signOutReset() may have run during the load, and their choice takes precedence
  // over the cache.
  if (configured_) co_return;
  setProfile(cached);
  if (cached) {
    cacheLoaded_ = true;
    auto tokens = deps_.tokens;
    if (tokens) co_await scope_(tokens->setActive(cached->deviceId));
  }
  co_await probe();
}

QCoro::Task<void> ConnectionManager::rememberSafely(ConnectionProfile profile) {
  auto account = account_;
  auto log = deps_.log;
  try {
    co_await account->remember(std::move(profile));
  } catch (...) {
    // Ordinary failures to remember the profile are swallowed here; programming errors go on.
    rethrowIfProgrammingError(QStringLiteral("network"), log);
  }
}

void ConnectionManager::networkChanged() {
  scope_.start(probeNatType());
  resetDiscoveryBackoffs();
  episodeReset();
  // Drops the old check first, so that the probe at the end starts a new one on the new network
  // and does not join it.
  dropInFlightCheck();
  replaceProbeClient();
  forgetAndClosePrimarySession();
  scope_.start(probe());
}

QCoro::Task<void> ConnectionManager::probeNatType() {
  auto client = deps_.p2p;
  if (!client) co_return;
  const auto type = co_await scope_(client->probeNat());
  if (type) logP2p("info", QStringLiteral("this device's network maps outbound UDP as: ") + *type);
}

// ---- the check ----

QCoro::Task<void> ConnectionManager::probe() {
  auto pending = startOrJoinCheck();
  // Not through the scope: the destructor settles the check, and its callers go on.
  co_await *pending;
}

std::shared_ptr<ConnectionManager::CheckPending> ConnectionManager::startOrJoinCheck() {
  if (inFlight_) {
    const qint64 age = nowMs() - inFlightStartMs_;
    // A younger check is shared: its caller gets the same pending result. An older one is given
    // up, with a new generation so that it cannot publish later.
    if (age < kStuckCheckMs) return inFlight_;
    log(QStringLiteral("network"), "warn",
        QStringLiteral("a connection check was stuck for ") + QString::number(age / 1000) +
            QStringLiteral("s and was abandoned"));
    ++generation_;
    episodeReset();
    route_.armP2p();
    dropInFlightCheck();
    dialLocked_ = false;
    dialToken_.reset();
    forgetAndClosePrimarySession();
  }
  auto pending = CheckPending::create();
  // Set before the check starts, because the check may finish without suspending and then has to
  // find itself here to clear it.
  inFlight_ = pending;
  inFlightStartMs_ = nowMs();
  scope_.start(runCheck(pending));
  return pending;
}

QCoro::Task<void> ConnectionManager::runCheck(std::shared_ptr<CheckPending> pending) {
  // Its callers are answered however the check ends; when the manager went
  // meanwhile, its destructor has answered them already.
  const TaskScope::Life life = scope_.life();
  std::exception_ptr error;
  try {
    co_await scope_(checkOnce());
  } catch (...) {
    error = std::current_exception();
  }
  // The life test comes first, since members must not be read once the manager is gone. The
  // comparison leaves a newer check in place if this one was replaced.
  if (life && inFlight_ == pending) inFlight_.reset();
  if (error) {
    pending->fail(error);
  } else {
    pending->set(true);
  }
}

QCoro::Task<void> ConnectionManager::checkOnce() {
  // Taken before the first suspension, so that it describes the profile this check was started
  // for.
  const Captured captured = capture();
  probeFailures_.clear();
  probeRecoveries_.clear();

  const NasConnectionState resolved = co_await scope_(resolve());
  lastCheckAt_ = nowMs();
  if (captured.generation != generation_) co_return;

  // A running transfer holds the route, except when the LAN was found and all transfers are
  // between pieces: then the switch goes ahead.
  const bool hold = transferHoldsRoute() && !(resolved.transport == ConnTransport::lan && lanSwitchable());
  const ConnTransport kept = route_.stability().evaluate(resolved.transport, hold);
  if (kept != resolved.transport) {
    // Remembered so that the next piece end runs another check, which can then move to the LAN.
    if (resolved.transport == ConnTransport::lan && transferHoldsRoute()) lanSwitchPending_ = true;
    co_return;
  }
  // Reached only when the new route is accepted, so a held direct route keeps its session.
  if (resolved.transport != ConnTransport::p2pDirect) forgetAndClosePrimarySession();
  NasConnectionState state = resolved;
  if (state.transport != ConnTransport::offline && !state.recovery) {
    const auto noted = probeRecoveries_.constFind(state.baseUrl);
    if (noted != probeRecoveries_.constEnd()) state.recovery = *noted;
  }
  publish(state);
  if ((state.transport == ConnTransport::p2pDirect || state.transport == ConnTransport::cloudflare) && profile_) {
    // Part of the check, so callers waiting on it also wait for this refresh; the route has been
    // published by then.
    co_await scope_(lanHintRefresh(captured));
  }
}

}  // namespace lk
