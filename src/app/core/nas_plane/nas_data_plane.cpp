/*
 * Keeps one client session per NAS that is not the active one, over the best route found. A
 * request joins the NAS's running creation or starts one, which finds a route, signs in if no
 * token is stored, builds the client and records it. Each record also holds the route state for
 * peer-to-peer dialling, LAN hints and sign-in holds. Since work is suspended at many points, it
 * captures a network epoch and a purge generation at its start and compares them after waits. A
 * purge ends the work; a network change makes it start again.
 */
#include "core/nas_plane/nas_data_plane.h"

#include <QUrl>

#include <exception>

#include "core/api/api_exception.h"
#include "core/api/nas_dio.h"
#include "core/api/nas_purge_generations.h"
#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/http/owned_http_clients.h"
#include "core/nas_plane/data_plane_account.h"
#include "core/network/network_identity.h"
#include "core/p2p/p2p_client.h"

namespace lk {

namespace {

// Used for log entries as well as for programming errors, so both appear under the same component.
const QString kLogComponent = QStringLiteral("api");

// The two transports on which a session tries to learn LAN addresses from the NAS; the others skip
// the hint refresh.
bool isP2pOrTunnel(ConnTransport transport) {
  return transport == ConnTransport::p2pDirect || transport == ConnTransport::cloudflare;
}

// A true ok with a null client is a valid answer: a route was found, but there is no signed-in
// session on it. Callers must check the client separately.
NasPlaneResult answer(bool ok, std::shared_ptr<HttpClient> client, std::optional<ConnTransport> transport) {
  NasPlaneResult result;
  result.ok = ok;
  result.client = std::move(client);
  result.transport = transport;
  return result;
}

QCoro::Task<bool> no() { co_return false; }
QCoro::Task<std::optional<ResolvedEndpoint>> nowhere() { co_return std::nullopt; }
QCoro::Task<RecognizeStatus> unknownUser() { co_return RecognizeStatus::notFound; }

}  // namespace

// Leaves the creation and dial marks alone, so work in progress can still finish and release those
// waiting on it.
void NasDataPlane::Record::forget() {
  session.reset();
  route.reset();
}

// The initialisers read deps_, not the parameter, which has already been moved from. The timers
// pointer is dereferenced here and must be set; the account and the callables filled in below may
// be missing.
NasDataPlane::NasDataPlane(Deps deps, QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      timers_(*deps_.timers),
      account_(deps_.account),
      scope_(programmingErrorReporter(kLogComponent)) {
  if (!account_) account_ = std::make_shared<InertDataPlaneAccount>();
  // Missing collaborators reach nothing rather than crash a creation.
  if (!deps_.resolve) deps_.resolve = [](ConnectionProfile, std::optional<P2pDial>) { return nowhere(); };
  // Without a recogniser every cloud sign-in ends as notFound, so a NAS with no stored token gets
  // an answer without a client.
  if (!deps_.recognize) deps_.recognize = [](QString, QString, std::shared_ptr<TokenStore>) { return unknownUser(); };
  if (!deps_.healthProbe) deps_.healthProbe = [](QString) { return no(); };
  if (!deps_.identityProbe) deps_.identityProbe = [](QString, QString) { return no(); };
  if (deps_.networkIdentity) {
    connect(deps_.networkIdentity, &NetworkIdentity::valueChanged, this, [this](int) { onNetworkChanged(); });
  }
}

NasDataPlane::~NasDataPlane() = default;

// The order handed to each route state: a local address ranks 0 and offline ranks 4. LAN and
// origin tie, so neither outranks the other. The final return covers a value outside the listed
// enumerators.
int NasDataPlane::transportRank(ConnTransport transport) {
  switch (transport) {
    case ConnTransport::lan:
    case ConnTransport::origin:
      return 0;
    case ConnTransport::customDomain:
      return 1;
    case ConnTransport::cloudflare:
      return 2;
    case ConnTransport::p2pDirect:
      return 3;
    case ConnTransport::offline:
      return 4;
  }
  return 4;
}

qint64 NasDataPlane::nowMs() const { return timers_.monotonicMs(); }

// Take this before the first wait. A snapshot taken later would already include a purge or network
// change that it is meant to detect.
NasDataPlane::Captured NasDataPlane::capture(const QString& deviceId) const {
  return Captured{epoch_, purgeGenOf(deviceId)};
}

bool NasDataPlane::purged(const QString& deviceId, const Captured& captured) const {
  return purgeGenOf(deviceId) != captured.purge;
}

// Wider than purged. If epoch 4 was captured and the network then changes, the epoch is 5: the
// work is superseded, yet the NAS is not purged.
bool NasDataPlane::superseded(const QString& deviceId, const Captured& captured) const {
  return epoch_ != captured.epoch || purged(deviceId, captured);
}

// Without a purge counter the generation stays 0, so purged is false throughout.
quint64 NasDataPlane::purgeGenOf(const QString& deviceId) const { return deps_.purge ? deps_.purge->of(deviceId) : 0; }

bool NasDataPlane::isActive(const QString& deviceId) const {
  if (!deps_.activeDeviceId) return false;
  const std::optional<QString> active = deps_.activeDeviceId();
  return active && *active == deviceId;
}

// Creates the record on first use; null comes back for the empty id alone. Code that merely asks
// about a NAS uses findRecord, which adds nothing.
NasDataPlane::Record* NasDataPlane::recordOf(const QString& deviceId) {
  // Under the empty key the P2P client keeps the active NAS's own session.
  if (deviceId.isEmpty()) return nullptr;
  auto it = records_.find(deviceId);
  if (it == records_.end()) {
    NasRouteState::Options options;
    options.timers = &timers_;
    options.p2p = deps_.p2p;
    // The device id is also the peer-to-peer key, which keeps each NAS's connection apart from the
    // others.
    options.p2pKey = deviceId;
    options.rank = &NasDataPlane::transportRank;
    options.logComponent = kLogComponent;
    it = records_.try_emplace(deviceId, std::move(options)).first;
  }
  return &it->second;
}

const NasDataPlane::Record* NasDataPlane::findRecord(const QString& deviceId) const {
  const auto it = records_.find(deviceId);
  return it == records_.end() ? nullptr : &it->second;
}

// Drops the client and the route's session health but does not close the peer-to-peer connection;
// closeP2pDetached does that. The result says whether there was anything to drop.
bool NasDataPlane::dropSession(const QString& deviceId) {
  Record* record = recordOf(deviceId);
  if (!record) return false;
  const bool hadSession = record->session.has_value();
  record->session.reset();
  // Called before the return, not inside its condition, because a short-circuit after hadSession
  // would skip the forgetting.
  const bool hadHealth = record->route.forgetSession();
  return hadSession || hadHealth;
}

void NasDataPlane::closeP2pDetached(const QString& deviceId) {
  Record* record = recordOf(deviceId);
  if (record) record->route.closeSession();
}

// Null covers both an unknown NAS and a known one without a session.
std::shared_ptr<HttpClient> NasDataPlane::sessionDio(const QString& deviceId) const {
  const Record* record = findRecord(deviceId);
  return record && record->session ? record->session->client : nullptr;
}

// For callers that cannot go on without a session: null becomes the not-connected ApiException.
std::shared_ptr<HttpClient> NasDataPlane::requireSessionDio(const QString& deviceId) const {
  auto client = sessionDio(deviceId);
  if (!client) {
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  }
  return client;
}

bool NasDataPlane::hasSession(const QString& deviceId) const {
  const Record* record = findRecord(deviceId);
  return record && record->session;
}

std::optional<ConnTransport> NasDataPlane::sessionTransport(const QString& deviceId) const {
  const Record* record = findRecord(deviceId);
  if (!record || !record->session) return std::nullopt;
  return record->session->transport;
}

std::optional<qint64> NasDataPlane::signInRetryAt(const QString& deviceId) const {
  const Record* record = findRecord(deviceId);
  return record ? record->route.signInRetryAt() : std::nullopt;
}

std::optional<qint64> NasDataPlane::p2pArmedUntil(const QString& deviceId) const {
  const Record* record = findRecord(deviceId);
  return record ? record->route.p2pNotBefore() : std::nullopt;
}

std::optional<qint64> NasDataPlane::lanHintNextAt(const QString& deviceId) const {
  const Record* record = findRecord(deviceId);
  return record ? record->route.lanHints().nextAt() : std::nullopt;
}

bool NasDataPlane::creationInFlight(const QString& deviceId) const {
  const Record* record = findRecord(deviceId);
  return record && record->creation;
}

// ---- Sessions ----

QCoro::Task<NasPlaneResult> NasDataPlane::ensureSession(CardNasEntry entry) {
  // A card entry without a device id (a corrupt card) names no NAS; under the empty
  // key the P2P client keeps the active NAS's own session, which must not be touched.
  Record* record = recordOf(entry.deviceId);
  if (!record) co_return NasPlaneResult::notDone();
  // Callers that arrive while a creation runs share its pending answer, so two requests for the
  // same NAS cause one route search and one sign-in. The entry of the later caller is not used
  // then.
  std::shared_ptr<CreationPending> pending = record->creation;
  if (!pending) {
    pending = CreationPending::create();
    // Stored before the start because the creation may finish without suspending, as it does for
    // the active NAS. Stored afterwards, the finished mark would stay in the record and be handed
    // to later callers.
    record->creation = pending;
    scope_.start(runCreation(std::move(entry), pending));
  }
  // Nothing of the data plane is touched after the answer: it is given even when the
  // data plane went meanwhile (OwnerGone then).
  const NasPlaneResult result = co_await *pending;
  co_return result;
}

// Settles the shared answer on success and on failure alike. An exception is kept and passed to
// the waiters, since nobody awaits this coroutine for its result.
QCoro::Task<void> NasDataPlane::runCreation(CardNasEntry entry, std::shared_ptr<CreationPending> pending) {
  const QString deviceId = entry.deviceId;
  const TaskScope::Life life = scope_.life();
  std::exception_ptr error;
  NasPlaneResult result;
  try {
    result = co_await scope_(create(std::move(entry)));
  } catch (...) {
    error = std::current_exception();
  }
  // A network change may have replaced or cleared the record's creation meanwhile.
  if (life) {
    // Clearing comes before the answer is given, so a waiter that asks again at once starts a new
    // creation. The comparison protects a newer creation that took this one's place.
    Record* record = recordOf(deviceId);
    if (record->creation == pending) record->creation.reset();
  }
  if (error) {
    pending->fail(error);
  } else {
    pending->set(result);
  }
}

// The active NAS is served by the main client, so a session the data plane still holds from before
// it became active is given up. An empty base URL means the main connection is not up, and ok is
// false.
NasPlaneResult NasDataPlane::activeAnswer(const QString& deviceId) {
  if (dropSession(deviceId)) closeP2pDetached(deviceId);
  const NasConnectionState state = deps_.activeState ? deps_.activeState() : NasConnectionState::offline();
  if (state.baseUrl.isEmpty()) return answer(false, nullptr, std::nullopt);
  return answer(true, deps_.mainClient ? deps_.mainClient() : nullptr, state.transport);
}

// Runs in stages: route search, stability check, reuse of a matching session, sign-in, client, LAN
// hints. After a wait, anything learned before it may be out of date, hence the repeated purge and
// epoch checks.
QCoro::Task<NasPlaneResult> NasDataPlane::create(CardNasEntry entry) {
  const QString deviceId = entry.deviceId;
  // Records are never erased: this one lives as long as the data plane.
  Record& record = *recordOf(deviceId);
  const Captured captured = capture(deviceId);
  if (isActive(deviceId)) co_return activeAnswer(deviceId);

  std::optional<P2pDial> dial;
  // With no dial the resolver has no peer-to-peer route to try through the data plane.
  if (entry.p2p.enabled && deps_.p2p) {
    // The resolver may ask for the dial after the data plane is gone.
    dial = P2pDial([this, life = scope_.life(), entry]() -> QCoro::Task<std::optional<ResolvedEndpoint>> {
      if (!life) return nowhere();
      return p2pDial(entry);
    });
  }
  auto resolve = deps_.resolve;
  const std::optional<ResolvedEndpoint> route = co_await scope_(resolve(entry.toConnectionProfile(), dial));
  // A purged NAS must not come back, so this ends without a retry, unlike the epoch check below.
  if (purged(deviceId, captured)) co_return NasPlaneResult::notDone();
  if (epoch_ != captured.epoch) {
    // The network change cleared the record's creation, so this joins or starts a newer one and
    // cannot end up waiting for itself.
    const NasPlaneResult again = co_await scope_(ensureSession(entry));
    co_return again;
  }

  // Finding no route is rated as offline, so a single failed search goes through the same
  // stability check as a change of transport.
  const ConnTransport candidate = route ? route->transport : ConnTransport::offline;
  if (record.route.stability().evaluate(candidate) != candidate) {
    // Not seen often enough yet: keep what exists.
    if (!record.session) co_return answer(false, nullptr, std::nullopt);
    // For example, with a LAN session and a first sighting of the tunnel that is not yet accepted,
    // the caller still gets the LAN client and the LAN transport.
    co_return answer(true, record.session->client, record.session->transport);
  }
  if (!route) co_return NasPlaneResult::notDone();

  if (route->transport == ConnTransport::p2pDirect) {
    record.route.tickP2p();
  } else if (deps_.p2p && deps_.p2p->sessionFor(deviceId)) {
    // Another route won while a peer-to-peer connection is open. Its session goes first, so the
    // code below builds a client for the new route instead of reusing one on the closed
    // connection.
    dropSession(deviceId);
    closeP2pDetached(deviceId);
  }

  // The base URL decides on reuse: while it is unchanged the existing client fits, and neither a
  // token read nor a sign-in is needed.
  if (record.session && record.session->baseUrl == route->baseUrl) {
    auto client = record.session->client;
    if (isP2pOrTunnel(route->transport)) co_await scope_(lanHintRefresh(entry, client, captured));
    co_return answer(true, client, route->transport);
  }

  // Dropped before the waits below, so callers of sessionDio do not get a client for the old
  // address during the sign-in.
  record.session.reset();
  auto scoped = std::make_shared<ScopedTokenStore>(deps_.tokens, deviceId);
  const std::optional<QString> access = co_await scope_(scoped->access());
  if (purged(deviceId, captured)) co_return NasPlaneResult::notDone();

  bool signedIn = false;
  if (!access || access->isEmpty()) {
    // During the hold after a failed recognition the route is still reported, but the NAS is not
    // asked again.
    if (!record.route.signInDue()) co_return answer(true, nullptr, route->transport);
    auto account = account_;
    std::optional<QString> idToken = co_await scope_(account->freshCloudIdToken());
    if (purged(deviceId, captured)) co_return NasPlaneResult::notDone();
    // The last known token may still be accepted when the identity service gives no fresh one in
    // time.
    if (!idToken || idToken->isEmpty()) idToken = account->lastCloudIdToken();
    if (idToken->isEmpty()) co_return answer(true, nullptr, route->transport);

    // The new pair waits in a store of its own until the purge check has passed; written directly,
    // it could put back tokens that a purge had just cleared.
    auto pendingTokens = std::make_shared<PendingTokenStore>();
    std::optional<RecognizeStatus> status;
    try {
      auto recognize = deps_.recognize;
      status = co_await scope_(recognize(route->baseUrl, *idToken, pendingTokens));
    } catch (...) {
      rethrowIfProgrammingError(kLogComponent);
      // A failed request counts as no status. Together with notFound it differs from found below,
      // so both cases start the sign-in hold.
      status.reset();
    }
    if (purged(deviceId, captured)) co_return NasPlaneResult::notDone();
    if (status != RecognizeStatus::found) {
      record.route.holdSignIn(kSignInRetryMs);
      co_return answer(true, nullptr, route->transport);
    }
    co_await scope_(pendingTokens->copyInto(*scoped));
    if (purged(deviceId, captured)) {
      // Purged while the pair was being written: take it out again.
      co_await scope_(scoped->clear());
      co_return NasPlaneResult::notDone();
    }
    // Remembered because the identity details are read only after a new sign-in, not when a stored
    // token was used.
    signedIn = true;
  }
  // Reached with a stored token as well as after a sign-in, so a hold left from an earlier failure
  // ends in both cases.
  record.route.clearSignInHold();

  auto client = buildSessionClient(deviceId, route->baseUrl);
  if (purged(deviceId, captured)) co_return NasPlaneResult::notDone();
  // A network change during the sign-in is acted on here, not earlier: the tokens do not depend on
  // the route and stay stored for the next attempt, while this client's address may no longer be
  // reachable.
  if (epoch_ != captured.epoch) {
    const NasPlaneResult again = co_await scope_(ensureSession(entry));
    co_return again;
  }
  // There is no wait between the checks above and this line, so neither a purge nor a network
  // change can slip in before the session is recorded.
  record.session = Session{entry, route->baseUrl, client, route->transport};

  if (isP2pOrTunnel(route->transport)) co_await scope_(lanHintRefresh(entry, client, captured));
  if (purged(deviceId, captured)) co_return NasPlaneResult::notDone();
  if (signedIn) {
    auto account = account_;
    // Hydration is an extra: when it fails, the session stands and the caller still gets its
    // client. Programming errors are passed on instead of being logged as a warning.
    try {
      co_await scope_(account->hydrateNasIdentity(entry.toConnectionProfile(), client));
    } catch (const std::exception& e) {
      rethrowIfProgrammingError(kLogComponent);
      bugReportLog(
          LogEntry(kLogComponent, QString::fromLatin1("warn"),
                   QString::fromLatin1("data plane: identity hydration failed: ") + QString::fromUtf8(e.what())));
    }
  }
  co_return answer(true, client, route->transport);
}

// Gives the client a token store limited to this NAS, so its reads and refreshes do not touch
// another NAS's tokens.
std::shared_ptr<HttpClient> NasDataPlane::buildSessionClient(const QString& deviceId, const QString& baseUrl) {
  auto scoped = std::make_shared<ScopedTokenStore>(deps_.tokens, deviceId);
  // Filled once the client exists: a refusal from an older client must not drop a
  // newer session.
  auto built = std::make_shared<std::weak_ptr<HttpClient>>();
  // Held by the handler itself, so the tokens can be cleared even after the data plane is gone.
  std::shared_ptr<NasTokenStore> tokens = deps_.tokens;
  // The client may outlive the data plane.
  auto onAuthFailure = [this, life = scope_.life(), deviceId, built, tokens] {
    if (life) {
      Record* record = recordOf(deviceId);
      // For example, if client A was replaced by B and A is then refused, the comparison fails and
      // B's session stays.
      if (record->session && record->session->client == built->lock()) record->session.reset();
    }
    runDetached(tokens->clear(deviceId), programmingErrorReporter(kLogComponent));
  };
  auto client = buildNasDio(QUrl(baseUrl), scoped, onAuthFailure, timers_,
                            deps_.bugReport ? deps_.bugReport() : nullptr, deps_.caCertificates);
  *built = client;
  if (deps_.clients) deps_.clients->adopt(client);
  return client;
}

// ---- Peer-to-peer dial ----

QCoro::Task<std::optional<ResolvedEndpoint>> NasDataPlane::p2pDial(CardNasEntry entry) {
  // The local copy keeps the peer-to-peer client alive across the waits below.
  auto p2p = deps_.p2p;
  if (!p2p) co_return std::nullopt;
  const QString deviceId = entry.deviceId;
  Record& record = *recordOf(deviceId);
  const Captured captured = capture(deviceId);

  const std::optional<P2PSession> open = p2p->sessionFor(deviceId);
  if (open) {
    const QString base = open->loopbackBase();
    // The connection may have been opened without this record knowing of it; registering it gives
    // the probe result a health state to count against.
    if (!record.route.session()) record.route.useSession(base);
    auto probe = deps_.healthProbe;
    const bool healthy = co_await scope_(probe(base));
    // Fetched after the probe, not before, because the session may have been forgotten during the
    // wait and an earlier pointer would then be stale.
    LiveTransportHealth* health = record.route.sessionHealth();
    if (healthy) {
      if (health) {
        health->answered(nowMs());
      } else {
        record.route.useSession(base);
      }
    } else if (health && health->shouldTearDown(nowMs())) {
      // Made first: GCC 12 may destroy a lambda inside a co_await expression twice.
      auto tearingDown = record.route.tearDown([this, deviceId, captured] { return superseded(deviceId, captured); });
      co_await scope_(std::move(tearingDown));
      co_return std::nullopt;
    }
    // Also reached after a failed probe that does not yet call for a tear-down, so one missed
    // answer does not cost the connection.
    co_return ResolvedEndpoint{base, ConnTransport::p2pDirect};
  }

  // Applies to new dials alone; a connection that is already open was handled above whatever the
  // cooldown says.
  if (!record.route.p2pDue()) co_return std::nullopt;

  // One dial runs per NAS. It takes a loop because another waiter may get in first: when A ends, B
  // and C both wake, B stores its mark, and C must find that mark and wait again.
  for (;;) {
    const std::shared_ptr<Pending<>> running = record.dial;
    if (!running) break;
    co_await scope_(*running);
  }
  // The wait for an earlier dial can be long enough for a purge or a network change, and then no
  // new dial may begin.
  if (superseded(deviceId, captured)) co_return std::nullopt;

  auto mark = Pending<>::create();
  // No wait lies between the loop's last look and this store, so two callers cannot both find the
  // record free.
  record.dial = mark;
  const TaskScope::Life life = scope_.life();
  std::optional<ResolvedEndpoint> found;
  std::exception_ptr error;
  try {
    // The exception is caught and thrown again later, so the mark is settled first and those
    // waiting for their turn are not left hanging.
    found = co_await scope_(dialLocked(entry, captured));
  } catch (...) {
    error = std::current_exception();
  }
  // Its waiters are released however it ended.
  if (life && record.dial == mark) record.dial.reset();
  mark->set();
  if (error) std::rethrow_exception(error);
  co_return found;
}

// Must run under the dial mark set by p2pDial, which keeps two dials from working on the same
// route state.
QCoro::Task<std::optional<ResolvedEndpoint>> NasDataPlane::dialLocked(CardNasEntry entry, Captured captured) {
  const QString deviceId = entry.deviceId;
  NasRouteState::DialSteps steps;
  steps.details = entry.p2p;
  steps.tokens = deps_.tokens;
  steps.deviceId = deviceId;
  auto account = account_;
  steps.freshIdToken = [account] { return account->freshCloudIdToken(); };
  // Lets the route state notice, between its own steps, that the NAS was purged or the network
  // changed.
  steps.superseded = [this, deviceId, captured] { return superseded(deviceId, captured); };
  steps.probe = deps_.healthProbe;
  auto dialing = recordOf(deviceId)->route.dialP2p(std::move(steps));
  const std::optional<QString> base = co_await scope_(std::move(dialing));
  // No base covers a dial that failed or was given up; the resolver gets no peer-to-peer endpoint
  // in either case.
  if (!base) co_return std::nullopt;
  co_return ResolvedEndpoint{*base, ConnTransport::p2pDirect};
}

// ---- LAN hints ----

QCoro::Task<void> NasDataPlane::lanHintRefresh(CardNasEntry entry, std::shared_ptr<HttpClient> client,
                                               Captured captured) {
  // Uses a session over a tunnel or peer-to-peer to ask the NAS for its current addresses, so that
  // a later search can find it on the LAN. The steps are handed to the route state, which decides
  // when they run.
  const QString deviceId = entry.deviceId;
  const ConnectionProfile known = entry.toConnectionProfile();
  NasRouteState::LanHintSteps steps;
  steps.known = [this, known, deviceId, captured]() -> std::optional<ConnectionProfile> {
    // A purged NAS has no known profile, so nothing learned afterwards is compared with it. A
    // network change alone does not matter here.
    if (purged(deviceId, captured)) return std::nullopt;
    return known;
  };
  steps.fetch = [client] { return fetchNasConnectionProfile(client); };
  steps.link = deps_.clientLink;
  auto identityProbe = deps_.identityProbe;
  // The device id goes along with the URL because another device may now hold the address; an
  // answer alone would not show that it is this NAS.
  steps.probe = [identityProbe, deviceId](QString url) { return identityProbe(std::move(url), deviceId); };
  steps.learned = [this, entry](ConnectionProfile updated) { return upsertLearned(entry, std::move(updated)); };
  auto refreshing = recordOf(deviceId)->route.refreshLanHints(std::move(steps));
  co_await scope_(std::move(refreshing));
}

// The learned profile has no role or registry key, so both are carried over from the entry the
// session was made with, and last-seen becomes the present time in UTC.
QCoro::Task<void> NasDataPlane::upsertLearned(CardNasEntry entry, ConnectionProfile updated) {
  const CardNasEntry rebuilt =
      CardNasEntry::fromConnectionProfile(updated, timers_.now().toUTC(), entry.role, entry.registryKey);
  auto account = account_;
  try {
    // False keeps the card's active NAS as it is: learning addresses in the background must not
    // switch the user to another NAS. A failed write is logged and the session goes on.
    co_await scope_(account->upsertNas(rebuilt, false));
  } catch (const std::exception& e) {
    rethrowIfProgrammingError(kLogComponent);
    bugReportLog(LogEntry(kLogComponent, QString::fromLatin1("warn"),
                          QString::fromLatin1("data plane: card update failed: ") + QString::fromUtf8(e.what())));
  }
}

// ---- Drops, purges and network changes ----

void NasDataPlane::invalidate(const QString& deviceId) {
  // Tokens are left alone, so the next ensureSession can build a new client without signing in
  // again.
  dropSession(deviceId);
  closeP2pDetached(deviceId);
}

void NasDataPlane::beginForget(const QString& deviceId) {
  if (deps_.purge) deps_.purge->forget(deviceId);
}

// The purge is announced before the first wait, so a creation or dial that resumes during the
// closing or clearing finds itself purged and does not record a session again.
QCoro::Task<void> NasDataPlane::purgeNas(QString deviceId) {
  beginForget(deviceId);
  if (Record* record = recordOf(deviceId)) record->forget();
  // Local copies, because the members may be gone by the time the first wait ends.
  auto p2p = deps_.p2p;
  auto tokens = deps_.tokens;
  // Neither touches the data plane: the NAS's session and tokens go even when it
  // went meanwhile.
  if (p2p && !deviceId.isEmpty()) co_await p2p->closeFor(deviceId);
  co_await tokens->clear(deviceId);
}

// Sessions go at once, while the peer-to-peer connections are closed in the background; the caller
// gets no signal when that is done.
void NasDataPlane::purgeAllSessions() {
  for (auto& [deviceId, record] : records_) record.forget();
  if (deps_.purge) deps_.purge->signOut();
  if (deps_.p2p) scope_.start(deps_.p2p->closeAll());
}

void NasDataPlane::resetP2pCooldowns() {
  for (auto& [deviceId, record] : records_) record.route.resetCooldowns();
}

QCoro::Task<void> NasDataPlane::suspendP2pSessions() {
  auto p2p = deps_.p2p;
  if (!p2p) co_return;
  // The ids are collected first because records may be added while a close is awaited, which must
  // not happen in the middle of a walk over the map.
  QStringList ids;
  for (const auto& [deviceId, record] : records_) {
    if (record.session) ids << deviceId;
  }
  for (const QString& deviceId : ids) {
    // Asked again for each id: an earlier close was awaited, and this connection may have ended
    // meanwhile. Sessions on other transports are passed over and stay.
    if (!p2p->sessionFor(deviceId)) continue;
    Record& record = *recordOf(deviceId);
    // Dropped before the close is awaited, so nobody is given a client whose connection is being
    // shut down.
    record.session.reset();
    record.route.clearP2pArm();
    record.route.forgetSession();
    co_await scope_(p2p->closeFor(deviceId));
  }
}

void NasDataPlane::onNetworkChanged() {
  // Raised first, so work that resumes from here on sees that its route was found on the old
  // network.
  ++epoch_;
  QList<CardNasEntry> noted;
  for (auto& [deviceId, record] : records_) {
    // Noted before the reset below, as the fallback list for repick when the card cannot be read.
    if (record.session) noted.append(record.session->entry);
    if (record.session || record.route.session()) record.route.closeSession();
    record.session.reset();
    record.route.forgetSession();
    // The running creation is not stopped; it is detached from the record. When it sees the new
    // epoch it calls ensureSession and joins the newer creation, so its own waiters still get an
    // answer.
    record.creation.reset();
  }
  // Cooldowns earned on the old network say nothing about the new one, so they are lifted before
  // the new search starts.
  resetP2pCooldowns();
  scope_.start(repick(std::move(noted)));
}

// Builds sessions again after a network change, for the NASes on the card or, without a readable
// card, for those that had a session before.
QCoro::Task<void> NasDataPlane::repick(QList<CardNasEntry> noted) {
  // Taken before the card is read, so a NAS purged during the read is recognised below and not
  // connected again.
  const std::function<bool(const QString&)> unchanged =
      deps_.purge ? deps_.purge->unchangedSinceNow()
                  : std::function<bool(const QString&)>([](const QString&) { return true; });
  const int epoch = epoch_;
  auto account = account_;
  std::optional<QList<CardNasEntry>> card;
  try {
    card = co_await scope_(account->readCardNases(true));
  } catch (...) {
    rethrowIfProgrammingError(kLogComponent);
    // A failed read is treated like having no card, which leads to the noted entries.
    card.reset();
  }
  // A further network change has started its own repick, and going on here would work from an
  // outdated list.
  if (epoch_ != epoch) co_return;
  // A card that was read but lists no NAS counts as an answer: nothing is connected then, even if
  // there are noted entries.
  const QList<CardNasEntry> candidates = card ? *card : noted;
  for (const CardNasEntry& entry : candidates) {
    if (!unchanged(entry.deviceId) || isActive(entry.deviceId) || entry.tombstoneKind) continue;
    // Started without waiting, so a slow or unreachable NAS does not hold up the ones after it.
    scope_.start(ensureSession(entry));
  }
}

}  // namespace lk
