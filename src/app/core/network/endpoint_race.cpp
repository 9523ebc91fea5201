/*
 * Finds a URL at which the NAS answers, by a staggered race or by trying one route after another.
 * Small helpers turn a profile into candidate URLs and rungs. raceEndpoints groups the rungs into
 * tiers and starts each attempt as a detached coroutine on a shared RaceState, which lives on
 * while attempts are still running. The last running attempt to fail starts the next tier or ends
 * the race. A probe's ordinary failure counts as no answer, while a programming error is carried
 * to the awaiting caller. The shared state has no locks, so attempts and timers must run on one
 * thread.
 */
#include "core/network/endpoint_race.h"

#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "core/bugreport/programming_error.h"
#include "core/network/route_urls.h"
#include "core/utils/pending.h"

namespace lk {
namespace {

// A failing probe is a route that did not answer; a programming error goes on up.
QCoro::Task<bool> safeProbe(const EndpointProbe& probe, QString url) {
  bool ok = false;
  try {
    ok = co_await probe(std::move(url));
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    ok = false;
  }
  co_return ok;
}

// Without a URL the route is not open and no probe is made. The probe is held by reference, so the
// caller must keep it alive while it waits.
QCoro::Task<std::optional<ResolvedEndpoint>> probeAs(const EndpointProbe& probe, std::optional<QString> url,
                                                     ConnTransport transport) {
  if (!url) co_return std::nullopt;
  const bool ok = co_await safeProbe(probe, *url);
  if (!ok) co_return std::nullopt;
  co_return ResolvedEndpoint{*url, transport};
}

struct FirstUrlState {
  // Probes that have not answered yet; the search ends without a result when it reaches zero.
  int remaining = 0;
  std::optional<QString> result;
  std::exception_ptr error;  // a programming error ends the search with it
  std::shared_ptr<Pending<>> done = Pending<>::create();
};

// Takes the state, probe and URL by value, because a slower probe is still running after
// firstSuccessfulUrl has returned.
QCoro::Task<void> probeForFirst(std::shared_ptr<FirstUrlState> state, EndpointProbe probe, QString url) {
  bool ok = false;
  try {
    ok = co_await safeProbe(probe, url);
  } catch (...) {
    // Only an error that comes before the search is decided is passed on.
    if (!state->done->done()) {
      state->error = std::current_exception();
      state->done->set();
    }
    co_return;
  }
  // A second yes must not replace the URL that has already won.
  if (state->done->done()) co_return;
  if (ok) {
    state->result = url;
    state->done->set();
  } else if (--state->remaining == 0) {
    state->done->set();
  }
}

struct RaceState {
  RaceState(EndpointProbe p, ConnectionProfile prof, std::optional<QString> origin, TimerSource& t)
      : probe(std::move(p)), profile(std::move(prof)), servingOrigin(std::move(origin)), timers(t) {}

  EndpointProbe probe;
  ConnectionProfile profile;
  std::optional<QString> servingOrigin;
  // Must outlive the race, since finishRace cancels through it.
  TimerSource& timers;
  std::vector<QList<ConnRung>> tiers;
  std::vector<TimerSource::TimerId> timerIds;
  size_t nextTier = 0;
  // Attempts counted as started that have not reported back; at zero the next tier need not wait
  // for its timer.
  int running = 0;
  bool open = true;
  RaceOutcome outcome;
  std::exception_ptr error;  // a programming error ends the race with it
  std::shared_ptr<Pending<>> done = Pending<>::create();
};

QCoro::Task<std::optional<ResolvedEndpoint>> probeLan(const ConnectionProfile& profile, const EndpointProbe& probe) {
  const std::optional<QString> url = co_await firstSuccessfulUrl(lanUrls(profile), probe);
  if (!url) co_return std::nullopt;
  co_return ResolvedEndpoint{*url, ConnTransport::lan};
}

// Kept free of co_await inside switch and conditions, which GCC 12 miscompiles.
QCoro::Task<std::optional<ResolvedEndpoint>> attemptRung(const RaceState& st, ConnRung rung) {
  if (rung == ConnRung::lan) {
    std::optional<ResolvedEndpoint> lan = co_await probeLan(st.profile, st.probe);
    co_return lan;
  }
  // A rung that gets no URL here, p2pDirect among them, comes back empty and counts as failed.
  std::optional<QString> url;
  ConnTransport transport = ConnTransport::offline;
  if (rung == ConnRung::origin) {
    url = st.servingOrigin;
    transport = ConnTransport::origin;
  } else if (rung == ConnRung::customDomain) {
    url = customDomainUrl(st.profile);
    transport = ConnTransport::customDomain;
  } else if (rung == ConnRung::cloudflare) {
    url = cloudflareUrl(st.profile);
    transport = ConnTransport::cloudflare;
  }
  // p2pDirect: no attempt, a peer-to-peer route is opened by the caller.
  std::optional<ResolvedEndpoint> result = co_await probeAs(st.probe, url, transport);
  co_return result;
}

// Ends the race once: closing it first makes late attempts and tiers do nothing, and cancelling
// the timers lets go of the state their callbacks hold.
void finishRace(RaceState& st, RaceOutcome outcome) {
  st.open = false;
  for (const auto id : st.timerIds) st.timers.cancel(id);
  st.timerIds.clear();
  st.outcome = std::move(outcome);
  st.done->set();
}

// Declared ahead because runAttempt and startNextTier call each other.
void startNextTier(const std::shared_ptr<RaceState>& st);

// Runs detached, so it holds its own share of the state. safeProbe has already turned ordinary
// probe failures into no; what is caught here is mostly a programming error.
QCoro::Task<void> runAttempt(std::shared_ptr<RaceState> st, ConnRung rung) {
  std::optional<ResolvedEndpoint> result;
  try {
    result = co_await attemptRung(*st, rung);
  } catch (...) {
    if (logIfProgrammingError(std::current_exception(), QStringLiteral("network"))) {
      // If the race is already decided, the error is logged but does not change the outcome.
      if (st->open) {
        st->error = std::current_exception();
        finishRace(*st, std::nullopt);
      }
      co_return;
    }
    result.reset();
  }
  // An attempt that outlasts the race stops before it can touch the count or the outcome.
  if (!st->open) co_return;
  --st->running;
  if (result) {
    finishRace(*st, std::move(result));
  } else if (st->running == 0) {
    if (st->nextTier < st->tiers.size()) {
      startNextTier(st);
    } else {
      finishRace(*st, std::nullopt);
    }
  }
}

// Called both by the timers and by the last failing attempt. Each call takes the tier at nextTier
// and moves on, so no tier starts twice, and a call with none left does nothing.
void startNextTier(const std::shared_ptr<RaceState>& st) {
  if (!st->open || st->nextTier >= st->tiers.size()) return;
  const QList<ConnRung> tier = st->tiers[st->nextTier++];
  // The whole tier is counted before any attempt starts, because a coroutine may fail before it
  // first suspends. With origin and LAN the count is 2, so an instant failure of origin leaves 1
  // and does not open the next tier.
  st->running += static_cast<int>(tier.size());
  for (const ConnRung rung : tier) {
    if (!st->open) break;
    runAttempt(st, rung);
  }
}

}  // namespace

QStringList lanUrls(const ConnectionProfile& profile) {
  QStringList out;
  for (const QString& ip : profile.lan.ips) {
    // Addresses without a usable URL are skipped, so the result can be shorter than the address
    // list, or empty.
    if (const auto url = lanBaseUrl(ip, profile.lan.port)) out.append(*url);
  }
  return out;
}

std::optional<QString> customDomainUrl(const ConnectionProfile& profile) {
  const auto& block = profile.customDomain;
  if (!block.enabled || !block.healthy || block.domain.isEmpty()) return std::nullopt;
  return customDomainBaseUrl(block.domain);
}

std::optional<QString> cloudflareUrl(const ConnectionProfile& profile) {
  const auto& block = profile.cloudflare;
  // The healthy flag is not consulted here, unlike for the custom domain. The prefix test is
  // case-sensitive.
  if (!block.enabled || !block.url.startsWith(QLatin1String("https://"))) return std::nullopt;
  return tunnelBaseUrl(block.url);
}

qint64 raceDelayMs(ConnRung rung) {
  switch (rung) {
    case ConnRung::origin:
    case ConnRung::lan:
      return 0;
    case ConnRung::customDomain:
    case ConnRung::p2pDirect:
      return 300;
    case ConnRung::cloudflare:
      return 600;
  }
  return 0;
}

QList<ConnRung> eligibleRungs(bool hasP2pClient, bool web, const ConnectionProfile& profile,
                              const std::optional<QString>& servingOrigin) {
  QList<ConnRung> out;
  if (servingOrigin) out.append(ConnRung::origin);
  // A stored address is enough to make the LAN eligible, even if lanUrls later drops it; the
  // attempt then simply finds nothing.
  if (!web && !profile.lan.ips.isEmpty()) out.append(ConnRung::lan);
  if (customDomainUrl(profile)) out.append(ConnRung::customDomain);
  if (!web && profile.p2p.enabled && hasP2pClient) out.append(ConnRung::p2pDirect);
  if (cloudflareUrl(profile)) out.append(ConnRung::cloudflare);
  return out;
}

QCoro::Task<std::optional<QString>> firstSuccessfulUrl(QStringList urls, EndpointProbe probe) {
  // Without this, no probe would ever set done and the wait below would not end.
  if (urls.isEmpty()) co_return std::nullopt;
  auto state = std::make_shared<FirstUrlState>();
  // Set to the full count before the first probe starts, so one that fails at once cannot bring it
  // to zero while others are still to be started.
  state->remaining = static_cast<int>(urls.size());
  for (const QString& url : urls) {
    // A probe that succeeds without suspending makes the remaining ones needless.
    if (state->done->done()) break;
    probeForFirst(state, probe, url);
  }
  co_await *state->done;
  if (state->error) std::rethrow_exception(state->error);
  co_return state->result;
}

QCoro::Task<RaceOutcome> raceEndpoints(EndpointProbe probe, ConnectionProfile profile, QList<ConnRung> rungs,
                                       std::optional<QString> servingOrigin, TimerSource& timers) {
  // With no rungs there is no tier to start, and nothing would finish the race.
  if (rungs.isEmpty()) co_return std::nullopt;
  auto st = std::make_shared<RaceState>(std::move(probe), std::move(profile), std::move(servingOrigin), timers);
  // The map keeps the tiers in order of delay: origin and LAN share 0, custom domain and p2pDirect
  // share 300, the tunnel has 600.
  std::map<qint64, QList<ConnRung>> byDelay;
  for (const ConnRung rung : rungs) byDelay[raceDelayMs(rung)].append(rung);
  std::vector<qint64> delays;
  for (auto& [delay, tier] : byDelay) {
    delays.push_back(delay);
    st->tiers.push_back(std::move(tier));
  }
  // Delays count from the earliest tier present. With only a custom domain and a tunnel, the
  // domain starts at once and the tunnel's timer is set to 600 - 300 = 300 ms.
  for (size_t i = 1; i < delays.size(); ++i) {
    // The timers hold the state only until the race ends and cancels them.
    st->timerIds.push_back(timers.schedule(delays[i] - delays[0], [st] { startNextTier(st); }));
  }
  // Comes after the timers are scheduled: if the first tier wins at once, finishRace must already
  // know their ids to cancel them.
  startNextTier(st);
  co_await *st->done;
  if (st->error) std::rethrow_exception(st->error);
  co_return st->outcome;
}

// Strictly in sequence, so a later route is tried only once the earlier ones have failed, and a
// slow probe holds up the rest.
QCoro::Task<std::optional<ResolvedEndpoint>> resolveDirectEndpoint(ConnectionProfile profile, EndpointProbe probe,
                                                                   bool web, std::optional<QString> servingOrigin) {
  std::optional<ResolvedEndpoint> found = co_await probeAs(probe, servingOrigin, ConnTransport::origin);
  if (found) co_return found;
  if (!web) {
    found = co_await probeLan(profile, probe);
    if (found) co_return found;
  }
  found = co_await probeAs(probe, customDomainUrl(profile), ConnTransport::customDomain);
  co_return found;
}

QCoro::Task<std::optional<ResolvedEndpoint>> resolveCloudflareEndpoint(ConnectionProfile profile, EndpointProbe probe) {
  std::optional<ResolvedEndpoint> found = co_await probeAs(probe, cloudflareUrl(profile), ConnTransport::cloudflare);
  co_return found;
}

QCoro::Task<std::optional<ResolvedEndpoint>> resolveEndpoint(ConnectionProfile profile, EndpointProbe probe, bool web,
                                                             std::optional<P2pDial> p2pDial,
                                                             std::optional<QString> servingOrigin) {
  std::optional<ResolvedEndpoint> found = co_await resolveDirectEndpoint(profile, probe, web, servingOrigin);
  if (found) co_return found;
  found = co_await resolveCloudflareEndpoint(profile, probe);
  if (found) co_return found;
  // Covers both no dial and an empty function, which would throw when called.
  if (!p2pDial || !*p2pDial) co_return std::nullopt;
  // The dial does not pass through safeProbe, so whatever it throws reaches the caller.
  found = co_await (*p2pDial)();
  co_return found;
}

namespace {
QCoro::Task<std::optional<ResolvedEndpoint>> resolveWithIdentity(IdentityProbe identityProbe, ConnectionProfile profile,
                                                                 std::optional<P2pDial> dial) {
  // Copied before the profile is moved away below; the probe then asks each URL about this one
  // device.
  const QString deviceId = profile.deviceId;
  EndpointProbe probe = [identityProbe, deviceId](QString url) { return identityProbe(std::move(url), deviceId); };
  std::optional<ResolvedEndpoint> found =
      co_await resolveEndpoint(std::move(profile), std::move(probe), false, std::move(dial), std::nullopt);
  co_return found;
}
}  // namespace

EndpointResolveFn makeEndpointResolveFn(IdentityProbe identityProbe) {
  // Not a coroutine itself: it copies the identity probe into resolveWithIdentity, so the running
  // task does not depend on this function object staying alive.
  return [identityProbe](ConnectionProfile profile, std::optional<P2pDial> dial) {
    return resolveWithIdentity(identityProbe, std::move(profile), std::move(dial));
  };
}

}  // namespace lk
