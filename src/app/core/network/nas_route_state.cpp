/*
 * Holds the timing and session state of one NAS route and runs the two longer jobs on it. A dial
 * goes from credentials through connectOwned to a probe, and only an answered probe makes the
 * session the one in use. The LAN-hint refresh fetches a profile, probes its hints in order and
 * hands the first that answers to the owner. Things may change during a wait, so both jobs ask the
 * owner's steps again afterwards before they act on the result.
 */
#include "core/network/nas_route_state.h"

#include <QJsonObject>

#include "core/api/api_exception.h"
#include "core/api/token_store.h"
#include "core/http/http_client.h"
#include "core/network/route_urls.h"

namespace lk {

// With steps of 10, 30, 120 and 600 s, arming at 0 s gives 10 s, at 10 s gives 40 s, at 40 s gives
// 160 s and at 160 s gives 760 s; from there the index stays on the last step. Without steps
// nothing is armed, so due stays true.
void StepSchedule::arm(qint64 nowMs) {
  if (stepsMs_.empty()) return;
  nextAt_ = nowMs + stepsMs_[static_cast<std::size_t>(step_)];
  if (step_ + 1 < static_cast<int>(stepsMs_.size())) ++step_;
}

QCoro::Task<ConnectionProfile> fetchNasConnectionProfile(std::shared_ptr<HttpClient> client) {
  HttpResponse response;
  try {
    response = co_await client->fetch(HttpRequest::get(QString::fromLatin1("/api/v1/device/connection-profile")));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
  if (!response.json.isObject()) throw JsonFormatError(QString::fromLatin1("the connection profile is not an object"));
  co_return ConnectionProfile::fromJson(response.json.toObject());
}

// `timers` is dereferenced here, so it must not be null. scope_ is declared last: it is built once
// the log members are filled, and destroyed before the other members.
NasRouteState::NasRouteState(Options options)
    : timers_(*options.timers),
      p2p_(std::move(options.p2p)),
      p2pKey_(std::move(options.p2pKey)),
      logComponent_(std::move(options.logComponent)),
      log_(std::move(options.log)),
      stability_(std::move(options.rank)),
      lanHints_(std::vector<qint64>(kLanHintStepsMs.begin(), kLanHintStepsMs.end())),
      scope_(programmingErrorReporter(logComponent_, log_)) {}

// The policy gives a length of wait; it is kept as a point on the monotonic clock, which p2pDue
// compares with.
void NasRouteState::armP2p() { p2pNotBefore_ = nowMs() + backoff_.arm(); }

void NasRouteState::resetP2p() {
  backoff_.reset();
  p2pNotBefore_.reset();
}

std::optional<QString> NasRouteState::sessionBase() const {
  if (!session_) return std::nullopt;
  return session_->base;
}

// Replaces any earlier session together with its health, so the silence of the old one does not
// count against the new one.
void NasRouteState::useSession(QString base) {
  session_ = Session{std::move(base), LiveTransportHealth{}};
  session_->health.answered(nowMs());
}

bool NasRouteState::forgetSession() {
  const bool had = session_.has_value();
  session_.reset();
  return had;
}

void NasRouteState::closeSession() {
  if (p2p_) scope_.start(p2p_->closeFor(p2pKey_));
}

// The session is forgotten before the wait, so nobody is given its base while it closes. An empty
// `superseded` counts as not superseded.
QCoro::Task<void> NasRouteState::tearDown(std::function<bool()> superseded) {
  forgetSession();
  auto p2p = p2p_;
  if (p2p) co_await scope_(p2p->closeFor(p2pKey_));
  if (!superseded || !superseded()) armP2p();
}

void NasRouteState::resetCooldowns() {
  stability_.reset();
  resetP2p();
  lanHints_.reset();
}

// Drops only the record of the session; the P2P client's own session is not closed here.
void NasRouteState::reset() {
  resetCooldowns();
  session_.reset();
  signInRetryAt_.reset();
}

QCoro::Task<std::optional<P2PSession>> NasRouteState::connectOwned(P2PDetails details, QString access,
                                                                   std::optional<QString> idToken,
                                                                   std::optional<QString> refresh) {
  // Only locals once the connect returns: the session must be seen even when this
  // state went meanwhile.
  auto p2p = p2p_;
  const QString key = p2pKey_;
  // Taken before the wait, so that afterwards it can tell whether the state still exists without
  // reading a member.
  const TaskScope::Life life = scope_.life();
  std::optional<P2PSession> session =
      co_await p2p->connectFor(key, std::move(details), std::move(access), std::move(idToken), std::move(refresh));
  if (!life) {
    // Nobody is left to use it.
    if (session) co_await p2p->closeFor(key);
    throw OwnerGone{};
  }
  co_return session;
}

// Only a missing session (unless `failed` says otherwise) and an unanswered probe arm the
// back-off. A superseded dial or one without sign-in leaves it as it was, so it does not delay the
// next dial.
QCoro::Task<std::optional<QString>> NasRouteState::dialP2p(DialSteps steps) {
  auto p2p = p2p_;
  if (!p2p || !steps.probe) co_return std::nullopt;
  // Refers to `steps` in the coroutine's own frame, which lasts across the waits.
  const auto superseded = [&steps] { return steps.superseded && steps.superseded(); };
  // A dialed session that is not used is closed unless its owner keeps it.
  const auto mayClose = [&steps] { return !steps.mayClose || steps.mayClose(); };
  auto tokens = steps.tokens;

  std::optional<QString> access;
  if (tokens) access = co_await scope_(tokens->access(steps.deviceId));
  if (superseded()) co_return std::nullopt;
  std::optional<QString> idToken;
  if (!access || access->isEmpty()) {
    if (steps.freshIdToken) idToken = co_await scope_(steps.freshIdToken());
    if (superseded()) co_return std::nullopt;
    if (!idToken || idToken->isEmpty()) {
      if (steps.noSignIn) steps.noSignIn();
      co_return std::nullopt;
    }
    // The empty text marks a sign-in by ID token, and also keeps the refresh check below from
    // reading a token that is not there.
    access = QString();
  }
  if (steps.signedIn) steps.signedIn();
  std::optional<QString> refresh;
  if (!access->isEmpty() && tokens && jwtNeedsRefresh(*access, timers_.now())) {
    refresh = co_await scope_(tokens->refresh(steps.deviceId));
    if (superseded()) co_return std::nullopt;
  }

  if (steps.connecting) steps.connecting();
  auto connecting = connectOwned(steps.details, *access, idToken, refresh);
  const std::optional<P2PSession> session = co_await scope_(std::move(connecting));
  if (steps.connected) steps.connected();
  if (superseded()) {
    if (session && mayClose()) co_await scope_(p2p->closeFor(p2pKey_));
    co_return std::nullopt;
  }
  if (!session) {
    const bool backOff = !steps.failed || steps.failed();
    if (backOff) armP2p();
    co_return std::nullopt;
  }

  const QString base = session->loopbackBase();
  const bool answered = co_await scope_(steps.probe(base));
  if (superseded()) {
    if (mayClose()) co_await scope_(p2p->closeFor(p2pKey_));
    co_return std::nullopt;
  }
  if (!answered) {
    if (steps.unanswered) steps.unanswered(base);
    if (mayClose()) co_await scope_(p2p->closeFor(p2pKey_));
    // Armed after the close, so the wait counts from its end.
    armP2p();
    co_return std::nullopt;
  }
  useSession(base);
  p2pNotBefore_.reset();
  // The policy is told the time and not reset: the failure history goes only once tickP2p finds
  // that the session has lasted long enough.
  backoff_.connected(nowMs());
  if (steps.answered) steps.answered(base);
  co_return base;
}

QCoro::Task<void> NasRouteState::refreshLanHints(LanHintSteps steps) {
  const qint64 now = nowMs();
  if (!lanHints_.due(now)) co_return;
  // Armed before the first wait, so a second call during this refresh finds nothing due.
  lanHints_.arm(now);

  ClientLink link = ClientLink::other;
  if (steps.link) link = co_await scope_(steps.link());
  const bool onLan = link == ClientLink::wifi || link == ClientLink::ethernet;
  if (!onLan && !steps.fetchOffLan) co_return;
  if (!steps.known()) co_return;
  ConnectionProfile fetched;
  try {
    fetched = co_await scope_(steps.fetch());
  } catch (...) {
    rethrowIfProgrammingError(logComponent_, log_);
    co_return;
  }
  // Read again because the owner's profile may have changed or gone during the fetch.
  std::optional<ConnectionProfile> known = steps.known();
  if (!known) co_return;
  if (steps.onFetched) {
    const bool goOn = co_await scope_(steps.onFetched(*known, fetched));
    if (!goOn) co_return;
  }
  if (!onLan) co_return;

  std::optional<QString> winner;
  for (const QString& hint : known->lanHintsFrom(fetched)) {
    const std::optional<QString> url = lanBaseUrl(hint, fetched.lan.port);
    if (!url) continue;
    const bool answered = co_await scope_(steps.probe(*url));
    if (answered) {
      winner = hint;
      break;
    }
  }
  if (!winner) co_return;
  // Read once more after the probes, so the address is added to the profile as it is now.
  known = steps.known();
  if (!known) co_return;
  // Makes the next refresh due at once; its arming then starts from the first step.
  lanHints_.reset();
  co_await scope_(steps.learned(known->withFirstLanIp(*winner, fetched.lan.port)));
}

}  // namespace lk
