#include "core/nas_plane/nas_data_plane.h"

#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <exception>

#include "core/api/api_exception.h"
#include "core/nas_plane/data_plane_account.h"
#include "core/api/nas_dio.h"
#include "core/api/nas_purge_generations.h"
#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/http/owned_http_clients.h"
#include "core/network/network_identity.h"
#include "core/network/route_urls.h"
#include "core/p2p/p2p_client.h"

namespace lk {

namespace {

// Tasks nobody waits for: a recoverable failure ends them quietly, a programming
// error ends them logged.
QCoro::Task<void> ignoreFailure(QCoro::Task<void> task) {
  try {
    co_await task;
  } catch (...) {
    logIfProgrammingError(std::current_exception(), QStringLiteral("api"));
  }
}

QCoro::Task<void> ignoreResult(QCoro::Task<NasPlaneResult> task) {
  try {
    co_await task;
  } catch (...) {
    logIfProgrammingError(std::current_exception(), QStringLiteral("api"));
  }
}

bool isP2pOrTunnel(ConnTransport transport) {
  return transport == ConnTransport::p2pDirect || transport == ConnTransport::cloudflare;
}

NasPlaneResult answer(bool ok, std::shared_ptr<HttpClient> client, std::optional<ConnTransport> transport) {
  NasPlaneResult result;
  result.ok = ok;
  result.client = std::move(client);
  result.transport = transport;
  return result;
}

// The NAS's own connection profile, read through one of its clients.
QCoro::Task<ConnectionProfile> fetchConnectionProfile(std::shared_ptr<HttpClient> client) {
  HttpResponse response;
  try {
    response = co_await client->fetch(HttpRequest::get(QString::fromLatin1("/api/v1/device/connection-profile")));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
  if (!response.json.isObject()) throw JsonFormatError(QString::fromLatin1("the connection profile is not an object"));
  co_return ConnectionProfile::fromJson(response.json.toObject());
}

QCoro::Task<bool> no() { co_return false; }
QCoro::Task<std::optional<ResolvedEndpoint>> nowhere() { co_return std::nullopt; }
QCoro::Task<RecognizeStatus> unknownUser() { co_return RecognizeStatus::notFound; }

}  // namespace

NasDataPlane::NasDataPlane(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), timers_(*deps_.timers), account_(deps_.account) {
  if (!account_) account_ = std::make_shared<InertDataPlaneAccount>();
  // Missing collaborators reach nothing rather than crash a creation.
  if (!deps_.resolve) deps_.resolve = [](ConnectionProfile, std::optional<P2pDial>) { return nowhere(); };
  if (!deps_.recognize) deps_.recognize = [](QString, QString, std::shared_ptr<TokenStore>) { return unknownUser(); };
  if (!deps_.healthProbe) deps_.healthProbe = [](QString) { return no(); };
  if (!deps_.identityProbe) deps_.identityProbe = [](QString, QString) { return no(); };
  if (deps_.networkIdentity) {
    connect(deps_.networkIdentity, &NetworkIdentity::valueChanged, this, [this](int) { onNetworkChanged(); });
  }
}

NasDataPlane::~NasDataPlane() = default;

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

NasDataPlane::Captured NasDataPlane::capture(const QString& deviceId) const {
  return Captured{epoch_, purgeGenOf(deviceId)};
}

bool NasDataPlane::purged(const QString& deviceId, const Captured& captured) const {
  return purgeGenOf(deviceId) != captured.purge;
}

bool NasDataPlane::superseded(const QString& deviceId, const Captured& captured) const {
  return epoch_ != captured.epoch || purged(deviceId, captured);
}

quint64 NasDataPlane::purgeGenOf(const QString& deviceId) const { return deps_.purge ? deps_.purge->of(deviceId) : 0; }

bool NasDataPlane::isActive(const QString& deviceId) const {
  if (!deps_.activeDeviceId) return false;
  const std::optional<QString> active = deps_.activeDeviceId();
  return active && *active == deviceId;
}

TransportStabilityPolicy& NasDataPlane::stabilityOf(const QString& deviceId) {
  auto& slot = stability_[deviceId];
  if (!slot) slot = std::make_shared<TransportStabilityPolicy>(&NasDataPlane::transportRank);
  return *slot;
}

P2pBackoffPolicy& NasDataPlane::backoffOf(const QString& deviceId) {
  auto& slot = backoffs_[deviceId];
  if (!slot) slot = std::make_shared<P2pBackoffPolicy>();
  return *slot;
}

void NasDataPlane::armP2p(const QString& deviceId) {
  const qint64 wait = backoffOf(deviceId).arm();
  p2pArmedUntil_.insert(deviceId, nowMs() + wait);
}

bool NasDataPlane::dropSession(const QString& deviceId) {
  const bool hadSession = sessions_.remove(deviceId) > 0;
  const bool hadHealth = health_.remove(deviceId) > 0;
  return hadSession || hadHealth;
}

void NasDataPlane::closeP2pDetached(const QString& deviceId) {
  // The empty key is the active NAS's own session, never one of ours.
  if (!deps_.p2p || deviceId.isEmpty()) return;
  ignoreFailure(deps_.p2p->closeFor(deviceId));
}

std::shared_ptr<HttpClient> NasDataPlane::sessionDio(const QString& deviceId) const {
  const auto it = sessions_.constFind(deviceId);
  return it == sessions_.constEnd() ? nullptr : it->client;
}

std::shared_ptr<HttpClient> NasDataPlane::requireSessionDio(const QString& deviceId) const {
  auto client = sessionDio(deviceId);
  if (!client) {
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  }
  return client;
}

std::optional<ConnTransport> NasDataPlane::sessionTransport(const QString& deviceId) const {
  const auto it = sessions_.constFind(deviceId);
  if (it == sessions_.constEnd()) return std::nullopt;
  return it->transport;
}

std::optional<qint64> NasDataPlane::signInRetryAt(const QString& deviceId) const {
  const auto it = signInRetryAt_.constFind(deviceId);
  if (it == signInRetryAt_.constEnd()) return std::nullopt;
  return *it;
}

std::optional<qint64> NasDataPlane::p2pArmedUntil(const QString& deviceId) const {
  const auto it = p2pArmedUntil_.constFind(deviceId);
  if (it == p2pArmedUntil_.constEnd()) return std::nullopt;
  return *it;
}

std::optional<qint64> NasDataPlane::lanHintNextAt(const QString& deviceId) const {
  const auto it = lanHintNextAt_.constFind(deviceId);
  if (it == lanHintNextAt_.constEnd()) return std::nullopt;
  return *it;
}

// ---- Sessions ----

QCoro::Task<NasPlaneResult> NasDataPlane::ensureSession(CardNasEntry entry) {
  const QString deviceId = entry.deviceId;
  // A card entry without a device id (a corrupt card) names no NAS; under the empty
  // key the P2P client keeps the active NAS's own session, which must not be touched.
  if (deviceId.isEmpty()) co_return NasPlaneResult::notDone();
  std::shared_ptr<CreationPending> pending = creations_.value(deviceId);
  if (!pending) {
    pending = std::make_shared<CreationPending>();
    creations_.insert(deviceId, pending);
    runCreation(std::move(entry), pending);
  }
  const NasPlaneResult result = co_await pending->wait();
  co_return result;
}

QCoro::Task<void> NasDataPlane::runCreation(CardNasEntry entry, std::shared_ptr<CreationPending> pending) {
  QPointer<NasDataPlane> self = this;
  const QString deviceId = entry.deviceId;
  std::exception_ptr error;
  NasPlaneResult result;
  try {
    result = co_await create(std::move(entry));
  } catch (...) {
    error = std::current_exception();
  }
  // A network change may have replaced or cleared the record meanwhile.
  if (self && creations_.value(deviceId) == pending) creations_.remove(deviceId);
  if (error) {
    pending->fail(error);
  } else {
    pending->set(result);
  }
}

NasPlaneResult NasDataPlane::activeAnswer(const QString& deviceId) {
  if (dropSession(deviceId)) closeP2pDetached(deviceId);
  const NasConnectionState state = deps_.activeState ? deps_.activeState() : NasConnectionState::offline();
  if (state.baseUrl.isEmpty()) return answer(false, nullptr, std::nullopt);
  return answer(true, deps_.mainClient ? deps_.mainClient() : nullptr, state.transport);
}

QCoro::Task<NasPlaneResult> NasDataPlane::create(CardNasEntry entry) {
  QPointer<NasDataPlane> self = this;
  const QString deviceId = entry.deviceId;
  const Captured captured = capture(deviceId);
  if (isActive(deviceId)) co_return activeAnswer(deviceId);

  std::optional<P2pDial> dial;
  if (entry.p2p.enabled && deps_.p2p) {
    dial = P2pDial([self, entry] { return p2pDial(self, entry); });
  }
  auto resolve = deps_.resolve;
  const std::optional<ResolvedEndpoint> route = co_await resolve(entry.toConnectionProfile(), dial);
  if (!self || purged(deviceId, captured)) co_return NasPlaneResult::notDone();
  if (epoch_ != captured.epoch) {
    const NasPlaneResult again = co_await ensureSession(entry);
    co_return again;
  }

  const ConnTransport candidate = route ? route->transport : ConnTransport::offline;
  if (stabilityOf(deviceId).evaluate(candidate) != candidate) {
    // Not seen often enough yet: keep what exists.
    const auto it = sessions_.constFind(deviceId);
    if (it == sessions_.constEnd()) co_return answer(false, nullptr, std::nullopt);
    co_return answer(true, it->client, it->transport);
  }
  if (!route) co_return NasPlaneResult::notDone();

  if (route->transport == ConnTransport::p2pDirect) {
    backoffOf(deviceId).tick(nowMs());
  } else if (deps_.p2p && deps_.p2p->sessionFor(deviceId)) {
    dropSession(deviceId);
    closeP2pDetached(deviceId);
  }

  const auto existing = sessions_.constFind(deviceId);
  if (existing != sessions_.constEnd() && existing->baseUrl == route->baseUrl) {
    auto client = existing->client;
    if (isP2pOrTunnel(route->transport)) {
      co_await lanHintRefresh(entry, client, captured);
      if (!self) co_return NasPlaneResult::notDone();
    }
    co_return answer(true, client, route->transport);
  }

  sessions_.remove(deviceId);
  auto scoped = std::make_shared<ScopedTokenStore>(deps_.tokens, deviceId);
  const std::optional<QString> access = co_await scoped->access();
  if (!self || purged(deviceId, captured)) co_return NasPlaneResult::notDone();

  bool signedIn = false;
  if (!access || access->isEmpty()) {
    const auto retry = signInRetryAt_.constFind(deviceId);
    if (retry != signInRetryAt_.constEnd() && *retry > nowMs()) co_return answer(true, nullptr, route->transport);
    auto account = account_;
    std::optional<QString> idToken = co_await account->freshCloudIdToken();
    if (!self || purged(deviceId, captured)) co_return NasPlaneResult::notDone();
    if (!idToken || idToken->isEmpty()) idToken = account->lastCloudIdToken();
    if (idToken->isEmpty()) co_return answer(true, nullptr, route->transport);

    auto pendingTokens = std::make_shared<PendingTokenStore>();
    std::optional<RecognizeStatus> status;
    try {
      auto recognize = deps_.recognize;
      status = co_await recognize(route->baseUrl, *idToken, pendingTokens);
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("api"));
      status.reset();
    }
    if (!self || purged(deviceId, captured)) co_return NasPlaneResult::notDone();
    if (status != RecognizeStatus::found) {
      signInRetryAt_.insert(deviceId, nowMs() + kSignInRetryMs);
      co_return answer(true, nullptr, route->transport);
    }
    co_await pendingTokens->copyInto(*scoped);
    if (!self) co_return NasPlaneResult::notDone();
    if (purged(deviceId, captured)) {
      // Purged while the pair was being written: take it out again.
      co_await scoped->clear();
      co_return NasPlaneResult::notDone();
    }
    signedIn = true;
  }
  signInRetryAt_.remove(deviceId);

  auto client = buildSessionClient(deviceId, route->baseUrl);
  if (purged(deviceId, captured)) co_return NasPlaneResult::notDone();
  if (epoch_ != captured.epoch) {
    const NasPlaneResult again = co_await ensureSession(entry);
    co_return again;
  }
  sessions_.insert(deviceId, Session{entry, route->baseUrl, client, route->transport});

  if (isP2pOrTunnel(route->transport)) {
    co_await lanHintRefresh(entry, client, captured);
    if (!self) co_return NasPlaneResult::notDone();
  }
  if (purged(deviceId, captured)) co_return NasPlaneResult::notDone();
  if (signedIn) {
    auto account = account_;
    try {
      co_await account->hydrateNasIdentity(entry.toConnectionProfile(), client);
    } catch (const std::exception& e) {
      rethrowIfProgrammingError(QStringLiteral("api"));
      bugReportLog(
          LogEntry(QString::fromLatin1("api"), QString::fromLatin1("warn"),
                   QString::fromLatin1("data plane: identity hydration failed: ") + QString::fromUtf8(e.what())));
    }
    if (!self) co_return NasPlaneResult::notDone();
  }
  co_return answer(true, client, route->transport);
}

std::shared_ptr<HttpClient> NasDataPlane::buildSessionClient(const QString& deviceId, const QString& baseUrl) {
  auto scoped = std::make_shared<ScopedTokenStore>(deps_.tokens, deviceId);
  // Filled once the client exists: a refusal from an older client must not drop a
  // newer session.
  auto built = std::make_shared<std::weak_ptr<HttpClient>>();
  QPointer<NasDataPlane> self = this;
  std::shared_ptr<NasTokenStore> tokens = deps_.tokens;
  auto onAuthFailure = [self, deviceId, built, tokens] {
    if (self) {
      const auto it = self->sessions_.constFind(deviceId);
      if (it != self->sessions_.constEnd() && it->client == built->lock()) self->sessions_.remove(deviceId);
    }
    ignoreFailure(tokens->clear(deviceId));
  };
  auto client = buildNasDio(QUrl(baseUrl), scoped, onAuthFailure, timers_,
                            deps_.bugReport ? deps_.bugReport() : nullptr, deps_.caCertificates);
  *built = client;
  if (deps_.clients) deps_.clients->adopt(client);
  return client;
}

// ---- Peer-to-peer dial ----

QCoro::Task<std::optional<ResolvedEndpoint>> NasDataPlane::p2pDial(QPointer<NasDataPlane> self, CardNasEntry entry) {
  if (!self || !self->deps_.p2p) co_return std::nullopt;
  const QString deviceId = entry.deviceId;
  const Captured captured = self->capture(deviceId);
  auto p2p = self->deps_.p2p;
  auto probe = self->deps_.healthProbe;

  const std::optional<P2PSession> open = p2p->sessionFor(deviceId);
  if (open) {
    const QString base = open->loopbackBase();
    if (!self->health_.contains(deviceId)) self->health_[deviceId].answered(self->nowMs());
    const bool healthy = co_await probe(base);
    if (!self) co_return std::nullopt;
    const qint64 now = self->nowMs();
    if (healthy) {
      self->health_[deviceId].answered(now);
    } else if (self->health_.value(deviceId).shouldTearDown(now)) {
      self->health_.remove(deviceId);
      co_await p2p->closeFor(deviceId);
      if (!self) co_return std::nullopt;
      if (!self->superseded(deviceId, captured)) self->armP2p(deviceId);
      co_return std::nullopt;
    }
    co_return ResolvedEndpoint{base, ConnTransport::p2pDirect};
  }

  const auto armed = self->p2pArmedUntil_.constFind(deviceId);
  if (armed != self->p2pArmedUntil_.constEnd() && *armed > self->nowMs()) co_return std::nullopt;

  for (;;) {
    const std::shared_ptr<DialPending> running = self->dials_.value(deviceId);
    if (!running) break;
    co_await running->wait();
    if (!self) co_return std::nullopt;
  }
  if (self->superseded(deviceId, captured)) co_return std::nullopt;

  auto mark = std::make_shared<DialPending>();
  self->dials_.insert(deviceId, mark);
  std::optional<ResolvedEndpoint> found;
  std::exception_ptr error;
  try {
    found = co_await self->dialLocked(entry, captured);
  } catch (...) {
    error = std::current_exception();
  }
  if (self && self->dials_.value(deviceId) == mark) self->dials_.remove(deviceId);
  mark->set(true);
  if (error) std::rethrow_exception(error);
  co_return found;
}

QCoro::Task<std::optional<ResolvedEndpoint>> NasDataPlane::dialLocked(CardNasEntry entry, Captured captured) {
  QPointer<NasDataPlane> self = this;
  const QString deviceId = entry.deviceId;
  auto p2p = deps_.p2p;
  auto probe = deps_.healthProbe;
  auto account = account_;
  ScopedTokenStore scoped(deps_.tokens, deviceId);

  const std::optional<QString> stored = co_await scoped.access();
  if (!self) co_return std::nullopt;
  const QString access = stored.value_or(QString());
  std::optional<QString> idToken;
  std::optional<QString> refresh;
  if (access.isEmpty()) {
    idToken = co_await account->freshCloudIdToken();
    if (!self) co_return std::nullopt;
    if (!idToken || idToken->isEmpty()) co_return std::nullopt;
  } else if (jwtNeedsRefresh(access, timers_.now())) {
    refresh = co_await scoped.refresh();
    if (!self) co_return std::nullopt;
  }

  const std::optional<P2PSession> session = co_await p2p->connectFor(deviceId, entry.p2p, access, idToken, refresh);
  if (!self) co_return std::nullopt;
  if (superseded(deviceId, captured)) {
    if (session) co_await p2p->closeFor(deviceId);
    co_return std::nullopt;
  }
  if (!session) {
    armP2p(deviceId);
    co_return std::nullopt;
  }

  const QString base = session->loopbackBase();
  const bool healthy = co_await probe(base);
  if (!self) co_return std::nullopt;
  if (superseded(deviceId, captured)) {
    co_await p2p->closeFor(deviceId);
    co_return std::nullopt;
  }
  if (!healthy) {
    co_await p2p->closeFor(deviceId);
    if (!self) co_return std::nullopt;
    armP2p(deviceId);
    co_return std::nullopt;
  }
  const qint64 now = nowMs();
  p2pArmedUntil_.remove(deviceId);
  LiveTransportHealth fresh;
  fresh.answered(now);
  health_.insert(deviceId, fresh);
  backoffOf(deviceId).connected(now);
  co_return ResolvedEndpoint{base, ConnTransport::p2pDirect};
}

// ---- LAN hints ----

QCoro::Task<void> NasDataPlane::lanHintRefresh(CardNasEntry entry, std::shared_ptr<HttpClient> client,
                                               Captured captured) {
  QPointer<NasDataPlane> self = this;
  const QString deviceId = entry.deviceId;
  const qint64 now = nowMs();
  const auto next = lanHintNextAt_.constFind(deviceId);
  if (next != lanHintNextAt_.constEnd() && *next > now) co_return;
  const int step = lanHintStep_.value(deviceId, 0);
  lanHintNextAt_.insert(deviceId, now + kLanHintStepsMs[static_cast<std::size_t>(step)]);
  if (step < static_cast<int>(kLanHintStepsMs.size()) - 1) lanHintStep_.insert(deviceId, step + 1);

  ClientLink link = ClientLink::other;
  if (deps_.clientLink) {
    auto clientLink = deps_.clientLink;
    link = co_await clientLink();
    if (!self) co_return;
  }
  if (link != ClientLink::wifi && link != ClientLink::ethernet) co_return;

  ConnectionProfile fetched;
  try {
    fetched = co_await fetchConnectionProfile(client);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("api"));
    co_return;
  }
  if (!self) co_return;

  const ConnectionProfile known = entry.toConnectionProfile();
  auto identityProbe = deps_.identityProbe;
  std::optional<QString> winner;
  for (const QString& hint : known.lanHintsFrom(fetched)) {
    const std::optional<QString> url = lanBaseUrl(hint, fetched.lan.port);
    if (!url) continue;
    const bool answered = co_await identityProbe(*url, deviceId);
    if (!self) co_return;
    if (answered) {
      winner = hint;
      break;
    }
  }
  if (!winner || purged(deviceId, captured)) co_return;

  lanHintNextAt_.remove(deviceId);
  lanHintStep_.remove(deviceId);
  QStringList ips = entry.lan.ips;
  ips.removeAll(*winner);
  ips.prepend(*winner);
  const ConnectionProfile updated = known.copyWithLanIps(ips, fetched.lan.port);
  const CardNasEntry rebuilt =
      CardNasEntry::fromConnectionProfile(updated, timers_.now().toUTC(), entry.role, entry.registryKey);
  auto account = account_;
  try {
    co_await account->upsertNas(rebuilt, false);
  } catch (const std::exception& e) {
    rethrowIfProgrammingError(QStringLiteral("api"));
    bugReportLog(LogEntry(QString::fromLatin1("api"), QString::fromLatin1("warn"),
                          QString::fromLatin1("data plane: card update failed: ") + QString::fromUtf8(e.what())));
  }
}

// ---- Drops, purges and network changes ----

void NasDataPlane::invalidate(const QString& deviceId) {
  dropSession(deviceId);
  closeP2pDetached(deviceId);
}

void NasDataPlane::beginForget(const QString& deviceId) {
  if (deps_.purge) deps_.purge->forget(deviceId);
}

QCoro::Task<void> NasDataPlane::purgeNas(QString deviceId) {
  QPointer<NasDataPlane> self = this;
  beginForget(deviceId);
  dropSession(deviceId);
  signInRetryAt_.remove(deviceId);
  p2pArmedUntil_.remove(deviceId);
  backoffs_.remove(deviceId);
  stability_.remove(deviceId);
  lanHintNextAt_.remove(deviceId);
  lanHintStep_.remove(deviceId);
  auto p2p = deps_.p2p;
  auto tokens = deps_.tokens;
  if (p2p && !deviceId.isEmpty()) co_await p2p->closeFor(deviceId);
  co_await tokens->clear(deviceId);
}

void NasDataPlane::purgeAllSessions() {
  sessions_.clear();
  health_.clear();
  signInRetryAt_.clear();
  p2pArmedUntil_.clear();
  if (deps_.purge) deps_.purge->signOut();
  if (deps_.p2p) ignoreFailure(deps_.p2p->closeAll());
}

void NasDataPlane::resetP2pCooldowns() {
  p2pArmedUntil_.clear();
  backoffs_.clear();
  stability_.clear();
  lanHintNextAt_.clear();
  lanHintStep_.clear();
}

QCoro::Task<void> NasDataPlane::suspendP2pSessions() {
  QPointer<NasDataPlane> self = this;
  auto p2p = deps_.p2p;
  if (!p2p) co_return;
  const QStringList ids = sessions_.keys();
  for (const QString& deviceId : ids) {
    if (!p2p->sessionFor(deviceId)) continue;
    sessions_.remove(deviceId);
    p2pArmedUntil_.remove(deviceId);
    health_.remove(deviceId);
    co_await p2p->closeFor(deviceId);
    if (!self) co_return;
  }
}

void NasDataPlane::onNetworkChanged() {
  ++epoch_;
  QList<CardNasEntry> noted;
  QSet<QString> ids;
  for (auto it = sessions_.cbegin(); it != sessions_.cend(); ++it) {
    noted.append(it->entry);
    ids.insert(it.key());
  }
  for (auto it = health_.cbegin(); it != health_.cend(); ++it) ids.insert(it.key());
  for (const QString& deviceId : ids) closeP2pDetached(deviceId);
  sessions_.clear();
  health_.clear();
  creations_.clear();
  resetP2pCooldowns();
  ignoreFailure(repick(std::move(noted)));
}

QCoro::Task<void> NasDataPlane::repick(QList<CardNasEntry> noted) {
  QPointer<NasDataPlane> self = this;
  const std::function<bool(const QString&)> unchanged =
      deps_.purge ? deps_.purge->unchangedSinceNow()
                  : std::function<bool(const QString&)>([](const QString&) { return true; });
  const int epoch = epoch_;
  auto account = account_;
  std::optional<QList<CardNasEntry>> card;
  try {
    card = co_await account->readCardNases(true);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("api"));
    card.reset();
  }
  if (!self || epoch_ != epoch) co_return;
  const QList<CardNasEntry> candidates = card ? *card : noted;
  for (const CardNasEntry& entry : candidates) {
    if (!unchanged(entry.deviceId) || isActive(entry.deviceId) || entry.tombstoneKind) continue;
    ignoreResult(ensureSession(entry));
  }
}

}  // namespace lk
