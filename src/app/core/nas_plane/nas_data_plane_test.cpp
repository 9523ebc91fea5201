/*
 * Runs NasDataPlane against a fake cloud and fake NAS servers, with virtual timers, a scripted
 * peer-to-peer client and in-memory storage. The fixture builds the plane on first use and hands
 * it callbacks that read fixture fields when called, so a test steers the plane by changing a
 * field between two calls. Tests either run ensureSession to its end or start it, hold it at a
 * chosen point (the recognise request, a token write, a connect), disturb the plane and let it go
 * on. What happened is then read from recorded calls, request counts on the fakes and the plane's
 * own getters.
 */
#include "core/nas_plane/nas_data_plane.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <deque>

#include "core/api/api_exception.h"
#include "core/nas_plane/data_plane_account.h"
#include "core/api/nas_purge_generations.h"
#include "core/api/token_store.h"
#include "core/http/http_client.h"
#include "core/identity/device_model_source.h"
#include "core/identity/install_identity.h"
#include "core/network/nas_probes.h"
#include "core/network/network_identity.h"
#include "core/p2p/p2p_client.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/pending.h"
#include "fakes/cloud_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Faults, releases and request counts all name this route, so it has to be the one the sign-in
// posts to; otherwise nothing is held and the counts stay at zero.
constexpr const char* kRecognize = "/api/v1/auth/recognize";
constexpr const char* kUid = "uid-data-plane";

QString q(const std::string& text) { return QString::fromStdString(text); }

class FixedModel final : public DeviceModelSource {
public:
  QCoro::Task<std::optional<QString>> deviceModel() override { co_return std::nullopt; }
};

// The account card as the fake cloud serves it (read over HTTP with the user's ID
// token); writes are recorded.
class CloudCardAccount final : public DataPlaneAccount {
public:
  CloudCardAccount(fk::FakeCloud& cloud, TimerSource& timers, std::string uid)
      : cloud_(cloud), timers_(timers), uid_(std::move(uid)) {}

  // Null means the user has no card (404), while an empty list means a card that names no NAS. A
  // call builds its own client and sends a newly issued ID token, so no state carries over from
  // one read to the next.
  QCoro::Task<std::optional<QList<CardNasEntry>>> readCardNases(bool preferCache) override {
    ++cardReads;
    lastPreferCache = preferCache;
    auto client = HttpClient::create(HttpClientOptions{QUrl(q(cloud_.baseUrl()))}, timers_);
    HttpRequest request = HttpRequest::get(QString::fromLatin1("/v1/account-card"));
    request.headers.set("Authorization", "Bearer " + QByteArray::fromStdString(cloud_.issueIdToken(uid_)));
    // 404 has to pass as valid here so that it reaches the check below and becomes null.
    request.validateStatus = [](int status) { return status == 200 || status == 404; };
    // TearDown waits for this count to reach zero, so it has to go down on the failing path too; a
    // read that threw without lowering it would make TearDown sit out its full wait.
    ++readsRunning;
    HttpResponse response;
    try {
      response = co_await client->fetch(request);
    } catch (...) {
      --readsRunning;
      throw;
    }
    --readsRunning;
    if (response.status == 404) co_return std::nullopt;
    // A missing or mistyped step in this chain gives an empty object, so a card without NAS
    // entries ends as an empty list and not as an error.
    const QJsonObject nases =
        response.json.toObject().value(QLatin1String("doc")).toObject().value(QLatin1String("nases")).toObject();
    QList<CardNasEntry> entries;
    for (auto it = nases.begin(); it != nases.end(); ++it)
      entries.append(CardNasEntry::fromJson(it.key(), it->toObject()));
    co_return entries;
  }
  // The entry is kept here and not written to the fake cloud, so a later readCardNases does not
  // show it.
  QCoro::Task<void> upsertNas(CardNasEntry entry, bool makeActive) override {
    upserts.append({entry, makeActive});
    co_return;
  }
  QCoro::Task<std::optional<QString>> freshCloudIdToken() override {
    ++freshTokenCalls;
    if (!giveTokens) co_return std::nullopt;
    co_return q(cloud_.issueIdToken(uid_));
  }
  QString lastCloudIdToken() override { return QString(); }
  // Tests read this list to see whether a sign-in was carried through: a creation purged on the
  // way must leave it empty.
  QCoro::Task<void> hydrateNasIdentity(ConnectionProfile profile, std::shared_ptr<HttpClient>) override {
    hydrated.append(profile.deviceId);
    co_return;
  }

  bool giveTokens = true;
  int cardReads = 0;
  int readsRunning = 0;
  int freshTokenCalls = 0;
  bool lastPreferCache = false;
  QList<QPair<CardNasEntry, bool>> upserts;
  QStringList hydrated;

private:
  // Held by reference. The fixture declares the cloud and the timers ahead of the account, so they
  // are still there when the account goes.
  fk::FakeCloud& cloud_;
  TimerSource& timers_;
  std::string uid_;
};

// A peer-to-peer client whose connects answer from a script; a connect can be held
// until the test lets it go.
class ScriptedP2P final : public P2PClient {
public:
  // No session stands for a connect that failed. With hold set, the connect stays pending until
  // release() is called, whatever its outcome.
  struct Outcome {
    std::optional<P2PSession> session;
    bool hold = false;
  };

  // Takes the next scripted outcome, waits at a gate if told to, and enters the session in the
  // table after that wait. A close that runs during the wait therefore finds nothing to remove,
  // and the session turns up later; the caller has to close it then.
  QCoro::Task<std::optional<P2PSession>> connectFor(QString key, P2PDetails, QString accessToken,
                                                    std::optional<QString> idToken,
                                                    std::optional<QString> refreshToken) override {
    connects.append({key, accessToken, idToken, refreshToken});
    // With the script used up this default stands: no session and no hold, so the connect fails at
    // once. The back-off tests rely on that.
    Outcome outcome;
    if (!script.empty()) {
      outcome = script.front();
      // Taken out before the wait below, so a second connect that overlaps this one gets the next
      // outcome and not the same one.
      script.pop_front();
    }
    ++running;
    // The highest overlap seen. A test that wants dials to run one after the other expects 1 here.
    maxRunning = std::max(maxRunning, running);
    if (outcome.hold) {
      auto gate = Pending<>::create();
      // The gate is owned both by this list and by the waiting connect, so it outlives the list
      // that release() empties.
      held.push_back(gate);
      co_await *gate;
    }
    --running;
    if (outcome.session) sessions.insert(key, *outcome.session);
    co_return outcome.session;
  }
  QCoro::Task<void> closeFor(QString key) override {
    // Recorded even when there is no session under the key, so the tests that compare this list
    // also notice a needless close.
    closes.append(key);
    sessions.remove(key);
    co_return;
  }
  QCoro::Task<void> closeAll() override {
    // The star keeps one close of everything apart from closes by key.
    closes.append(QStringLiteral("*"));
    sessions.clear();
    co_return;
  }
  std::optional<P2PSession> sessionFor(const QString& key) const override {
    const auto it = sessions.constFind(key);
    if (it == sessions.constEnd()) return std::nullopt;
    return *it;
  }
  std::optional<P2PFailure> lastFailureFor(const QString&) const override { return std::nullopt; }
  std::optional<P2PConnectTiming> lastTimingFor(const QString&) const override { return std::nullopt; }
  QCoro::Task<std::optional<QString>> handoffBase(QString, QString, QDateTime) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> probeNat() override { co_return std::nullopt; }
  std::optional<QString> unavailableDetail() const override { return std::nullopt; }
  bool libraryWillNotLoad() const override { return false; }

  void release() {
    // The list is emptied before a gate opens: if a resumed connect leads to another held one,
    // that one joins the new list and leaves this loop's iterators valid.
    auto waiting = std::exchange(held, {});
    for (const auto& gate : waiting) gate->set();
  }

  struct Call {
    QString key;
    QString accessToken;
    std::optional<QString> idToken;
    std::optional<QString> refreshToken;
  };
  std::deque<Outcome> script;
  QList<Call> connects;
  QStringList closes;
  QHash<QString, P2PSession> sessions;
  std::vector<std::shared_ptr<Pending<>>> held;
  int running = 0;
  int maxRunning = 0;
};

QCoro::Task<QStringList> driveNames(std::shared_ptr<HttpClient> client) {
  const HttpResponse response = co_await client->fetch(HttpRequest::get(QString::fromLatin1("/api/v1/drives")));
  QStringList names;
  for (const QJsonValue& drive : response.json.toArray())
    names << drive.toObject().value(QLatin1String("name")).toString();
  co_return names;
}

struct DataPlane : ::testing::Test {
  // Uses the same user id as the account below, and makes that user a member on both fakes, so a
  // sign-in succeeds unless a test takes the membership away.
  DataPlane() {
    fk::installCloudRoutes(cloud);
    uid = cloud.addUser("user@example.com", {}, kUid).uid;
    for (fk::FakeNas* nas : {&nasA, &nasB}) addNas(*nas);
  }

  // Probes that lost a race finish unheeded; let them end before the timers go.
  void TearDown() override {
    test::waitUntil([&] { return account->readsRunning == 0 && timers.pendingCount() == 0; }, 5000);
    // Lets continuations that are already queued run while the fixture's members still exist.
    test::drainEvents();
  }

  void addNas(fk::FakeNas& nas) {
    fk::installDataPlaneRoutes(nas);
    fk::addMembership(nas, uid, "user@example.com");
    // The drive's name carries the device id, so a drives listing shows which NAS really answered.
    nas.withState([&](fk::NasState& s) { s.drives.push_back({"drive-1", "drive of " + s.device.id, 100, 10}); });
  }

  // Builds the entry the way a card holds it, with the id as key beside the body. The JSON goes
  // through text because the fakes and the app use different JSON libraries. Passing ips replaces
  // the LAN addresses that the entry lists.
  CardNasEntry entryOf(fk::FakeNas& nas, std::optional<std::vector<std::string>> ips = std::nullopt) {
    const nlohmann::json json = fk::cardEntryJson(nas, "member", std::move(ips));
    return CardNasEntry::fromJson(q(nas.deviceId()),
                                  QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object());
  }

  // Creates the plane on first call and again after dropPlane(). The callbacks read link,
  // activeId, activeState, mainClient and p2pHealthy when they run, so these may change at any
  // time. networkIdentity is copied here, so it must be set before the first call.
  NasDataPlane& plane() {
    if (!plane_) {
      NasDataPlane::Deps deps;
      deps.timers = &timers;
      deps.tokens = tokens;
      deps.purge = &purge;
      deps.p2p = p2p;
      deps.account = account;
      IdentityProbe identity = [this](QString url, QString deviceId) {
        return probes.probeNasIdentity(std::move(url), std::move(deviceId));
      };
      EndpointResolveFn real = makeEndpointResolveFn(identity);
      // Notes the device id, then answers from the script while it has entries and from the real
      // resolver after that. The script's emptiness decides, so a scripted null is an answer of
      // its own: nothing reachable. An entry left over would answer the next resolution.
      deps.resolve = [this, real](ConnectionProfile profile, std::optional<P2pDial> dial) {
        resolutions.append(profile.deviceId);
        if (!scripted.empty()) {
          const std::optional<ResolvedEndpoint> next = scripted.front();
          scripted.pop_front();
          return resolved(next);
        }
        return real(std::move(profile), std::move(dial));
      };
      deps.recognize = makeNasRecognizeFn(timers, identityOfInstall);
      deps.healthProbe = [this](QString url) {
        healthProbes.append(url);
        return healthy(p2pHealthy);
      };
      deps.identityProbe = identity;
      deps.clientLink = [this] { return linkNow(link); };
      deps.activeDeviceId = [this] { return activeId; };
      deps.activeState = [this] { return activeState; };
      deps.mainClient = [this] { return mainClient; };
      deps.networkIdentity = networkIdentity;
      plane_ = std::make_unique<NasDataPlane>(std::move(deps));
    }
    return *plane_;
  }

  // These small coroutines take their argument by value, so it lives in the coroutine's own frame
  // and does not depend on the lambda or local it came from.
  static QCoro::Task<std::optional<ResolvedEndpoint>> resolved(std::optional<ResolvedEndpoint> endpoint) {
    co_return endpoint;
  }
  static QCoro::Task<bool> healthy(bool value) { co_return value; }
  static QCoro::Task<ClientLink> linkNow(ClientLink value) { co_return value; }

  // Runs the creation to its end, so it suits calls that nothing holds. A test that must act while
  // a creation is under way uses test::Started.
  NasPlaneResult ensure(const CardNasEntry& entry) { return test::runTask(plane().ensureSession(entry)); }
  // Destroys the plane and what it keeps in memory. Tokens, purge generations, peer-to-peer
  // sessions and the account belong to the fixture and stay for the next plane.
  void dropPlane() { plane_.reset(); }
  // A creation for nasA whose recognise call the NAS holds until released; null when
  // the call never arrived.
  std::unique_ptr<test::Started<NasPlaneResult>> startWithRecognizeHeld(const CardNasEntry& entry) {
    fk::Fault hold;
    hold.hold = true;
    // Set before the creation starts, so its first recognise call cannot slip through.
    nasA.server().setFault("POST", kRecognize, hold);
    auto creation = std::make_unique<test::Started<NasPlaneResult>>(plane().ensureSession(entry));
    if (!test::waitUntil([&] { return nasA.server().heldCount("POST", kRecognize) == 1; })) return nullptr;
    return creation;
  }
  std::optional<QString> storedAccess(fk::FakeNas& nas) { return test::runTask(tokens->access(q(nas.deviceId()))); }
  int recognizeCount(fk::FakeNas& nas) { return nas.server().requestCount("POST", kRecognize); }
  // Stores a pair in advance, so a dial has an access token to present without a sign-in. The dial
  // test below finds this same token in the connect call, with no ID token beside it.
  void seedTokens(const QString& deviceId) {
    test::runTask(tokens->save(deviceId, QStringLiteral("a.b.c"), QStringLiteral("r")));
  }

  fk::FakeCloud cloud;
  // The fakes sit on different loopback addresses, so the host in a client's base URL tells which
  // NAS it reaches.
  fk::FakeNas nasA{fk::FakeNas::Options{"127.0.0.2"}};
  fk::FakeNas nasB{fk::FakeNas::Options{"127.0.0.3"}};
  std::string uid;

  // Time moves when a test advances it, so waits of minutes cost nothing and a limit can be
  // checked to the millisecond.
  test::VirtualTimerSource timers;
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens = std::make_shared<NasTokenStore>(storage);
  NasPurgeGenerations purge;
  NasProbes probes{timers};
  FixedModel model;
  MemorySecureStorage installStorage;
  InstallIdentity identityOfInstall{installStorage, model};
  std::shared_ptr<ScriptedP2P> p2p = std::make_shared<ScriptedP2P>();
  std::shared_ptr<CloudCardAccount> account = std::make_shared<CloudCardAccount>(cloud, timers, kUid);
  std::deque<std::optional<ResolvedEndpoint>> scripted;
  QStringList resolutions;
  QStringList healthProbes;
  bool p2pHealthy = true;
  ClientLink link = ClientLink::other;
  // Names none of the fakes, so their sessions go through the data plane until a test points this
  // at one of them.
  std::optional<QString> activeId = QStringLiteral("nas-main");
  NasConnectionState activeState;
  std::shared_ptr<HttpClient> mainClient;
  NetworkIdentity* networkIdentity = nullptr;

private:
  // Declared last and so destroyed first, while the timers, purge generations and stores it was
  // given still exist.
  std::unique_ptr<NasDataPlane> plane_;
};

// Both calls start before either has finished, so the second finds a creation in flight for the
// same device and takes its result. The equal results, one resolution and one recognise request
// show that nothing ran twice.
TEST_F(DataPlane, CallsAtOnceShareOneResolutionAndOneSignIn) {
  const CardNasEntry entry = entryOf(nasA);
  test::Started<NasPlaneResult> first(plane().ensureSession(entry));
  test::Started<NasPlaneResult> second(plane().ensureSession(entry));
  ASSERT_TRUE(test::waitUntil([&] { return first.done() && second.done(); }));
  const NasPlaneResult a = first.result();
  const NasPlaneResult b = second.result();
  EXPECT_TRUE(a.ok);
  ASSERT_TRUE(a.client);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.transport, ConnTransport::lan);
  EXPECT_EQ(resolutions, QStringList{q(nasA.deviceId())});
  EXPECT_EQ(recognizeCount(nasA), 1);
  EXPECT_TRUE(storedAccess(nasA));
  EXPECT_EQ(plane().sessionDio(q(nasA.deviceId())), a.client);
  EXPECT_EQ(account->hydrated, QStringList{q(nasA.deviceId())});
  EXPECT_FALSE(plane().creationInFlight(q(nasA.deviceId())));

  // The session is kept: a later call resolves again but neither signs in nor
  // builds another client.
  EXPECT_EQ(ensure(entry).client, a.client);
  EXPECT_EQ(recognizeCount(nasA), 1);
}

// A refused sign-in sets a retry time. With the first try at 0, a call at kSignInRetryMs - 1 sends
// no request and one at exactly kSignInRetryMs does, so the count goes 1, 1, 2.
TEST_F(DataPlane, UnknownUserIsNotAskedAgainForFiveMinutes) {
  fk::dataPlaneState(nasA).members.clear();
  const CardNasEntry entry = entryOf(nasA);
  const NasPlaneResult first = ensure(entry);
  // An ok result without a client means that the NAS was reached but there is no session to use.
  EXPECT_TRUE(first.ok);
  EXPECT_FALSE(first.client);
  EXPECT_EQ(recognizeCount(nasA), 1);

  timers.advance(NasDataPlane::kSignInRetryMs - 1);
  const NasPlaneResult meanwhile = ensure(entry);
  EXPECT_TRUE(meanwhile.ok);
  EXPECT_FALSE(meanwhile.client);
  EXPECT_EQ(recognizeCount(nasA), 1);

  timers.advance(1);
  fk::addMembership(nasA, uid, "user@example.com");
  const NasPlaneResult later = ensure(entry);
  EXPECT_EQ(recognizeCount(nasA), 2);
  EXPECT_TRUE(later.client);
  // A sign-in that succeeds clears the retry time.
  EXPECT_FALSE(plane().signInRetryAt(entry.deviceId));
}

// The purge completes while the recognise call is still held, so it does not wait for the
// creation. The creation has to notice on its own that the NAS was purged, and end without storing
// the pair it then receives.
TEST_F(DataPlane, PurgeDuringSignInLeavesNoTokens) {
  const CardNasEntry entry = entryOf(nasA);
  const auto held = startWithRecognizeHeld(entry);
  ASSERT_TRUE(held);
  test::Started<NasPlaneResult>& creation = *held;

  test::runTask(plane().purgeNas(entry.deviceId));
  nasA.server().release("POST", kRecognize);
  ASSERT_TRUE(test::waitUntil([&] { return creation.done(); }));

  EXPECT_EQ(creation.result(), NasPlaneResult::notDone());
  EXPECT_FALSE(storedAccess(nasA));
  EXPECT_FALSE(plane().hasSession(entry.deviceId));
  EXPECT_TRUE(account->hydrated.isEmpty());
  EXPECT_EQ(plane().purgeGenOf(entry.deviceId), 1u);
}

// Here the purge comes later than in the test before: the NAS has already answered and the token
// write is under way. The purge may clear the store before that write lands, so the creation has
// to remove the pair after writing it.
TEST_F(DataPlane, PurgeWhileThePairIsWrittenTakesItOutAgain) {
  const CardNasEntry entry = entryOf(nasA);
  storage->hold(MemorySecureStorage::kWrite);
  test::Started<NasPlaneResult> creation(plane().ensureSession(entry));
  ASSERT_TRUE(test::waitUntil([&] { return storage->waiting() == 1; }));

  test::runTask(plane().purgeNas(entry.deviceId));
  storage->release();
  ASSERT_TRUE(test::waitUntil([&] { return creation.done(); }));
  EXPECT_EQ(creation.result(), NasPlaneResult::notDone());
  EXPECT_EQ(recognizeCount(nasA), 1);
  EXPECT_FALSE(storedAccess(nasA));
  // The refresh token is checked as well, because one left behind could still be used to renew
  // access.
  EXPECT_FALSE(test::runTask(tokens->refresh(entry.deviceId)));
  EXPECT_FALSE(plane().hasSession(entry.deviceId));
}

TEST_F(DataPlane, RefusedRenewalDropsTheSessionAndItsTokens) {
  const CardNasEntry entry = entryOf(nasA);
  const NasPlaneResult result = ensure(entry);
  ASSERT_TRUE(result.client);
  // Both steps are needed: the expired access token forces a renewal, and the 401 makes that
  // renewal fail.
  nasA.withState([](fk::NasState& s) { s.refreshRefusalStatus = 401; });
  nasA.expireAccessTokens();

  EXPECT_ANY_THROW(test::runTask(driveNames(result.client)));
  // Work set off by the refusal may still be queued when the request throws, so it is given time
  // to run before the session is looked for.
  test::drainEvents();
  EXPECT_FALSE(plane().hasSession(entry.deviceId));
  EXPECT_FALSE(storedAccess(nasA));
}

TEST_F(DataPlane, PurgeAllDropsEverySessionAndMovesEveryGeneration) {
  for (auto* nas : {&nasA, &nasB}) ASSERT_TRUE(ensure(entryOf(*nas)).client);
  plane().purgeAllSessions();
  for (auto* nas : {&nasA, &nasB}) {
    EXPECT_FALSE(plane().hasSession(q(nas->deviceId())));
    EXPECT_EQ(plane().purgeGenOf(q(nas->deviceId())), 1u);
  }
  // Purging everything moves the generation of ids the plane has no record of, so a creation for
  // such a NAS that is already running can see the purge too.
  EXPECT_EQ(plane().purgeGenOf(QStringLiteral("nas-never-seen")), 1u);
  // One close of everything, with no further closes by key.
  EXPECT_EQ(p2p->closes, QStringList{QStringLiteral("*")});
}

TEST_F(DataPlane, NetworkChangeDropsSessionsAndRecreatesTheOthers) {
  fk::FakeNas nasC{fk::FakeNas::Options{"127.0.0.4"}};
  addNas(nasC);
  // The tombstone is in the cloud card alone: C still gets a session below from its plain entry,
  // and must be left out when sessions are re-created from the card.
  nlohmann::json tombstoned = fk::cardEntryJson(nasC);
  tombstoned["tombstone_kind"] = "reset";
  fk::putAccountCard(cloud, kUid,
                     {{nasA.deviceId(), fk::cardEntryJson(nasA)},
                      {nasB.deviceId(), fk::cardEntryJson(nasB)},
                      {nasC.deviceId(), tombstoned}});
  const QString a = q(nasA.deviceId()), b = q(nasB.deviceId()), c = q(nasC.deviceId());
  FixedConnectivityService connectivity({ConnectivityKind::ethernet});
  FixedNetworkInterfaces interfaces;
  NetworkIdentity identity(connectivity, interfaces, timers);
  // Has to come before the first plane() call, which copies this pointer; set later, the plane
  // would not hear of the change.
  networkIdentity = &identity;
  for (auto* nas : {&nasA, &nasB, &nasC}) ASSERT_TRUE(ensure(entryOf(*nas)).client);

  // A is the active NAS by now; B keeps a session worth re-creating, C is tombstoned.
  activeId = a;
  // Cleared so that the list checked below holds nothing but what the network change sets off.
  resolutions.clear();
  const int epoch = plane().networkEpoch();
  connectivity.deliver({ConnectivityKind::wifi});
  // The epoch and the dropped sessions are checked without running the event loop, so the drop
  // must happen during the delivery itself. The re-creation may follow later.
  EXPECT_EQ(plane().networkEpoch(), epoch + 1);
  for (const QString& id : {a, b, c}) EXPECT_FALSE(plane().hasSession(id)) << id.toStdString();
  for (const QString& id : {a, b, c}) EXPECT_TRUE(p2p->closes.contains(id)) << id.toStdString();

  ASSERT_TRUE(test::waitUntil([&] { return plane().hasSession(b); }));
  // Gives a mistaken re-creation of A or C a chance to show before their absence is checked.
  test::drainEvents();
  EXPECT_TRUE(account->lastPreferCache);
  EXPECT_EQ(resolutions, QStringList{b});
  EXPECT_FALSE(plane().hasSession(a));
  EXPECT_FALSE(plane().hasSession(c));
  // B still had its tokens: no second sign-in.
  EXPECT_EQ(recognizeCount(nasB), 1);
}

// For the active NAS the plane resolves nothing and answers from activeState and mainClient. The
// session made while another NAS was active is given up, so the device is not served by two
// clients.
TEST_F(DataPlane, ActiveNasIsAnsweredWithTheMainClient) {
  const CardNasEntry entry = entryOf(nasA);
  ASSERT_TRUE(ensure(entry).client);
  activeId = entry.deviceId;
  resolutions.clear();

  // No active URL yet: not reachable; the data-plane session is gone either way.
  const NasPlaneResult offline = ensure(entry);
  EXPECT_EQ(offline, NasPlaneResult::notDone());
  EXPECT_FALSE(plane().hasSession(entry.deviceId));
  EXPECT_EQ(p2p->closes, QStringList{entry.deviceId});

  mainClient = HttpClient::create(HttpClientOptions{QUrl(q(nasA.baseUrl()))}, timers);
  activeState.baseUrl = q(nasA.baseUrl());
  activeState.transport = ConnTransport::customDomain;
  const NasPlaneResult online = ensure(entry);
  EXPECT_TRUE(online.ok);
  EXPECT_EQ(online.client, mainClient);
  EXPECT_EQ(online.transport, ConnTransport::customDomain);
  EXPECT_TRUE(resolutions.isEmpty());
  // Nothing was dropped the second time: nothing more to close.
  EXPECT_EQ(p2p->closes.size(), 1);
}

TEST_F(DataPlane, TunnelIsTakenAtTheSecondSightingAndTheLanBackAtTheThird) {
  const CardNasEntry entry = entryOf(nasA);
  const ResolvedEndpoint lan{q(nasA.baseUrl()), ConnTransport::lan};
  // B's address serves as the tunnel so that the two routes have different URLs.
  const ResolvedEndpoint tunnel{q(nasB.baseUrl()), ConnTransport::cloudflare};
  struct Step {
    ResolvedEndpoint resolved;
    ConnTransport answered;
  };
  // Leaving the LAN takes two sightings in a row and returning takes three. The first tunnel
  // sighting is still answered with lan and the second with cloudflare; the next two lan sightings
  // still give cloudflare, and the third gives lan.
  const Step steps[] = {
      {lan, ConnTransport::lan},        {tunnel, ConnTransport::lan},     {tunnel, ConnTransport::cloudflare},
      {lan, ConnTransport::cloudflare}, {lan, ConnTransport::cloudflare}, {lan, ConnTransport::lan},
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index++);
    scripted.push_back(step.resolved);
    const NasPlaneResult result = ensure(entry);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.client);
    EXPECT_EQ(result.transport, step.answered);
    EXPECT_EQ(plane().sessionTransport(entry.deviceId), step.answered);
  }
  // A change of route keeps the sign-in: six calls over two routes need one recognise request.
  EXPECT_EQ(recognizeCount(nasA), 1);
}

TEST_F(DataPlane, ThreeNasDevicesEachAnswerThroughTheirOwnSession) {
  // C shares A's port on another address, and the card lists A's address first.
  fk::FakeNas nasC{fk::FakeNas::Options{"127.0.0.4", nasA.port()}};
  addNas(nasC);
  fk::putAccountCard(
      cloud, kUid,
      {{nasA.deviceId(), fk::cardEntryJson(nasA)},
       {nasB.deviceId(), fk::cardEntryJson(nasB)},
       {nasC.deviceId(), fk::cardEntryJson(nasC, "member", std::vector<std::string>{"127.0.0.2", "127.0.0.4"})}});
  const std::optional<QList<CardNasEntry>> card = test::runTask(account->readCardNases(false));
  ASSERT_TRUE(card);
  ASSERT_EQ(card->size(), 3);

  for (const CardNasEntry& entry : *card) {
    SCOPED_TRACE(entry.deviceId.toStdString());
    // Checked before the creation, so a session wrongly filed under this id by an earlier round
    // would show up here.
    EXPECT_THROW(plane().requireSessionDio(entry.deviceId), ApiException);
    const NasPlaneResult result = ensure(entry);
    ASSERT_TRUE(result.client);
    EXPECT_EQ(result.transport, ConnTransport::lan);
    EXPECT_EQ(test::runTask(driveNames(plane().requireSessionDio(entry.deviceId))),
              QStringList{QStringLiteral("drive of ") + entry.deviceId});
  }
  EXPECT_EQ(plane().sessionDio(q(nasC.deviceId()))->baseUrl().host(), QLatin1String("127.0.0.4"));
  for (auto* nas : {&nasA, &nasB, &nasC}) EXPECT_EQ(recognizeCount(*nas), 1);
}

// Takes a copy and returns it changed, so the caller's entry keeps its LAN addresses. Without
// those, and with peer-to-peer enabled, the dial is the route left to try.
CardNasEntry p2pOnly(CardNasEntry entry) {
  entry.lan.ips.clear();
  entry.p2p.enabled = true;
  entry.p2p.publicKey = QStringLiteral("pk");
  return entry;
}

// The first connect is held and made stale by the network change. The later creation wants to dial
// too but has to wait, so the connect count stays at 1. Once released, session 41000 is closed as
// stale, and the second dial brings 41001, on which both creations end.
TEST_F(DataPlane, OneDialInFlightPerNasAndLaterDialsWaitForIt) {
  const CardNasEntry entry = p2pOnly(entryOf(nasA));
  seedTokens(entry.deviceId);
  p2p->script.push_back({P2PSession{41000, QStringLiteral("first")}, true});
  p2p->script.push_back({P2PSession{41001, QStringLiteral("second")}, false});

  test::Started<NasPlaneResult> early(plane().ensureSession(entry));
  ASSERT_TRUE(test::waitUntil([&] { return p2p->held.size() == 1; }));
  // A network change makes the held dial stale; a new creation's dial must wait.
  plane().onNetworkChanged();
  test::Started<NasPlaneResult> late(plane().ensureSession(entry));
  test::drainEvents();
  EXPECT_EQ(p2p->connects.size(), 1);

  p2p->release();
  ASSERT_TRUE(test::waitUntil([&] { return early.done() && late.done(); }));
  const NasPlaneResult result = late.result();
  EXPECT_EQ(early.result(), result);
  EXPECT_TRUE(result.client);
  EXPECT_EQ(result.transport, ConnTransport::p2pDirect);
  EXPECT_EQ(p2p->connects.size(), 2);
  // Two connects took place but they did not overlap.
  EXPECT_EQ(p2p->maxRunning, 1);
  EXPECT_EQ(p2p->connects.at(1).accessToken, QStringLiteral("a.b.c"));
  EXPECT_FALSE(p2p->connects.at(1).idToken);
  EXPECT_EQ(healthProbes.last(), QStringLiteral("http://127.0.0.1:41001/second"));
  // The stale dial's session was closed; the new one is in use.
  EXPECT_TRUE(p2p->closes.contains(entry.deviceId));
  EXPECT_EQ(plane().sessionDio(entry.deviceId)->baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:41001/second")));
}

// The script is empty, so the first dial fails and arms a wait of 10,000 ms. A call at 9,999 does
// not dial, and one at exactly 10,000 does, which takes the connect count from 1 to 2.
TEST_F(DataPlane, FailedDialWaitsOutItsBackoff) {
  const CardNasEntry entry = p2pOnly(entryOf(nasA));
  seedTokens(entry.deviceId);
  EXPECT_EQ(ensure(entry), NasPlaneResult::notDone());
  EXPECT_EQ(p2p->connects.size(), 1);
  EXPECT_EQ(plane().p2pArmedUntil(entry.deviceId), timers.monotonicMs() + 10'000);

  timers.advance(9'999);
  ensure(entry);
  EXPECT_EQ(p2p->connects.size(), 1);

  // A session that does not answer its health probe is closed and arms again.
  timers.advance(1);
  p2pHealthy = false;
  p2p->script.push_back({P2PSession{41002, QStringLiteral("t")}, false});
  EXPECT_EQ(ensure(entry), NasPlaneResult::notDone());
  EXPECT_EQ(p2p->connects.size(), 2);
  // The connect had succeeded and entered a session, so the plane must close it after the failed
  // probe; otherwise it would stay open without a user.
  EXPECT_FALSE(p2p->sessionFor(entry.deviceId));
  EXPECT_TRUE(plane().p2pArmedUntil(entry.deviceId));
}

TEST_F(DataPlane, SilentPeerToPeerSessionIsTornDownAfterThirtySeconds) {
  const CardNasEntry entry = p2pOnly(entryOf(nasA));
  seedTokens(entry.deviceId);
  p2p->script.push_back({P2PSession{41004, QStringLiteral("t")}, false});
  const NasPlaneResult first = ensure(entry);
  ASSERT_EQ(first.transport, ConnTransport::p2pDirect);

  // Silent, but not for long enough: the session stays in use.
  p2pHealthy = false;
  timers.advance(LiveTransportHealth::kTearDownAfterMs - 1);
  EXPECT_EQ(ensure(entry), first);
  EXPECT_TRUE(p2p->closes.isEmpty());

  // The silence now lasts exactly kTearDownAfterMs, which is enough. Tearing down also arms the
  // back-off, so the same call does not dial again and the connect count stays at 1.
  timers.advance(1);
  ensure(entry);
  EXPECT_EQ(p2p->closes, QStringList{entry.deviceId});
  EXPECT_TRUE(plane().p2pArmedUntil(entry.deviceId));
  EXPECT_EQ(p2p->connects.size(), 1);
}

// One session of either kind is open. Suspending must close the peer-to-peer one by its key and
// leave the LAN one as it is.
TEST_F(DataPlane, SuspendClosesOnlyPeerToPeerSessions) {
  const CardNasEntry overLan = entryOf(nasA);
  const CardNasEntry overP2p = p2pOnly(entryOf(nasB));
  seedTokens(overP2p.deviceId);
  p2p->script.push_back({P2PSession{41003, QStringLiteral("t")}, false});
  ASSERT_TRUE(ensure(overLan).client);
  ASSERT_EQ(ensure(overP2p).transport, ConnTransport::p2pDirect);

  test::runTask(plane().suspendP2pSessions());
  EXPECT_TRUE(plane().hasSession(overLan.deviceId));
  EXPECT_FALSE(plane().hasSession(overP2p.deviceId));
  EXPECT_EQ(p2p->closes, QStringList{overP2p.deviceId});
}

TEST_F(DataPlane, LanHintsAreLookedForOnlyOverWifiOrEthernet) {
  struct Case {
    ClientLink link;
    int fetches;
  };
  const Case cases[] = {
      {ClientLink::wifi, 1}, {ClientLink::ethernet, 1}, {ClientLink::other, 0}, {ClientLink::none, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.link));
    link = c.link;
    nasA.server().clearRequests();
    // Takes away the session and the hint schedule of the round before, which would otherwise keep
    // this round from being due for a look.
    test::runTask(plane().purgeNas(q(nasA.deviceId())));
    // A tunnel route, because LAN addresses are worth looking for while the NAS is reached some
    // other way.
    scripted.push_back(ResolvedEndpoint{q(nasA.baseUrl()), ConnTransport::cloudflare});
    ASSERT_TRUE(ensure(entryOf(nasA)).client);
    EXPECT_EQ(nasA.server().requestCount("GET", "/api/v1/device/connection-profile"), c.fetches);
    // Either way the schedule moved on.
    EXPECT_EQ(plane().lanHintNextAt(q(nasA.deviceId())), timers.monotonicMs() + 10'000);
  }
}

TEST_F(DataPlane, LanHintScheduleAndAHitMovingTheAddressFirst) {
  link = ClientLink::ethernet;
  // The card names an address other than the fake's own, so the address found at the end is new to
  // the entry.
  CardNasEntry entry = entryOf(nasA, std::vector<std::string>{"127.0.0.7"});
  // A value of its own, so the check on the upserted entry shows that fields unrelated to the LAN
  // address are carried over.
  entry.registryKey = QStringLiteral("reg-kept");
  nlohmann::json nothingThere = fk::connectionProfileJson(nasA);
  // No fake listens at this address, so the profile is fetched but yields no hit and the waits
  // keep growing.
  nothingThere["lan"]["ips"] = {"127.0.0.8"};
  fk::dataPlaneState(nasA).connectionProfile = nothingThere;
  const ResolvedEndpoint tunnel{q(nasA.baseUrl()), ConnTransport::cloudflare};
  auto fetches = [&] { return nasA.server().requestCount("GET", "/api/v1/device/connection-profile"); };

  // Seconds after the first call, and the fetches made by then.
  const std::pair<qint64, int> schedule[] = {{0, 1},   {5, 1},   {10, 2},  {39, 2},   {40, 3},  {159, 3},
                                             {160, 4}, {759, 4}, {760, 5}, {1359, 5}, {1360, 6}};
  const qint64 start = timers.monotonicMs();
  for (const auto& [at, expected] : schedule) {
    SCOPED_TRACE(at);
    // The table holds times since the start, so the clock moves by what is still missing: from 10
    // to 39 it advances 29 seconds.
    timers.advance(start + at * 1000 - timers.monotonicMs());
    scripted.push_back(tunnel);
    ASSERT_TRUE(ensure(entry).client);
    EXPECT_EQ(fetches(), expected);
  }
  EXPECT_TRUE(account->upserts.isEmpty());

  // The NAS now names an address that answers as itself.
  fk::dataPlaneState(nasA).connectionProfile.reset();
  // The last look was at 1360 seconds and the wait stays at 600, so this call is due again and
  // makes the seventh fetch.
  timers.advance(600'000);
  scripted.push_back(tunnel);
  ensure(entry);
  EXPECT_EQ(fetches(), 7);
  ASSERT_EQ(account->upserts.size(), 1);
  const auto& [upserted, makeActive] = account->upserts.first();
  // Finding a LAN address must not change which NAS the user has active.
  EXPECT_FALSE(makeActive);
  // The address that answered goes to the front and the old one is kept behind it, so it can still
  // be tried.
  EXPECT_EQ(upserted.lan.ips, (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.7")}));
  EXPECT_EQ(upserted.lan.port, nasA.port());
  EXPECT_EQ(upserted.role, entry.role);
  EXPECT_EQ(upserted.registryKey, entry.registryKey);
  EXPECT_EQ(upserted.lastSeen, timers.now().toUTC());
  // A hit starts the schedule again.
  EXPECT_FALSE(plane().lanHintNextAt(entry.deviceId));
}

// The exception is caught by hand because its code and its message are both checked.
TEST_F(DataPlane, WithoutASessionCallsFailAsNotConnected) {
  try {
    plane().requireSessionDio(QStringLiteral("nas-elsewhere"));
    FAIL() << "no session must fail";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QLatin1String("RUNTIME_NOT_CONNECTED"));
    EXPECT_EQ(e.message(), QLatin1String("Not connected to this NAS"));
  }
}

TEST_F(DataPlane, NetworkChangeDuringSignInStartsOverAndStoresOneSession) {
  const CardNasEntry entry = entryOf(nasA);
  const auto held = startWithRecognizeHeld(entry);
  ASSERT_TRUE(held);
  test::Started<NasPlaneResult>& creation = *held;
  // The sign-in finishes after the network moved: no session of the old epoch is
  // stored, the creation resolves again and keeps the pair it got.
  plane().onNetworkChanged();
  // The fault goes before the held call is released, so a second recognise call would pass through
  // and be counted, where the hold would have left the test hanging.
  nasA.server().clearFault("POST", kRecognize);
  nasA.server().release("POST", kRecognize);
  ASSERT_TRUE(test::waitUntil([&] { return creation.done(); }));
  test::drainEvents();
  const NasPlaneResult result = creation.result();
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.client);
  EXPECT_TRUE(plane().hasSession(entry.deviceId));
  EXPECT_EQ(plane().sessionDio(entry.deviceId), result.client);
  // One resolution for each epoch, but one sign-in in all: a network change, unlike a purge,
  // leaves the pair valid.
  EXPECT_EQ(resolutions.size(), 2);
  EXPECT_EQ(recognizeCount(nasA), 1);
  EXPECT_FALSE(plane().creationInFlight(entry.deviceId));
}

// A resolution that finds nothing counts towards leaving the LAN just as the sighting of another
// route does, and it takes two in a row here as well.
TEST_F(DataPlane, UnreachableNasKeepsItsSessionUntilThePolicyMoves) {
  const CardNasEntry entry = entryOf(nasA);
  const NasPlaneResult first = ensure(entry);
  ASSERT_TRUE(first.client);
  // One miss is not enough to leave the LAN: the session answers.
  scripted.push_back(std::nullopt);
  EXPECT_EQ(ensure(entry), first);
  // The second is: nothing is reachable, but the session stays for later.
  scripted.push_back(std::nullopt);
  EXPECT_EQ(ensure(entry), NasPlaneResult::notDone());
  EXPECT_TRUE(plane().hasSession(entry.deviceId));
}

TEST_F(DataPlane, SignOutDuringADialClosesWhatItMade) {
  const CardNasEntry entry = p2pOnly(entryOf(nasA));
  seedTokens(entry.deviceId);
  p2p->script.push_back({P2PSession{41000, QStringLiteral("first")}, true});
  test::Started<NasPlaneResult> early(plane().ensureSession(entry));
  ASSERT_TRUE(test::waitUntil([&] { return p2p->held.size() == 1; }));
  // Every generation moves while the connect runs.
  plane().purgeAllSessions();
  p2p->release();
  ASSERT_TRUE(test::waitUntil([&] { return early.done(); }));
  EXPECT_EQ(early.result(), NasPlaneResult::notDone());
  // The purge closed what was open before this connect had answered. The session came after that,
  // so the creation itself has to close it.
  EXPECT_FALSE(p2p->sessionFor(entry.deviceId));
  EXPECT_FALSE(plane().hasSession(entry.deviceId));
}

TEST_F(DataPlane, EntryWithoutDeviceIdLeavesTheActiveNasSessionAlone) {
  // The P2P client keeps the active NAS's session under the empty key.
  p2p->sessions.insert(QString(), P2PSession{41005, QStringLiteral("primary")});
  CardNasEntry nameless = p2pOnly(entryOf(nasA));
  nameless.deviceId.clear();
  // p2pOnly emptied the LAN addresses, so they are put back: with both routes open, the missing id
  // is what has to stop the call.
  nameless.lan = entryOf(nasA).lan;

  EXPECT_EQ(ensure(nameless), NasPlaneResult::notDone());
  // The call is turned down before anything is resolved or dialled, so the session under the empty
  // key is not touched on the way.
  EXPECT_TRUE(resolutions.isEmpty());
  plane().invalidate(QString());
  test::runTask(plane().purgeNas(QString()));
  EXPECT_TRUE(p2p->closes.isEmpty());
  EXPECT_TRUE(p2p->connects.isEmpty());
  EXPECT_TRUE(p2p->sessionFor(QString()));
}

// Runs each kind of forgetting against each kind of leftover state, eight rounds in all. A round
// creates the state, forgets the NAS and then checks that the plane treats it as new.
TEST_F(DataPlane, ForgettingANasLeavesNoneOfItsRouteStateBehind) {
  const QString id = q(nasA.deviceId());
  const ResolvedEndpoint tunnel{q(nasA.baseUrl()), ConnTransport::cloudflare};
  struct Case {
    const char* name;
    // An ASSERT that fails in one of these lambdas leaves that lambda and not the test, so the
    // later steps and rounds still run.
    std::function<void(DataPlane&)> leaveStateBehind;
    std::function<void(DataPlane&)> expectItGone;
  };
  const Case cases[] = {
      {"a grown back-off: the next failed dial waits the first step again",
       [](DataPlane& t) {
         const CardNasEntry entry = p2pOnly(t.entryOf(t.nasA));
         t.seedTokens(entry.deviceId);
         t.ensure(entry);
         t.timers.advance(10'000);
         t.ensure(entry);
         // Two failed dials in a row grow the wait from 10 to 20 seconds. After forgetting, one
         // more failure must arm 10 seconds again.
         ASSERT_EQ(t.plane().p2pArmedUntil(entry.deviceId), t.timers.monotonicMs() + 20'000);
       },
       [](DataPlane& t) {
         t.ensure(p2pOnly(t.entryOf(t.nasA)));
         EXPECT_EQ(t.plane().p2pArmedUntil(q(t.nasA.deviceId())), t.timers.monotonicMs() + 10'000);
       }},
      {"the LAN-hint schedule",
       [&tunnel](DataPlane& t) {
         t.scripted.push_back(tunnel);
         ASSERT_TRUE(t.ensure(t.entryOf(t.nasA)).client);
         ASSERT_TRUE(t.plane().lanHintNextAt(q(t.nasA.deviceId())));
       },
       [](DataPlane& t) { EXPECT_FALSE(t.plane().lanHintNextAt(q(t.nasA.deviceId()))); }},
      {"the stability policy: the first route after it is taken at once",
       [](DataPlane& t) { ASSERT_EQ(t.ensure(t.entryOf(t.nasA)).transport, ConnTransport::lan); },
       [&tunnel](DataPlane& t) {
         // Had the policy outlived the forgetting, this first tunnel sighting would still be
         // answered with lan, as in the route test above.
         t.scripted.push_back(tunnel);
         EXPECT_EQ(t.ensure(t.entryOf(t.nasA)).transport, ConnTransport::cloudflare);
       }},
      {"the sign-in retry time",
       [](DataPlane& t) {
         // With no members the NAS refuses the sign-in, which sets the retry time. The loop below
         // adds the member again for the rounds that need a session.
         fk::dataPlaneState(t.nasA).members.clear();
         t.ensure(t.entryOf(t.nasA));
         ASSERT_TRUE(t.plane().signInRetryAt(q(t.nasA.deviceId())));
       },
       [](DataPlane& t) { EXPECT_FALSE(t.plane().signInRetryAt(q(t.nasA.deviceId()))); }},
  };
  struct Forget {
    const char* name;
    std::function<void(DataPlane&)> run;
  };
  const Forget forgets[] = {
      {"sign-out", [](DataPlane& t) { t.plane().purgeAllSessions(); }},
      {"purge", [id](DataPlane& t) { test::runTask(t.plane().purgeNas(id)); }},
  };
  for (const Forget& forget : forgets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(forget.name) + ": " + c.name);
      // A new plane starts without state from the round before. The tokens and the membership live
      // outside the plane, so the next two lines reset them one by one.
      dropPlane();
      test::runTask(tokens->clear(id));
      fk::addMembership(nasA, uid, "user@example.com");
      link = ClientLink::ethernet;
      c.leaveStateBehind(*this);
      forget.run(*this);
      c.expectItGone(*this);
    }
  }
}

// The creation is waiting in the connect when its plane is destroyed. It has to notice this when
// it resumes, close the session that nobody will use and touch nothing of the plane; the empty
// probe list shows that it went no further.
TEST_F(DataPlane, ASessionConnectedAfterTheDataPlaneWentIsClosed) {
  const CardNasEntry entry = p2pOnly(entryOf(nasA));
  seedTokens(entry.deviceId);
  p2p->script.push_back({P2PSession{41006, QStringLiteral("late")}, true});
  test::Started<NasPlaneResult> creation(plane().ensureSession(entry));
  ASSERT_TRUE(test::waitUntil([&] { return p2p->held.size() == 1; }));

  dropPlane();
  p2p->release();
  ASSERT_TRUE(test::waitUntil([&] { return p2p->closes.contains(entry.deviceId); }));
  EXPECT_FALSE(p2p->sessionFor(entry.deviceId));
  EXPECT_TRUE(healthProbes.isEmpty());
  // The coroutine must come to its end while the fixture is still there; which result it gives is
  // left open.
  ASSERT_TRUE(test::waitUntil([&] { return creation.done(); }));
}

}  // namespace
}  // namespace lk
