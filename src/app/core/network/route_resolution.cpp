// The route decision of one connection check, and the profile refreshes it makes.
#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_support.h"
#include "core/network/endpoint_race.h"
#include "core/network/nas_account_services.h"
#include "core/network/route_urls.h"
#include "core/p2p/p2p_client.h"

#include <array>

namespace lk {

namespace {

constexpr std::array<qint64, 4> kRediscoverySteps = {30'000, 60'000, 300'000, 900'000};
constexpr std::array<qint64, 4> kLanHintSteps = {10'000, 30'000, 120'000, 600'000};

template <std::size_t N>
void armStep(std::optional<qint64>& nextAt, int& step, const std::array<qint64, N>& steps, qint64 now) {
  nextAt = now + steps[static_cast<std::size_t>(step)];
  if (step + 1 < static_cast<int>(N)) ++step;
}

QCoro::Task<bool> noAnswer() { co_return false; }

NasConnectionState route(ConnTransport transport, const QString& baseUrl, bool directFailed = false,
                         bool verifying = false) {
  NasConnectionState state;
  state.transport = transport;
  state.baseUrl = baseUrl;
  state.directFailed = directFailed;
  state.verifying = verifying;
  return state;
}

QStringList withFirst(const QString& first, const QStringList& rest) {
  QStringList out{first};
  for (const auto& ip : rest) {
    if (ip != first) out << ip;
  }
  return out;
}

}  // namespace

QCoro::Task<bool> ConnectionManager::probeUrl(QString url) {
  QPointer<ConnectionManager> self = this;
  auto client = probeClient_;
  const QString deviceId = profile_ ? profile_->deviceId : QString();
  NasProbes* probes = deps_.probes;
  const NasIdentityProbeResult result = co_await probes->probeNasIdentityAndRecovery(url, deviceId, client);
  if (!self) co_return false;
  if (result.failure) {
    probeFailures_.insert(url, *result.failure);
  } else {
    probeFailures_.remove(url);
  }
  if (result.recovery) {
    probeRecoveries_.insert(url, *result.recovery);
  } else {
    probeRecoveries_.remove(url);
  }
  co_return result.identity;
}

QCoro::Task<NasConnectionState> ConnectionManager::resolve() {
  QPointer<ConnectionManager> self = this;
  const auto offline = NasConnectionState::offline();
  auto p2p = deps_.p2p;

  if (!profile_ && !cacheLoaded_) {
    const quint64 generation = generation_;
    auto log = deps_.log;  // the catch below may run after this manager is gone
    try {
      std::optional<ConnectionProfile> cached;
      if (deps_.loadCached) cached = co_await deps_.loadCached();
      if (!self || generation != generation_) co_return offline;
      if (cached && deps_.tokens) {
        auto tokens = deps_.tokens;
        co_await tokens->setActive(cached->deviceId);
        if (!self || generation != generation_) co_return offline;
      }
      cacheLoaded_ = true;
      setProfile(cached);
    } catch (...) {
      // The cache stays unread; the next check tries again.
      rethrowIfProgrammingError(QStringLiteral("network"), log);
    }
    if (!self || disposed_) co_return offline;
  }

  if (!profile_) {
    if (!deps_.findLocalRecovery) co_return offline;
    const auto found = co_await deps_.findLocalRecovery();
    if (!self || !found) co_return offline;
    NasConnectionState state = route(ConnTransport::lan, found->baseUrl);
    state.recovery = found->recovery;
    co_return state;
  }

  const ConnectionProfile profile = *profile_;
  const bool p2pEnabled = profile.p2p.enabled;
  const bool alongside = dialAlongside_ && !transferHoldsRoute() && p2pEnabled && p2p && dialDue() && !primaryBase_;
  dialAlongside_ = false;
  std::shared_ptr<SharedPending<bool>> liveCheck;
  if (primaryBase_ && p2pEnabled && p2p && dialDue()) {
    liveCheck = std::make_shared<SharedPending<bool>>();
    if (p2pHealth_.answeredWithin(nowMs())) {
      liveCheck->set(true);
    } else {
      detachTask(probeLive(*primaryBase_, liveCheck), deps_.log);
    }
  }
  std::shared_ptr<RoutePending> dialing;
  if (alongside) dialing = startDial();

  QList<ConnRung> rungs;
  for (ConnRung rung : eligibleRungs(p2p != nullptr, false, profile, std::nullopt)) {
    if (rung == ConnRung::origin || rung == ConnRung::lan || rung == ConnRung::customDomain) rungs << rung;
  }
  // The race may start attempts after this manager is gone.
  EndpointProbe probeFn = [self](QString url) -> QCoro::Task<bool> {
    if (!self) return noAnswer();
    return self->probeUrl(std::move(url));
  };
  const RaceOutcome won = co_await raceEndpoints(probeFn, profile, rungs, std::nullopt, timers_);
  if (!self) co_return offline;
  if (won) {
    if (dialing) {
      // The cheap route won: a session the dial opens later is not kept.
      dialing->onDone([self, dialing] {
        if (self && dialing->value() && *dialing->value()) self->forgetAndClosePrimarySession();
      });
    }
    co_return route(won->transport, won->baseUrl);
  }

  if (dialing) {
    const auto dialed = co_await dialing->wait();
    if (!self) co_return offline;
    if (dialed) co_return *dialed;
    const auto fallback = co_await fallbackRoute(true);
    co_return fallback;
  }

  const bool refetched = co_await refetchRemoteAccess();
  if (!refetched) co_return offline;
  if (!self || !profile_) co_return offline;
  const bool enabled = profile_->p2p.enabled;
  if (libraryUnavailable_) {
    logSkipReason(QStringLiteral("direct connection is not available in this build"));
  } else if (!enabled) {
    logSkipReason(QStringLiteral("this NAS does not advertise direct access"));
  } else if (!p2p) {
    logSkipReason(QStringLiteral("direct-connection library unavailable on this build"));
  } else if (!dialDue()) {
    logSkipReason(QStringLiteral("waiting out the backoff from an earlier failure"));
  }
  if (enabled && p2p && dialDue()) {
    if (!primaryBase_) {
      if (transferHoldsRoute()) {
        logSkipReason(QStringLiteral("a file transfer is using the current connection"));
      } else {
        const auto dialed = co_await startDial()->wait();
        if (!self) co_return offline;
        if (dialed) co_return *dialed;
      }
    } else {
      const auto live = co_await liveP2pRoute(liveCheck);
      if (!self) co_return offline;
      if (live) co_return *live;
    }
  }
  const auto fallback = co_await fallbackRoute(dialNotBefore_.has_value());
  co_return fallback;
}

QCoro::Task<NasConnectionState> ConnectionManager::fallbackRoute(bool directFailed) {
  // After the direct routes: the tunnel, then rediscovery, else offline.
  QPointer<ConnectionManager> self = this;
  const auto offline = NasConnectionState::offline();
  const auto cloudflare = co_await cloudflareRoute(directFailed);
  if (!self) co_return offline;
  if (cloudflare) co_return *cloudflare;
  const auto found = co_await rediscoveryRoute();
  if (!self) co_return offline;
  if (found) co_return *found;
  co_return offline;
}

QCoro::Task<void> ConnectionManager::probeLive(QString base, std::shared_ptr<SharedPending<bool>> result) {
  QPointer<ConnectionManager> self = this;
  const bool answered = co_await probeUrl(base);
  if (self && answered && primaryBase_ == base) routeAnswered(base, true);
  result->set(answered);
}

QCoro::Task<std::optional<NasConnectionState>> ConnectionManager::liveP2pRoute(
    std::shared_ptr<SharedPending<bool>> liveCheck) {
  QPointer<ConnectionManager> self = this;
  bool live = false;
  if (liveCheck) live = co_await liveCheck->wait();
  if (!self || !primaryBase_) co_return std::nullopt;
  const QString base = *primaryBase_;
  const qint64 now = nowMs();
  if (live) {
    p2pBackoff_.tick(now);
    co_return route(ConnTransport::p2pDirect, base);
  }
  const qint64 silence = p2pHealth_.silentFor(now);
  if (silence < LiveTransportHealth::kTearDownAfterMs) {
    if (!p2pMissedLogged_) {
      logP2p("warn", QStringLiteral("live direct connection missed a health check"));
      p2pMissedLogged_ = true;
    }
    co_return route(ConnTransport::p2pDirect, base, false, silence >= LiveTransportHealth::kVerifyAfterMs);
  }
  logP2p("warn", QStringLiteral("live direct connection torn down after ") + QString::number(silence / 1000) +
                     QStringLiteral("s without an answer"));
  forgetPrimarySession();
  armP2pBackoff();
  co_await closePrimarySession();
  co_return std::nullopt;
}

QCoro::Task<std::optional<NasConnectionState>> ConnectionManager::cloudflareRoute(bool directFailed) {
  QPointer<ConnectionManager> self = this;
  if (!profile_) co_return std::nullopt;
  const auto url = cloudflareUrl(*profile_);
  const bool published = url && publishedCloudflareUrl_ == url;
  if (published && cloudflareHealth_.answeredWithin(nowMs())) {
    co_return route(ConnTransport::cloudflare, *url, directFailed);
  }
  bool answered = false;
  if (url) answered = co_await probeUrl(*url);
  if (!self) co_return std::nullopt;
  const qint64 now = nowMs();
  if (!answered) {
    if (published && publishedCloudflareUrl_ == url) {
      const qint64 silence = cloudflareHealth_.silentFor(now);
      if (silence < LiveTransportHealth::kTearDownAfterMs) {
        co_return route(ConnTransport::cloudflare, *url, directFailed, silence >= LiveTransportHealth::kVerifyAfterMs);
      }
    }
    co_return std::nullopt;
  }
  cloudflareHealth_.answered(now);
  co_return route(ConnTransport::cloudflare, *url, directFailed);
}

QCoro::Task<std::optional<NasConnectionState>> ConnectionManager::rediscoveryRoute() {
  QPointer<ConnectionManager> self = this;
  if (deps_.hasNetwork && !deps_.hasNetwork()) co_return std::nullopt;
  const qint64 now = nowMs();
  if (rediscoveryBackoff_.nextAt && now < *rediscoveryBackoff_.nextAt) co_return std::nullopt;
  armStep(rediscoveryBackoff_.nextAt, rediscoveryBackoff_.step, kRediscoverySteps, now);
  if (!deps_.rediscover || !profile_) co_return std::nullopt;
  const Captured captured = capture();
  const ConnectionProfile profile = *profile_;
  Verify verify = [self](NasDevice device) -> QCoro::Task<bool> {
    const auto url = lanBaseUrl(device.ip, device.port);
    if (!self || !url) return noAnswer();
    return self->probeUrl(*url);
  };
  auto rediscover = deps_.rediscover;
  auto finding = rediscover(profile.deviceId, profile.lan.port, verify, profile.lan.ips);
  std::optional<NasDevice> found;
  auto log = deps_.log;
  try {
    found = co_await std::move(finding);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"), log);
    co_return std::nullopt;
  }
  if (!self || !found || found->id != profile.deviceId) co_return std::nullopt;
  const auto url = lanBaseUrl(found->ip, found->port);
  if (!url) co_return std::nullopt;
  const bool answered = co_await probeUrl(*url);
  if (!self || !answered || moved(captured) || !profile_) co_return std::nullopt;
  const ConnectionProfile updated =
      profile_->copyWithLanIps(withFirst(found->ip, profile_->lan.ips), found->port, found->name);
  setProfile(updated);
  rediscoveryBackoff_ = {};
  if (deps_.persist) co_await deps_.persist(updated);
  if (!self || moved(captured)) co_return std::nullopt;
  co_await rememberSafely(updated);
  if (!self || moved(captured)) co_return std::nullopt;
  co_return route(ConnTransport::lan, *url);
}

QCoro::Task<bool> ConnectionManager::refetchRemoteAccess() {
  QPointer<ConnectionManager> self = this;
  if (!profile_ || !profile_->remoteAccessIncomplete()) co_return true;
  const qint64 now = nowMs();
  if (refetchNotBefore_ && now < *refetchNotBefore_) co_return true;
  refetchNotBefore_ = now + kRefetchIntervalMs;
  const Captured captured = capture();
  auto account = account_;
  std::optional<ConnectionProfile> card;
  auto log = deps_.log;
  try {
    card = co_await account->cardNasProfile(profile_->deviceId);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"), log);
    card.reset();
  }
  if (!self || moved(captured)) co_return false;
  if (!card || !profile_) co_return true;
  const ConnectionProfile filled = profile_->fillRemoteAccessFrom(*card);
  if (filled.toJsonText() == profile_->toJsonText()) co_return true;
  setProfile(filled);
  if (deps_.persist) co_await deps_.persist(filled);
  co_return self && !moved(captured);
}

QCoro::Task<void> ConnectionManager::lanHintRefresh(Captured captured) {
  QPointer<ConnectionManager> self = this;
  const qint64 now = nowMs();
  if (lanHintBackoff_.nextAt && now < *lanHintBackoff_.nextAt) co_return;
  armStep(lanHintBackoff_.nextAt, lanHintBackoff_.step, kLanHintSteps, now);
  ClientLink link = ClientLink::other;
  if (deps_.clientLink) {
    auto clientLink = deps_.clientLink;
    link = co_await clientLink();
  }
  if (!self || moved(captured)) co_return;
  const bool onLan = link == ClientLink::wifi || link == ClientLink::ethernet;
  auto account = account_;
  ConnectionProfile fetched;
  auto log = deps_.log;
  try {
    fetched = co_await account->fetchConnectionProfile();
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"), log);
    co_return;
  }
  if (!self || moved(captured) || !profile_) co_return;
  const ConnectionProfile current = *profile_;
  if (fetched.deviceId == current.deviceId && current.remoteAccessDiffersFrom(fetched)) {
    const ConnectionProfile merged = current.withRemoteAccessFrom(fetched);
    if (current.remoteRoutesDifferFrom(merged)) {
      // A new route set switches the NAS over; this check is superseded by it.
      detachTask(applyProfile(merged), deps_.log);
      co_return;
    }
    setProfile(merged);
    if (deps_.persist) co_await deps_.persist(merged);
    if (!self || moved(captured)) co_return;
    co_await rememberSafely(merged);
    co_return;
  }
  if (!onLan) co_return;
  std::optional<QString> answering;
  for (const QString& hint : current.lanHintsFrom(fetched)) {
    const auto url = lanBaseUrl(hint, fetched.lan.port);
    if (!url) continue;
    const bool answered = co_await probeUrl(*url);
    if (!self) co_return;
    if (answered) {
      answering = hint;
      break;
    }
  }
  if (!answering || moved(captured) || !profile_) co_return;
  const ConnectionProfile updated =
      profile_->copyWithLanIps(withFirst(*answering, profile_->lan.ips), fetched.lan.port);
  lanHintBackoff_ = {};
  setProfile(updated);
  if (deps_.persist) co_await deps_.persist(updated);
  if (!self || moved(captured)) co_return;
  co_await rememberSafely(updated);
}

}  // namespace lk
