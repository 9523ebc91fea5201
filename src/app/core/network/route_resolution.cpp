// The route decision of one connection check, and the profile refreshes it makes.
#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/network/connection_manager.h"
#include "core/network/endpoint_race.h"
#include "core/network/nas_account_services.h"
#include "core/network/route_urls.h"
#include "core/p2p/p2p_client.h"

namespace lk {

namespace {

// A ready "no" for the probe lambdas below. They return this task instead of being coroutines
// themselves, because a coroutine lambda's captures live in the lambda object and could be gone
// when it resumes.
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

}  // namespace

ConnectionProfile withLocalRoute(ConnectionProfile profile, const std::optional<LocalNasRoute>& local) {
  if (!local || local->host.isEmpty() || profile.lan.ips.contains(local->host)) return profile;
  // Another port: the NAS serves its LAN addresses there, and they stand.
  if (!profile.lan.ips.isEmpty() && profile.lan.port != local->port) return profile;
  profile.lan.ips.prepend(local->host);
  profile.lan.port = local->port;
  return profile;
}

// Returns only whether the expected NAS answered. The failure and the recovery go into two maps
// keyed by URL, and each probe replaces or removes the entries of its URL, so they describe the
// latest answer and not an older one.
QCoro::Task<bool> ConnectionManager::probeUrl(QString url) {
  auto client = probeClient_;
  const QString deviceId = profile_ ? profile_->deviceId : QString();
  NasProbes* probes = deps_.probes;
  const NasIdentityProbeResult result = co_await scope_(probes->probeNasIdentityAndRecovery(url, deviceId, client));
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

// Works from cheap routes to costly ones: load the cached profile if needed, race the origin, LAN
// and custom-domain addresses, then the direct connection, then the fallback routes. State may
// change during each await, so the steps check it again afterwards.
QCoro::Task<NasConnectionState> ConnectionManager::resolve() {
  const auto offline = NasConnectionState::offline();
  auto p2p = deps_.p2p;

  if (!profile_ && !cacheLoaded_) {
    // Taken before the awaits: a different generation afterwards means the manager has moved on,
    // and the cached profile must not overwrite the newer state.
    const quint64 generation = generation_;
    auto log = deps_.log;  // the catch below may run after this manager is gone
    try {
      std::optional<ConnectionProfile> cached;
      if (deps_.loadCached) cached = co_await scope_(deps_.loadCached());
      if (generation != generation_) co_return offline;
      if (cached && deps_.tokens) {
        auto tokens = deps_.tokens;
        // The token store switches to the device before the profile is set, so the profile does
        // not appear with another device's token active. If this throws, cacheLoaded_ stays false.
        co_await scope_(tokens->setActive(cached->deviceId));
        if (generation != generation_) co_return offline;
      }
      cacheLoaded_ = true;
      setProfile(cached);
    } catch (...) {
      // The cache stays unread; the next check tries again.
      rethrowIfProgrammingError(QStringLiteral("network"), log);
    }
  }

  // With no NAS known, the sole route left is one to a NAS in recovery found on the local network.
  if (!profile_) {
    if (!deps_.findLocalRecovery) co_return offline;
    const auto found = co_await scope_(deps_.findLocalRecovery());
    if (!found) co_return offline;
    NasConnectionState state = route(ConnTransport::lan, found->baseUrl);
    state.recovery = found->recovery;
    co_return state;
  }

  // A working copy: the local address added below serves this check and is not written to
  // profile_.
  ConnectionProfile profile = *profile_;
  if (deps_.localNasRoute) {
    const quint64 generation = generation_;
    const std::optional<LocalNasRoute> local = co_await scope_(deps_.localNasRoute(profile.deviceId));
    if (generation != generation_) co_return offline;
    profile = withLocalRoute(std::move(profile), local);
  }
  const bool p2pEnabled = profile.p2p.enabled;
  // A dial next to the race needs the request flag, an enabled and available direct connection, no
  // backoff, no session and no transfer holding the route. The flag is cleared right after, used
  // or not, so it covers one check.
  const bool alongside = dialAlongside_ && !transferHoldsRoute() && p2pEnabled && p2p && dialDue() && !route_.session();
  dialAlongside_ = false;
  std::shared_ptr<Pending<bool>> liveCheck;
  // An open session is checked while the race runs, so a lost race finds that answer under way. A
  // recent answer counts as one and spares the request.
  if (route_.session() && p2pEnabled && p2p && dialDue()) {
    liveCheck = Pending<bool>::create();
    if (route_.sessionHealth()->answeredWithin(nowMs())) {
      liveCheck->set(true);
    } else {
      scope_.start(probeLive(route_.session()->base, liveCheck));
    }
  }
  std::shared_ptr<RoutePending> dialing;
  if (alongside) dialing = startDial();

  QList<ConnRung> rungs;
  // The race takes just these three kinds; the direct connection and the tunnel have their own
  // steps below. The order from eligibleRungs is kept.
  for (ConnRung rung : eligibleRungs(p2p != nullptr, false, profile, std::nullopt)) {
    if (rung == ConnRung::origin || rung == ConnRung::lan || rung == ConnRung::customDomain) rungs << rung;
  }
  // The race may start attempts after this manager is gone.
  EndpointProbe probeFn = [this, life = scope_.life()](QString url) -> QCoro::Task<bool> {
    if (!life) return noAnswer();
    return probeUrl(std::move(url));
  };
  const RaceOutcome won = co_await scope_(raceEndpoints(probeFn, profile, rungs, std::nullopt, timers_));
  if (won) {
    if (dialing) {
      // The cheap route won: a session the dial opens later is not kept.
      dialing->onDone([this, life = scope_.life(), dialing] {
        if (life && dialing->value() && *dialing->value()) forgetAndClosePrimarySession();
      });
    }
    co_return route(won->transport, won->baseUrl);
  }

  // The race was lost but a dial is already running, so its result decides. An empty result goes
  // straight to the fallback routes, marked as a failed direct attempt, without the refetch below.
  if (dialing) {
    const auto dialed = co_await scope_(*dialing);
    if (dialed) co_return *dialed;
    const auto fallback = co_await scope_(fallbackRoute(true));
    co_return fallback;
  }

  // May fill in remote access that the profile lacked, so the steps below read profile_ again
  // instead of the copy. False means the state moved during the fetch, and this check's result no
  // longer applies.
  const bool refetched = co_await scope_(refetchRemoteAccess());
  if (!refetched) co_return offline;
  if (!profile_) co_return offline;
  const bool enabled = profile_->p2p.enabled;
  // Logs one reason, the first that holds. The conditions for dialing are tested separately below.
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
    if (!route_.session()) {
      if (transferHoldsRoute()) {
        logSkipReason(QStringLiteral("a file transfer is using the current connection"));
      } else {
        const auto dialed = co_await scope_(*startDial());
        if (dialed) co_return *dialed;
      }
    } else {
      // liveCheck is empty if direct access was disabled or not yet due when the check began. That
      // counts as no answer, and the length of the silence then decides.
      const auto live = co_await scope_(liveP2pRoute(liveCheck));
      if (live) co_return *live;
    }
  }
  // A set retry time marks the fallback route as one used after a failed direct attempt.
  const auto fallback = co_await scope_(fallbackRoute(route_.p2pNotBefore().has_value()));
  co_return fallback;
}

QCoro::Task<NasConnectionState> ConnectionManager::fallbackRoute(bool directFailed) {
  // After the direct routes: the tunnel, then rediscovery, else offline.
  const auto cloudflare = co_await scope_(cloudflareRoute(directFailed));
  if (cloudflare) co_return *cloudflare;
  const auto found = co_await scope_(rediscoveryRoute());
  if (found) co_return *found;
  co_return NasConnectionState::offline();
}

QCoro::Task<void> ConnectionManager::probeLive(QString base, std::shared_ptr<Pending<bool>> result) {
  // The check waits for the answer: it is given even when the manager went meanwhile.
  try {
    const bool answered = co_await scope_(probeUrl(base));
    // The session may have been replaced during the probe; the answer is credited only if the
    // session still has the probed base.
    if (answered && primarySessionBase() == base) routeAnswered(base, true);
    result->set(answered);
  } catch (...) {
    // The waiting check gets the failure through the result, and the rethrow passes it to the
    // scope as well. Without the first, the check would wait with no end.
    result->fail(std::current_exception());
    throw;
  }
}

// Decides whether an open session stays the route. An answer keeps it. Without one it depends on
// the silence: below kVerifyAfterMs the route stands unchanged, from there up to kTearDownAfterMs
// it stands marked as verifying, and from then on the session is closed. An empty result sends
// resolve() on to the fallback routes in the same check.
QCoro::Task<std::optional<NasConnectionState>> ConnectionManager::liveP2pRoute(
    std::shared_ptr<Pending<bool>> liveCheck) {
  bool live = false;
  if (liveCheck) live = co_await scope_(*liveCheck);
  // The session can be closed during the wait above.
  if (!route_.session()) co_return std::nullopt;
  const QString base = route_.session()->base;
  const qint64 now = nowMs();
  if (live) {
    route_.tickP2p();
    co_return route(ConnTransport::p2pDirect, base);
  }
  const qint64 silence = route_.sessionHealth()->silentFor(now);
  if (silence < LiveTransportHealth::kTearDownAfterMs) {
    // One warning covers a run of missed checks instead of one per check.
    if (!p2pMissedLogged_) {
      logP2p("warn", QStringLiteral("live direct connection missed a health check"));
      p2pMissedLogged_ = true;
    }
    co_return route(ConnTransport::p2pDirect, base, false, silence >= LiveTransportHealth::kVerifyAfterMs);
  }
  // Whole seconds, rounded down: 95999 ms is logged as 95s.
  logP2p("warn", QStringLiteral("live direct connection torn down after ") + QString::number(silence / 1000) +
                     QStringLiteral("s without an answer"));
  p2pMissedLogged_ = false;
  co_await scope_(route_.tearDown());
  co_return std::nullopt;
}

QCoro::Task<std::optional<NasConnectionState>> ConnectionManager::cloudflareRoute(bool directFailed) {
  if (!profile_) co_return std::nullopt;
  const auto url = cloudflareUrl(*profile_);
  const bool published = url && publishedCloudflareUrl_ == url;
  // The tunnel already in use answered recently, so no request is sent.
  if (published && cloudflareHealth_.answeredWithin(nowMs())) {
    co_return route(ConnTransport::cloudflare, *url, directFailed);
  }
  bool answered = false;
  if (url) answered = co_await scope_(probeUrl(*url));
  const qint64 now = nowMs();
  if (!answered) {
    // Compared again because the published URL can change during the probe. Just the tunnel in use
    // gets this grace period; one that is not yet published is dropped at its first missed probe.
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
  // Asked before the backoff is armed, so a check without a network does not use up the next
  // search.
  if (deps_.hasNetwork && !deps_.hasNetwork()) co_return std::nullopt;
  const qint64 now = nowMs();
  if (!rediscoveryBackoff_.due(now)) co_return std::nullopt;
  // Armed before the search, so one that fails or finds nothing also delays the next; a success
  // resets it below.
  rediscoveryBackoff_.arm(now);
  if (!deps_.rediscover || !profile_) co_return std::nullopt;
  const Captured captured = capture();
  const ConnectionProfile profile = *profile_;
  // The search calls this for a candidate device. One whose address gives no valid URL counts as
  // not answering.
  Verify verify = [this, life = scope_.life()](NasDevice device) -> QCoro::Task<bool> {
    const auto url = lanBaseUrl(device.ip, device.port);
    if (!life || !url) return noAnswer();
    return probeUrl(*url);
  };
  auto rediscover = deps_.rediscover;
  auto finding = rediscover(profile.deviceId, profile.lan.port, verify, profile.lan.ips);
  std::optional<NasDevice> found;
  auto log = deps_.log;
  try {
    found = co_await scope_(std::move(finding));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"), log);
    co_return std::nullopt;
  }
  // The result must carry the wanted id and then answer a probe at its address before the profile
  // is changed.
  if (!found || found->id != profile.deviceId) co_return std::nullopt;
  const auto url = lanBaseUrl(found->ip, found->port);
  if (!url) co_return std::nullopt;
  const bool answered = co_await scope_(probeUrl(*url));
  if (!answered || moved(captured) || !profile_) co_return std::nullopt;
  // The found address goes to the front of the current profile, read afresh after the awaits. It
  // is then persisted and remembered, with a check after each await so that a route is not
  // returned once the state has moved.
  const ConnectionProfile updated = profile_->withFirstLanIp(found->ip, found->port, found->name);
  setProfile(updated);
  rediscoveryBackoff_.reset();
  if (deps_.persist) co_await scope_(deps_.persist(updated));
  if (moved(captured)) co_return std::nullopt;
  co_await scope_(rememberSafely(updated));
  if (moved(captured)) co_return std::nullopt;
  co_return route(ConnTransport::lan, *url);
}

// Fills missing remote access from the account card. True means the check may go on, even if
// nothing was fetched; false means the state moved and the caller must stop.
QCoro::Task<bool> ConnectionManager::refetchRemoteAccess() {
  if (!profile_ || !profile_->remoteAccessIncomplete()) co_return true;
  const qint64 now = nowMs();
  if (refetchNotBefore_ && now < *refetchNotBefore_) co_return true;
  // Set before the request, so a failed fetch also waits out the interval.
  refetchNotBefore_ = now + kRefetchIntervalMs;
  const Captured captured = capture();
  auto account = account_;
  std::optional<ConnectionProfile> card;
  auto log = deps_.log;
  try {
    card = co_await scope_(account->cardNasProfile(profile_->deviceId));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"), log);
    card.reset();
  }
  if (moved(captured)) co_return false;
  if (!card || !profile_) co_return true;
  const ConnectionProfile filled = profile_->fillRemoteAccessFrom(*card);
  // Compares the serialized profiles, so a card that adds nothing causes no profile change and no
  // write.
  if (filled.toJsonText() == profile_->toJsonText()) co_return true;
  setProfile(filled);
  if (deps_.persist) co_await scope_(deps_.persist(filled));
  co_return !moved(captured);
}

// Supplies the steps, while route_ decides when each runs. The captured state goes into the steps
// that read or change the profile, so a refresh that outlives its check finds out.
QCoro::Task<void> ConnectionManager::lanHintRefresh(Captured captured) {
  NasRouteState::LanHintSteps steps;
  steps.known = [this, captured]() -> std::optional<ConnectionProfile> {
    if (moved(captured)) return std::nullopt;
    return profile_;
  };
  auto account = account_;
  steps.fetch = [account] { return account->fetchConnectionProfile(); };
  steps.link = deps_.clientLink;
  // The NAS's own profile also brings its remote access, wherever this device is.
  steps.fetchOffLan = true;
  steps.onFetched = [this, captured](ConnectionProfile known, ConnectionProfile fetched) {
    return mergeRemoteAccess(captured, std::move(known), std::move(fetched));
  };
  steps.probe = [this](QString url) { return probeUrl(std::move(url)); };
  steps.learned = [this, captured](ConnectionProfile updated) { return learnLanAddress(captured, std::move(updated)); };
  auto refreshing = route_.refreshLanHints(std::move(steps));
  co_await scope_(std::move(refreshing));
}

// True means the fetched profile changed nothing here, or belongs to another device. Where a merge
// took place the answer is false, even if it succeeded, because the caller's known profile is then
// out of date.
QCoro::Task<bool> ConnectionManager::mergeRemoteAccess(Captured captured, ConnectionProfile known,
                                                       ConnectionProfile fetched) {
  if (fetched.deviceId != known.deviceId || !known.remoteAccessDiffersFrom(fetched)) co_return true;
  const ConnectionProfile merged = known.withRemoteAccessFrom(fetched);
  if (known.remoteRoutesDifferFrom(merged)) {
    // A new route set switches the NAS over; this check is superseded by it.
    scope_.start(applyProfile(merged));
    co_return false;
  }
  setProfile(merged);
  if (deps_.persist) co_await scope_(deps_.persist(merged));
  if (moved(captured)) co_return false;
  co_await scope_(rememberSafely(merged));
  co_return false;
}

QCoro::Task<void> ConnectionManager::learnLanAddress(Captured captured, ConnectionProfile updated) {
  setProfile(updated);
  if (deps_.persist) co_await scope_(deps_.persist(updated));
  // The state can move during the write; the profile is then no longer remembered as the current
  // one.
  if (moved(captured)) co_return;
  co_await scope_(rememberSafely(updated));
}

}  // namespace lk
