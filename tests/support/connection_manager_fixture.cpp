/*
 * Runs a ConnectionManager on a virtual clock, with its cache, account, link and rediscovery steps
 * answered from fixture fields. start() hands those fields over as callbacks and finishes the
 * first check; after that a test changes fields, moves the clock by one check at a time and reads
 * the state, the counters or the log. Tokens are stored before start(), and whatever the manager
 * is to find at its first check has to be scripted before it too. The callbacks point back into
 * the fixture, so teardown lets held steps go and destroys the manager while the other members
 * still exist.
 */
#include "support/connection_manager_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QSslCertificate>
#include <stdexcept>

#include "core/http/http_client.h"
#include "fakes/fake_http_server.h"
#include "fakes/qt_test_ca.h"

namespace lk::connmgr_test {

using fakes::FakeHttpServer;
using fakes::FakeNas;
using fakes::HttpResponse;

fakes::Fault dropAll() {
  fakes::Fault fault;
  fault.drop = true;
  return fault;
}

FakeNas::Options nasOptions(bool tls, std::string host) {
  FakeNas::Options options;
  options.host = fakes::requireLoopbackHost(host);
  options.tls = tls;
  options.deviceId = kDeviceId;
  // The tests try a NAS's port at their other loopback addresses too (a moved NAS, an
  // address that is gone): there it must be refused, not reach another test's server.
  std::vector<std::string> others;
  // A NAS on the second of these addresses needs a port that is closed on the first and the third.
  for (const char* other : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
    if (options.host != other) others.emplace_back(other);
  options.port = fakes::closedLoopbackPortOn(others, options.host);
  return options;
}

QCoro::Task<void> Gate::wait() {
  // Counts arrivals and never goes down, so a test can see that a step has reached the gate; a
  // step that comes after open() is counted as well.
  ++held_;
  co_await promise_.future();
}

void Gate::open() {
  // The test, TearDown() and the destructor may all open the same gate; only the first call
  // finishes the promise.
  if (opened_) return;
  opened_ = true;
  promise_.finish();
}

QCoro::Task<void> FakeAccountServices::remember(ConnectionProfile profile) {
  // Recorded before the failure, so a refused call can be seen as well.
  remembered << profile;
  if (rememberFails) throw std::runtime_error("device registry refused");
  co_return;
}

QCoro::Task<std::optional<ConnectionProfile>> FakeAccountServices::cardNasProfile(QString deviceId) {
  // The order lets a test combine the switches: the ask is recorded first, then held, and the
  // failure flag and the card are read only after the gate opens, so both can still change while
  // the call is parked.
  cardAsks << deviceId;
  if (holdCard) co_await cardGate.wait();
  if (cardFails) throw std::runtime_error("account card unreadable");
  // A card that belongs to another device counts as no card.
  if (!card || card->deviceId != deviceId) co_return std::nullopt;
  co_return std::optional<ConnectionProfile>(card);
}

QCoro::Task<ConnectionProfile> FakeAccountServices::fetchConnectionProfile() {
  ++fetches;
  if (!fetched) throw std::runtime_error("connection profile unavailable");
  co_return ConnectionProfile(*fetched);
}

QCoro::Task<std::optional<QString>> FakeAccountServices::freshCloudIdToken() {
  ++idTokenAsks;
  co_return std::optional<QString>(idToken);
}

void ConnectionManagerFixture::SetUp() {
  tokens_ = std::make_shared<NasTokenStore>(storage_);
  test::runTask(tokens_->save(QString::fromLatin1(kDeviceId), QStringLiteral("access"), QStringLiteral("refresh")));
}

void ConnectionManagerFixture::TearDown() {
  // The gates open first because a check parked at one of them could not finish, and the wait
  // below would run to its limit.
  rediscoveryGate_.open();
  account_->cardGate.open();
  if (p2p_) p2p_->release();
  // A check still waiting on a socket would resume after this fixture (its timer
  // source and probes) is gone: let it end first. One waiting on the clock never
  // resumes.
  if (manager_) test::waitUntil([this] { return !manager_->checkInFlight(); }, 2'000);
  // Events still queued are drained after the manager is gone but before the members they might
  // use are.
  manager_.reset();
  test::drainEvents();
}

void ConnectionManagerFixture::start() {
  ConnectionManager::Deps deps;
  deps.timers = &timers_;
  deps.probes = &probes_;
  deps.tokens = tokens_;
  deps.purge = &purge_;
  // The probe client trusts the test CA, which a fake NAS with TLS needs for its handshake to
  // succeed.
  deps.probeClientFactory = [this] {
    ++probeClientsMade_;
    HttpClientOptions options;
    options.caCertificates = fakes::testCaCertificates();
    return HttpClient::create(options, timers_);
  };
  // These callbacks are no coroutines themselves but return the task of one, whose own frame keeps
  // the fixture pointer. A lambda that was a coroutine would read its captures through the closure
  // object each time it resumed.
  deps.loadCached = [this]() -> QCoro::Task<std::optional<ConnectionProfile>> { return readCache(); };
  deps.persist = [this](ConnectionProfile profile) -> QCoro::Task<void> { return writeCache(std::move(profile)); };
  // Read once, here: a client assigned to either field after start() does not reach this manager.
  deps.p2p = p2pClient_ ? p2pClient_ : std::shared_ptr<P2PClient>(p2p_);
  deps.p2pStats = stats_;
  deps.account = account_;
  deps.clientLink = [this]() -> QCoro::Task<ClientLink> { return linkNow(); };
  deps.rediscover = [this](QString id, int port, ConnectionManager::Verify verify,
                           QStringList hosts) -> QCoro::Task<std::optional<NasDevice>> {
    Q_UNUSED(id);
    Q_UNUSED(port);
    Q_UNUSED(hosts);
    return rediscoverOn(this, std::move(verify));
  };
  deps.log = [this](const LogEntry& entry) {
    logs_ << entry.level() + QLatin1Char(' ') + entry.message();
    componentLogs_ << entry.component() + QLatin1Char(' ') + entry.level() + QLatin1Char(' ') + entry.message();
    if (onLog_) onLog_(entry);
  };
  manager_ = std::make_unique<ConnectionManager>(deps);
  settle();
}

NasConnectionState ConnectionManagerFixture::nextCheck() {
  timers_.advance(ConnectionManager::kCheckIntervalMs);
  // The tick started a check; over loopback it may already have finished while the
  // clock advanced. Join it, never start a second one.
  if (manager_->checkInFlight()) run(manager_->probe());
  return manager_->state();
}

void ConnectionManagerFixture::checkUntilDirect(int most) {
  // Gives up silently after `most` checks, so the caller still has to assert the transport.
  for (int i = 0; i < most && manager_->state().transport != ConnTransport::p2pDirect; ++i) nextCheck();
}

int ConnectionManagerFixture::loggedStarting(const QString& start) const {
  return static_cast<int>(
      std::count_if(logs_.begin(), logs_.end(), [&](const QString& line) { return line.startsWith(start); }));
}

QCoro::Task<std::optional<ConnectionProfile>> ConnectionManagerFixture::readCache() {
  ++cacheReads_;
  // The stored error is not cleared, so each read throws until the test resets it; the read is
  // counted either way.
  if (cacheReadError_) std::rethrow_exception(cacheReadError_);
  co_return std::optional<ConnectionProfile>(cached_);
}

QCoro::Task<void> ConnectionManagerFixture::writeCache(ConnectionProfile profile) {
  ++cacheWrites_;
  // A later readCache() returns what was written here.
  cached_ = std::move(profile);
  co_return;
}

QCoro::Task<std::optional<NasDevice>> ConnectionManagerFixture::rediscoverOn(ConnectionManagerFixture* test,
                                                                             ConnectionManager::Verify verify) {
  ++test->rediscoveries_;
  if (test->holdRediscovery_) {
    co_await test->rediscoveryGate_.wait();
  }
  if (test->rediscoveryError_) std::rethrow_exception(test->rediscoveryError_);
  // Copied after the gate, so a test may choose the result while the rediscovery is held.
  const std::optional<NasDevice> found = test->found_;
  if (!found) co_return std::nullopt;
  // A device that the manager's own verification rejects is reported as not found.
  const bool verified = co_await verify(*found);
  if (!verified) co_return std::nullopt;
  co_return found;
}

QCoro::Task<ClientLink> ConnectionManagerFixture::linkNow() { co_return ClientLink(link_); }

ConnectionProfile ConnectionManagerFixture::profile(const FakeNas& lan, const FakeNas* tunnel) const {
  ConnectionProfile p;
  p.deviceId = QString::fromLatin1(kDeviceId);
  p.deviceName = QStringLiteral("Home");
  p.lan.ips = {q(lan.server().host())};
  p.lan.port = lan.port();
  if (tunnel) {
    p.cloudflare.enabled = true;
    p.cloudflare.url = q(tunnel->baseUrl());
  }
  return p;
}

P2PDetails ConnectionManagerFixture::p2pOn() {
  return P2PDetails{true, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
}

P2PSession ConnectionManagerFixture::servedBy(FakeNas& peer) {
  // The body is built anew for each request, so it follows later changes to the peer. The handler
  // holds a reference to the peer.
  peer.server().route("GET", "/tok/api/v1/health",
                      [&peer](const fakes::HttpRequest&) { return HttpResponse::json(200, peer.healthJson()); });
  return P2PSession{peer.port(), QStringLiteral("tok")};
}

QString ConnectionManagerFixture::baseOf(const FakeNas& peer) {
  return QStringLiteral("http://127.0.0.1:") + QString::number(peer.port()) + QStringLiteral("/tok");
}

void ConnectionManagerFixture::startOnDirectSession(FakeNas& lan, FakeNas& peer) {
  // The fake has to exist before start(), which copies the pointer into the dependencies. The LAN
  // fault is set before configure(), so that the check of this profile finds the LAN dead and has
  // to turn to the scripted session.
  if (!p2p_) p2p_ = std::make_shared<FakeP2PClient>();
  FakeP2PClient::Outcome opened;
  opened.session = servedBy(peer);
  p2p_->script(opened);
  start();
  auto p = profile(lan);
  p.p2p = p2pOn();
  lan.server().setFault("*", "*", dropAll());
  run(manager_->configure(p));
}

}  // namespace lk::connmgr_test
