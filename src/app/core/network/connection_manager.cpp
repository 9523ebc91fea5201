#include "core/network/connection_manager.h"

#include "core/api/nas_purge_generations.h"
#include "core/api/token_store.h"
#include "core/bugreport/programming_error.h"
#include "core/bugreport/log_entry.h"
#include "core/http/http_client.h"
#include "core/network/connection_support.h"
#include "core/network/nas_account_services.h"
#include "core/network/network_identity.h"
#include "core/p2p/p2p_client.h"

namespace lk {

namespace {

// A URL served by a base: the base itself or a path below it.
bool underBase(const QString& url, const QString& base) {
  if (base.isEmpty()) return false;
  return url == base || url.startsWith(base + QLatin1Char('/'));
}

}  // namespace

ConnectionManager::ConnectionManager(Deps deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      timers_(*deps_.timers),
      account_(deps_.account ? deps_.account : std::make_shared<InertNasAccountServices>()),
      checkTimer_(timers_),
      p2pBackoff_(P2pBackoffPolicy::Options{}) {
  replaceProbeClient();
  if (deps_.networkIdentity) {
    connect(deps_.networkIdentity, &NetworkIdentity::valueChanged, this, [this](int) { networkChanged(); });
  }
  detachTask(loadCachedAtStart(), deps_.log);
  checkTimer_.startPeriodic(kCheckIntervalMs, [this] { detachTask(probe(), deps_.log); });
}

ConnectionManager::~ConnectionManager() {
  disposed_ = true;
  checkTimer_.stop();
  probeClient_.reset();
  // Callers waiting on a check go on; the check itself stops at its next step.
  dropInFlightCheck();
}

// ---- bookkeeping ----

qint64 ConnectionManager::nowMs() const { return timers_.monotonicMs(); }

quint64 ConnectionManager::purgeGenerationOf(const std::optional<ConnectionProfile>& profile) const {
  if (!profile || !deps_.purge) return 0;
  return deps_.purge->of(profile->deviceId);
}

ConnectionManager::Captured ConnectionManager::capture() const {
  return Captured{generation_, purgeGenerationOf(profile_)};
}

bool ConnectionManager::moved(const Captured& captured) const {
  return disposed_ || captured.generation != generation_ || captured.purge != purgeGenerationOf(profile_);
}

void ConnectionManager::episodeReset() {
  ++episode_;
  lastTransferProgress_.reset();
  lastConfirmedReceive_.reset();
  for (auto it = transfers_.begin(); it != transfers_.end(); ++it) it.value() = false;
  lanSwitchPending_ = false;
  p2pBackoff_.reset();
  dialNotBefore_.reset();
  stability_.reset();
  dialAlongside_ = true;
}

void ConnectionManager::resetDiscoveryBackoffs() {
  rediscoveryBackoff_ = {};
  lanHintBackoff_ = {};
}

void ConnectionManager::dropInFlightCheck() {
  auto pending = std::move(inFlight_);
  inFlight_.reset();
  if (pending) pending->set(true);
}

void ConnectionManager::armP2pBackoff() { dialNotBefore_ = nowMs() + p2pBackoff_.arm(); }

bool ConnectionManager::dialDue() const {
  return !libraryUnavailable_ && (!dialNotBefore_ || nowMs() >= *dialNotBefore_);
}

bool ConnectionManager::transferHoldsRoute() const {
  return lastTransferProgress_ && nowMs() - *lastTransferProgress_ < kTransferHoldMs;
}

bool ConnectionManager::receivingRecently() const {
  return lastConfirmedReceive_ && nowMs() - *lastConfirmedReceive_ < kTransferHoldMs;
}

bool ConnectionManager::lanSwitchable() const {
  if (transfers_.isEmpty() || receivingRecently()) return false;
  for (bool betweenPieces : transfers_) {
    if (!betweenPieces) return false;
  }
  return true;
}

bool ConnectionManager::routeAnswered(const QString& url, bool confirmed) {
  const qint64 now = nowMs();
  if (primaryBase_ && underBase(url, *primaryBase_)) {
    if (confirmed) {
      const auto since = p2pHealth_.answered(now);
      if (p2pMissedLogged_ && since) {
        logP2p("info", QStringLiteral("live direct connection recovered after ") + QString::number(*since / 1000) +
                           QStringLiteral("s without an answer"));
        p2pMissedLogged_ = false;
      }
    } else {
      p2pHealth_.recordProgress(now);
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
  primaryBase_.reset();
  p2pHealth_.reset();
  p2pMissedLogged_ = false;
}

QCoro::Task<void> ConnectionManager::closePrimarySession() {
  auto client = deps_.p2p;  // the client outlives this manager's teardown
  if (client) co_await client->close();
}

void ConnectionManager::forgetAndClosePrimarySession() {
  if (!primaryBase_) return;
  forgetPrimarySession();
  detachTask(closePrimarySession(), deps_.log);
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
  QPointer<ConnectionManager> self = this;
  const auto old = profile_;
  configured_ = true;
  setProfile(profile);
  ++generation_;
  dropInFlightCheck();
  cacheLoaded_ = false;
  resetDiscoveryBackoffs();
  refetchNotBefore_.reset();
  const bool keepSession = old && profile && old->deviceId == profile->deviceId && profile->p2p.enabled &&
                           old->p2p.enabled && old->p2p.publicKey == profile->p2p.publicKey &&
                           old->p2p.certFingerprint == profile->p2p.certFingerprint &&
                           old->p2p.signalKey == profile->p2p.signalKey;
  if (!keepSession) forgetAndClosePrimarySession();
  episodeReset();
  auto tokens = deps_.tokens;
  if (tokens) {
    if (profile) {
      co_await tokens->setActive(profile->deviceId);
    } else {
      co_await tokens->clearActive();
    }
  }
  if (!self) co_return;
  co_await probe();
}

QCoro::Task<void> ConnectionManager::applyProfile(ConnectionProfile profile) {
  QPointer<ConnectionManager> self = this;
  auto configuring = configure(profile);
  if (deps_.persist) co_await deps_.persist(profile);
  if (!self) co_return;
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
  QPointer<ConnectionManager> self = this;
  if (auto running = inFlight_) {
    auto log = deps_.log;
    try {
      co_await running->wait();
    } catch (...) {
      // The check's own failure is its callers' business; a programming error is not.
      rethrowIfProgrammingError(QStringLiteral("network"), log);
    }
    if (!self) co_return;
  }
  episodeReset();
  resetDiscoveryBackoffs();
  cacheLoaded_ = false;
  refetchNotBefore_.reset();
  co_await probe();
}

QCoro::Task<void> ConnectionManager::resume() {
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
  ++generation_;
  dropInFlightCheck();
  cacheLoaded_ = true;
  resetDiscoveryBackoffs();
  refetchNotBefore_.reset();
  forgetAndClosePrimarySession();
  episodeReset();
  publish(NasConnectionState::offline());
}

void ConnectionManager::nasAnswered(const QString& url) {
  if (disposed_) return;
  routeAnswered(url, true);
}

void ConnectionManager::transferProgressed(const QString& url, bool confirmed) {
  if (!routeAnswered(url, confirmed)) return;
  lastTransferProgress_ = nowMs();
  if (confirmed) lastConfirmedReceive_ = nowMs();
}

void ConnectionManager::transferPieceStarted(const QString& key) { transfers_.insert(key, false); }

void ConnectionManager::transferPieceEnded(const QString& key) {
  auto it = transfers_.find(key);
  if (it != transfers_.end()) it.value() = true;
  if (lanSwitchPending_ && lanSwitchable()) {
    lanSwitchPending_ = false;
    detachTask(runPieceEndCheck(), deps_.log);
  }
}

QCoro::Task<void> ConnectionManager::runPieceEndCheck() {
  QPointer<ConnectionManager> self = this;
  auto pending = startOrJoinCheck();
  auto timedOut = std::make_shared<bool>(false);
  // Wake when the check ends or the limit passes, whichever is first.
  auto gate = std::make_shared<SharedPending<bool>>();
  pending->onDone([gate] { gate->set(true); });
  const auto id = timers_.schedule(kPieceEndCheckLimitMs, [gate, timedOut] {
    *timedOut = !gate->done();
    gate->set(true);
  });
  co_await gate->wait();
  if (!self) co_return;
  timers_.cancel(id);
  if (*timedOut) lanSwitchPending_ = true;
}

void ConnectionManager::transferStopped(const QString& key) {
  transfers_.remove(key);
  if (!transfers_.isEmpty() || receivingRecently()) return;
  lastTransferProgress_.reset();
  lanSwitchPending_ = false;
  p2pHealth_.clearProgress();
  cloudflareHealth_.clearProgress();
}

// ---- start-up and reactions ----

QCoro::Task<void> ConnectionManager::loadCachedAtStart() {
  QPointer<ConnectionManager> self = this;
  std::optional<ConnectionProfile> cached;
  if (deps_.loadCached) cached = co_await deps_.loadCached();
  if (!self || configured_) co_return;
  setProfile(cached);
  if (cached) {
    cacheLoaded_ = true;
    auto tokens = deps_.tokens;
    if (tokens) co_await tokens->setActive(cached->deviceId);
    if (!self) co_return;
  }
  co_await probe();
}

QCoro::Task<void> ConnectionManager::rememberSafely(ConnectionProfile profile) {
  auto account = account_;
  auto log = deps_.log;
  try {
    co_await account->remember(std::move(profile));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"), log);
  }
}

void ConnectionManager::networkChanged() {
  if (disposed_) return;
  detachTask(probeNatType(), deps_.log);
  resetDiscoveryBackoffs();
  episodeReset();
  dropInFlightCheck();
  replaceProbeClient();
  forgetAndClosePrimarySession();
  detachTask(probe(), deps_.log);
}

QCoro::Task<void> ConnectionManager::probeNatType() {
  QPointer<ConnectionManager> self = this;
  auto client = deps_.p2p;
  if (!client) co_return;
  const auto type = co_await client->probeNat();
  if (!self) co_return;
  if (type) logP2p("info", QStringLiteral("this device's network maps outbound UDP as: ") + *type);
}

// ---- the check ----

QCoro::Task<void> ConnectionManager::probe() {
  auto pending = startOrJoinCheck();
  co_await pending->wait();
}

std::shared_ptr<ConnectionManager::CheckPending> ConnectionManager::startOrJoinCheck() {
  if (inFlight_) {
    const qint64 age = nowMs() - inFlightStartMs_;
    if (age < kStuckCheckMs) return inFlight_;
    log(QStringLiteral("network"), "warn",
        QStringLiteral("a connection check was stuck for ") + QString::number(age / 1000) +
            QStringLiteral("s and was abandoned"));
    ++generation_;
    episodeReset();
    armP2pBackoff();
    dropInFlightCheck();
    dialLocked_ = false;
    dialToken_.reset();
    forgetAndClosePrimarySession();
  }
  auto pending = std::make_shared<CheckPending>();
  inFlight_ = pending;
  inFlightStartMs_ = nowMs();
  detachTask(runCheck(pending), deps_.log);
  return pending;
}

QCoro::Task<void> ConnectionManager::runCheck(std::shared_ptr<CheckPending> pending) {
  QPointer<ConnectionManager> self = this;
  std::exception_ptr error;
  try {
    co_await checkOnce();
  } catch (...) {
    error = std::current_exception();
  }
  if (self && inFlight_ == pending) inFlight_.reset();
  if (error) {
    pending->fail(error);
  } else {
    pending->set(true);
  }
}

QCoro::Task<void> ConnectionManager::checkOnce() {
  QPointer<ConnectionManager> self = this;
  if (disposed_) co_return;
  const Captured captured = capture();
  probeFailures_.clear();
  probeRecoveries_.clear();

  const NasConnectionState resolved = co_await resolve();
  if (!self) co_return;
  lastCheckAt_ = nowMs();
  if (disposed_ || captured.generation != generation_) co_return;

  const bool hold = transferHoldsRoute() && !(resolved.transport == ConnTransport::lan && lanSwitchable());
  const ConnTransport kept = stability_.evaluate(resolved.transport, hold);
  if (kept != resolved.transport) {
    if (resolved.transport == ConnTransport::lan && transferHoldsRoute()) lanSwitchPending_ = true;
    co_return;
  }
  if (primaryBase_ && resolved.transport != ConnTransport::p2pDirect) forgetAndClosePrimarySession();
  NasConnectionState state = resolved;
  if (state.transport != ConnTransport::offline && !state.recovery) {
    const auto noted = probeRecoveries_.constFind(state.baseUrl);
    if (noted != probeRecoveries_.constEnd()) state.recovery = *noted;
  }
  publish(state);
  if ((state.transport == ConnTransport::p2pDirect || state.transport == ConnTransport::cloudflare) && profile_) {
    co_await lanHintRefresh(captured);
  }
}

}  // namespace lk
