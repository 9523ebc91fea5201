/*
 * Checks how a WebDAV credential for a NAS is obtained, stored and revoked, and how a reachable
 * base URL is chosen among a NAS's LAN hosts. The credential tests share a fixture that joins a
 * fake NAS, a fake cloud, memory storage and virtual timers; they set up state or faults first and
 * then call obtain, which runs the whole exchange to its end. The URL tests use probes that the
 * test itself holds back, makes throw, or points at two fake NAS hosts.
 */
#include <gtest/gtest.h>

#include <QSysInfo>

#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/http/http_failure.h"
#include "core/identity/device_model_source.h"
#include "core/identity/install_identity.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "core/network/nas_probes.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/pending.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/webdav_token_routes.h"
#include "features/mount/mount_credentials.h"
#include "features/mount/mount_targets.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// A constant model makes the install label in the recognise body predictable, so that body can be
// compared as an exact string.
class FixedModel final : public DeviceModelSource {
public:
  QCoro::Task<std::optional<QString>> deviceModel() override { co_return QString::fromLatin1("Box1,1"); }
};

// Holds both servers and the client side of one signed-in cloud user. The tests steer it through
// its public fields: a null active client means no NAS session, and an empty idToken means no
// cloud session.
class NasMountAuthTest : public ::testing::Test {
public:
  // The same member id links the two servers: the cloud issues the ID token for it, and the NAS
  // has a membership for it, which is what lets recognise succeed by default.
  NasMountAuthTest() {
    fk::installDataPlaneRoutes(nas);
    fk::installWebdavTokenRoutes(nas);
    member = cloud.addUser("member@example.com").uid;
    nasUser = fk::addMembership(nas, member, "member@example.com");
    idToken = QString::fromStdString(cloud.issueIdToken(member));
  }
  void TearDown() override {
    if (active) active->close();
  }

  QString base() const { return QString::fromStdString(nas.baseUrl()); }

  // The services read the fixture's fields when they are called, not when they are made, so a test
  // may change active or idToken at any time before obtain. They capture the fixture, which
  // therefore has to outlive the returned object.
  NasMountAuth makeAuth() {
    NasMountAuth::Services services;
    services.activeClient = [this] { return active; };
    services.refreshIdToken = [this] { return currentIdToken(); };
    services.bareClient = [this](QString url) {
      auto client = buildBareNasDio(QUrl(url), timers);
      // Kept so that a test can count the clients made and see whether they were closed after use.
      bareClients.push_back(client);
      return client;
    };
    services.installFields = [this] { return identity.bodyFields(); };
    return NasMountAuth(store, std::move(services));
  }
  QCoro::Task<QString> currentIdToken() { co_return QString(idToken); }

  // Each call builds a new NasMountAuth, so what carries over between calls is the fixture's
  // state, such as the credential stored for "dev-1". The local auth object stays alive until the
  // task has finished.
  MountAuthResult obtain(const QString& url, bool isCurrent, const QString& role = QStringLiteral("member")) {
    NasMountAuth auth = makeAuth();
    return test::runTaskVirtual(auth.obtain(url, QStringLiteral("dev-1"), isCurrent, role), timers);
  }

  // Gives the fixture a live NAS session. The tokens are saved before the client is built on that
  // store, and the access token is kept so that tests can tell requests made over this session
  // from others.
  void signInActive() {
    const fk::TokenPair pair = nas.signIn(nasUser);
    sessionBearer = pair.accessToken;
    auto tokens = std::make_shared<PendingTokenStore>();
    test::runTask(tokens->save(QString::fromStdString(pair.accessToken), QString::fromStdString(pair.refreshToken)));
    active = buildNasDio(
        QUrl(base()), tokens, [] {}, timers);
  }

  // Replaces the recognise reply, and not only with errors: status 200 with a chosen body tests
  // how a successful but odd answer is read. failMint does the same for the mint.
  void failRecognize(int status, const std::string& body) {
    fk::Fault fault;
    fault.status = status;
    fault.body = body;
    nas.server().setFault("POST", "/api/v1/auth/recognize", fault);
  }
  void failMint(int status, const std::string& body) {
    fk::Fault fault;
    fault.status = status;
    fault.body = body;
    nas.server().setFault("POST", "/api/v1/webdav-tokens", fault);
  }

  // A credential where a failure was expected is recorded as a test failure first. The fallback
  // value then only spares the std::get, which would throw, so even a test expecting error cannot
  // pass by it.
  static MountAuthFailure failureOf(const MountAuthResult& result) {
    EXPECT_TRUE(std::holds_alternative<MountAuthFailure>(result));
    return std::holds_alternative<MountAuthFailure>(result) ? std::get<MountAuthFailure>(result)
                                                            : MountAuthFailure::error;
  }

  fk::FakeNas nas{fk::FakeNas::Options{"127.0.0.3"}};
  fk::FakeCloud cloud;
  test::VirtualTimerSource timers;
  // Members are constructed in the order declared: storage has to come before store and identity,
  // and model before identity, as they are built from them.
  MemorySecureStorage storage;
  SecureMountCredentialStore store{storage};
  FixedModel model;
  InstallIdentity identity{storage, model};
  std::shared_ptr<HttpClient> active;
  std::vector<std::shared_ptr<HttpClient>> bareClients;
  std::string member;
  std::string nasUser;
  std::string sessionBearer;
  QString idToken;
};

TEST_F(NasMountAuthTest, GuestAndAStoredCredentialAskNothing) {
  EXPECT_EQ(failureOf(obtain(base(), false, QStringLiteral("guest"))), MountAuthFailure::guest);
  // Checked before the write below, which goes through the same storage. A guest is turned away
  // without even a look for a stored credential.
  EXPECT_EQ(storage.totalCalls(), 0);

  test::runTask(store.write(QStringLiteral("dev-1"), {QStringLiteral("old"), QStringLiteral("kept")}));
  const MountAuthResult result = obtain(base(), false);
  EXPECT_EQ(std::get<MountCredential>(result), (MountCredential{QStringLiteral("old"), QStringLiteral("kept")}));
  // The server has seen no request since the fixture was made, so this covers the guest call as
  // well as the stored credential.
  EXPECT_TRUE(nas.server().requests().empty());
}

TEST_F(NasMountAuthTest, TheCurrentNasMintsOverTheSessionAndStores) {
  signInActive();
  // The URL given leads away from the fake NAS on purpose. The mint still arrives there, which
  // shows that the current NAS is reached through the active client and not through this URL.
  const MountAuthResult result = obtain(QStringLiteral("http://192.0.2.1:1"), true);
  const auto& st = fk::webdavTokenState(nas);
  ASSERT_EQ(st.mints.size(), 1u);
  EXPECT_EQ(st.mints[0].bearer, sessionBearer);
  EXPECT_EQ(st.mints[0].body.dump(),
            nlohmann::json({{"label", "Drive: " + QSysInfo::machineHostName().toStdString()}}).dump());
  const MountCredential minted = std::get<MountCredential>(result);
  EXPECT_EQ(minted.id.toStdString(), st.mints[0].tokenId);
  // The credential returned is also the one stored under the device id, so a later obtain can
  // reuse it.
  EXPECT_EQ(test::runTask(store.read(QStringLiteral("dev-1"))), minted);
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/auth/recognize"), 0);
}

TEST_F(NasMountAuthTest, AnotherNasRecognisesThenMintsWithThatBearerAlone) {
  const MountAuthResult result = obtain(base(), false);
  ASSERT_TRUE(std::holds_alternative<MountCredential>(result));
  const auto recognise = nas.server().requests("POST", "/api/v1/auth/recognize");
  ASSERT_EQ(recognise.size(), 1u);
  // Asked for after the exchange, the identity must still give the id that was already sent.
  const QString installId = test::runTask(identity.id());
  const std::string expected = R"({"id_token":")" + idToken.toStdString() + R"(","install_id":")" +
                               installId.toStdString() + R"(","install_label":"Linux · Box1,1"})";
  // A comparison of the raw text, so the order of the three keys matters as well as their values.
  EXPECT_EQ(recognise[0].body, expected);
  // The ID token travels in the body alone; no bearer goes along with it.
  EXPECT_FALSE(recognise[0].hasHeader("Authorization"));

  const auto& st = fk::webdavTokenState(nas);
  ASSERT_EQ(st.mints.size(), 1u);
  EXPECT_EQ(st.mints[0].userId, nasUser);
  const auto mintRequests = nas.server().requests("POST", "/api/v1/webdav-tokens");
  ASSERT_EQ(mintRequests.size(), 1u);
  // The mint uses the bearer that the NAS knows for this user, though the fixture has no active
  // session to take one from.
  EXPECT_EQ(mintRequests[0].header("Authorization"), "Bearer " + st.mints[0].bearer);
  // The background session went nowhere: only the identity and the credential are stored.
  for (const QString& key : storage.values().keys()) {
    EXPECT_FALSE(key.contains(QStringLiteral("access")) || key.contains(QStringLiteral("refresh")))
        << key.toStdString();
  }
  // One client served both requests. The fixture still holds a pointer to it, so it is closed by
  // an explicit call and not merely by being destroyed.
  ASSERT_EQ(bareClients.size(), 1u);
  EXPECT_TRUE(bareClients[0]->isClosed());
}

// Runs the exchange once per case with one thing broken. What a new interactive login could solve
// maps to needsInteractiveLogin; broken replies and server errors map to error.
TEST_F(NasMountAuthTest, FailuresMapToTheirKinds) {
  struct Case {
    const char* name;
    std::function<void(NasMountAuthTest&)> setUp;
    std::optional<MountAuthFailure> failure;  // none: a credential
  };
  // A real token is needed for the empty second factor case: its recognise reply is made up, but
  // the mint that follows goes to the fake NAS with this bearer.
  const std::string nasToken = nas.signIn(nasUser).accessToken;
  const std::vector<Case> cases = {
      {"no membership", [](NasMountAuthTest& t) { fk::dataPlaneState(t.nas).members.clear(); },
       MountAuthFailure::needsInteractiveLogin},
      {"second factor", [](NasMountAuthTest& t) { t.failRecognize(200, R"({"totp_token":"x"})"); },
       MountAuthFailure::needsInteractiveLogin},
      {"empty second factor",
       [nasToken](NasMountAuthTest& t) {
         // An empty totp_token counts as none, so the access token beside it is used and the case
         // ends with a credential.
         t.failRecognize(200, R"({"totp_token":"","access_token":")" + nasToken + R"("})");
       },
       std::nullopt},
      {"no cloud session", [](NasMountAuthTest& t) { t.idToken.clear(); }, MountAuthFailure::needsInteractiveLogin},
      {"recognise 500", [](NasMountAuthTest& t) { t.failRecognize(500, R"({"error_code":"INTERNAL"})"); },
       MountAuthFailure::error},
      {"recognise answered by a proxy's page",
       [](NasMountAuthTest& t) {
         // A status 502 with a body that is not JSON is still an answer, hence error and not
         // unreachable.
         t.nas.server().setFault(
             "POST", "/api/v1/auth/recognize",
             fk::Fault{.status = 502, .body = "<html>bad gateway</html>", .contentType = "text/html"});
       },
       MountAuthFailure::error},
      {"no access token", [](NasMountAuthTest& t) { t.failRecognize(200, R"({"refresh_token":"r"})"); },
       MountAuthFailure::error},
      {"access token not text", [](NasMountAuthTest& t) { t.failRecognize(200, R"({"access_token":5})"); },
       MountAuthFailure::error},
      {"mint 500", [](NasMountAuthTest& t) { t.failMint(500, R"({"error_code":"INTERNAL"})"); },
       MountAuthFailure::error},
      {"empty token", [](NasMountAuthTest& t) { t.failMint(201, R"({"id":"a","token":""})"); },
       MountAuthFailure::error},
      {"missing token", [](NasMountAuthTest& t) { t.failMint(201, R"({"id":"a"})"); }, MountAuthFailure::error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case before the next is set up. Without this, the credential stored by
    // the empty second factor case would answer the following ones with no request at all; the
    // members and the ID token are restored because two cases clear them.
    storage.values().clear();
    nas.server().clearFaults();
    fk::dataPlaneState(nas).members[member] = nasUser;
    idToken = QString::fromStdString(cloud.issueIdToken(member));
    c.setUp(*this);
    const MountAuthResult result = obtain(base(), false);
    if (c.failure) {
      EXPECT_EQ(failureOf(result), *c.failure);
      // A failed exchange leaves no credential behind, so the next attempt starts over.
      EXPECT_EQ(test::runTask(store.read(QStringLiteral("dev-1"))), std::nullopt);
    } else {
      EXPECT_TRUE(std::holds_alternative<MountCredential>(result));
    }
  }
}

TEST_F(NasMountAuthTest, AClosedPortIsUnreachableAndAStorageFailureAnError) {
  const uint16_t port = fk::closedLoopbackPort("127.0.0.3");
  EXPECT_EQ(failureOf(obtain(QStringLiteral("http://127.0.0.3:%1").arg(port), false)), MountAuthFailure::unreachable);

  signInActive();
  // Set for writes, and the session's tokens live in a store of their own, so the sign-in is
  // unaffected and the fault meets the saving of the new credential.
  storage.failWith(-1, MemorySecureStorage::kWrite);
  EXPECT_EQ(failureOf(obtain(base(), true)), MountAuthFailure::error);
}

// An id may be missing while a token may not: the table above has the missing token end in error,
// and here the missing id is kept as an empty string, both in the result and in the stored JSON.
TEST_F(NasMountAuthTest, AReplyWithoutIdIsStoredWithAnEmptyId) {
  signInActive();
  failMint(201, R"({"token":"tok"})");
  EXPECT_EQ(std::get<MountCredential>(obtain(base(), true)), (MountCredential{QString(), QStringLiteral("tok")}));
  EXPECT_EQ(storage.values().value(QStringLiteral("mount_webdav_token_dev-1")),
            QStringLiteral(R"({"id":"","token":"tok"})"));
}

TEST_F(NasMountAuthTest, RevokeDeletesTheTokenOverTheSession) {
  signInActive();
  const MountCredential minted = std::get<MountCredential>(obtain(base(), true));
  test::runTaskVirtual(revokeWebdavToken(active, minted.id), timers);
  // A reference to the server's live state, so the count at the end includes the deletes made
  // further down.
  const auto& st = fk::webdavTokenState(nas);
  ASSERT_EQ(st.deletes.size(), 1u);
  EXPECT_EQ(st.deletes[0].tokenId, minted.id.toStdString());
  EXPECT_EQ(st.deletes[0].bearer, sessionBearer);
  EXPECT_TRUE(st.tokens.empty());
  // Gone already: the NAS's 404 reaches the caller.
  EXPECT_THROW(test::runTaskVirtual(revokeWebdavToken(active, minted.id), timers), HttpFailure);
  // As a path segment, ".." would lead out of the token collection. It is refused before a request
  // is sent, so the count below stays at 2: the delete that worked and the one answered with 404.
  EXPECT_THROW(test::runTaskVirtual(revokeWebdavToken(active, QStringLiteral("..")), timers), std::invalid_argument);
  EXPECT_EQ(st.deletes.size(), 2u);
}

// Probes that answer when the test says so.
class HeldProbes {
public:
  MountProbe probe() {
    return [this](QString url) { return answer(std::move(url)); };
  }
  // Whoever comes first creates the gate, so a test may set an answer before or after the probe
  // asks for that URL.
  std::shared_ptr<Pending<bool>> gate(const QString& url) {
    auto& slot = gates_[url];
    if (!slot) slot = Pending<bool>::create();
    return slot;
  }
  QStringList asked;

private:
  QCoro::Task<bool> answer(QString url) {
    // Recorded before the first suspension, so a URL shows up in the list as soon as its probe is
    // started.
    asked.append(url);
    const bool ok = co_await gate(url)->wait();
    co_return ok;
  }
  QHash<QString, std::shared_ptr<Pending<bool>>> gates_;
};

CardNasEntry entryWith(QStringList ips, int port) {
  CardNasEntry entry;
  entry.deviceId = QStringLiteral("dev-1");
  entry.lan.ips = std::move(ips);
  entry.lan.port = port;
  return entry;
}

TEST(PickReachableBaseUrlTest, TheFirstInOrderWinsAfterAllAnswered) {
  HeldProbes probes;
  const QString a = QStringLiteral("http://10.0.0.1:7070");
  const QString b = QStringLiteral("http://10.0.0.2:7070");
  auto task =
      pickReachableBaseUrl(entryWith({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")}, 7070), probes.probe());
  EXPECT_EQ(probes.asked, (QStringList{a, b}));  // both on their way at once
  // The second host answers first, yet the first in the entry's order is chosen: order decides,
  // not speed.
  probes.gate(b)->set(true);
  probes.gate(a)->set(true);
  EXPECT_EQ(test::runTask(std::move(task)), a);

  HeldProbes onlyB;
  auto second =
      pickReachableBaseUrl(entryWith({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")}, 7070), onlyB.probe());
  // The first host answers, but with no, so the choice passes to the second.
  onlyB.gate(a)->set(false);
  onlyB.gate(b)->set(true);
  EXPECT_EQ(test::runTask(std::move(second)), b);

  HeldProbes none;
  EXPECT_EQ(test::runTask(pickReachableBaseUrl(entryWith({}, 7070), none.probe())), std::nullopt);
  EXPECT_TRUE(none.asked.isEmpty());
}

QCoro::Task<bool> failingProbe(QString url) {
  if (url.contains(QStringLiteral("10.0.0.1"))) throw std::runtime_error("connection refused");
  throw std::logic_error("probe wired wrong");
  // Never reached, but it makes the function a coroutine: the exceptions are then kept in the task
  // and surface where it is awaited, not in the call that starts the probe.
  co_return false;
}

// A probe that fails is a host that did not answer; a programming error goes on.
TEST(PickReachableBaseUrlTest, AFailedProbeIsNoAnswerButAProgrammingErrorGoesOn) {
  EXPECT_EQ(test::runTask(pickReachableBaseUrl(entryWith({QStringLiteral("10.0.0.1")}, 7070), failingProbe)),
            std::nullopt);
  EXPECT_THROW(test::runTask(pickReachableBaseUrl(entryWith({QStringLiteral("10.0.0.2")}, 7070), failingProbe)),
               std::logic_error);
}

TEST(PickReachableBaseUrlTest, AHostAnsweringAsAnotherNasGetsNothing) {
  fk::FakeNas impostor{fk::FakeNas::Options{"127.0.0.4", 0, {}, "nas-impostor"}};
  fk::FakeNas real{fk::FakeNas::Options{
      "127.0.0.5",
      static_cast<uint16_t>(std::stoi(impostor.baseUrl().substr(impostor.baseUrl().rfind(':') + 1))),
      {},
      "nas-real"}};
  fk::installDataPlaneRoutes(impostor);
  test::VirtualTimerSource timers;
  NasProbes probes{timers};
  // The impostor comes first, so it would win by order if its answer were accepted; picking the
  // second host shows that it was refused by its device id.
  CardNasEntry entry = entryWith({QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5")},
                                 QUrl(QString::fromStdString(real.baseUrl())).port());
  entry.deviceId = QStringLiteral("nas-real");
  const auto picked =
      test::runTaskVirtual(pickReachableBaseUrl(entry, nasIdentityProbe(probes, entry.deviceId)), timers);
  EXPECT_EQ(picked, QString::fromStdString(real.baseUrl()));
  EXPECT_EQ(impostor.server().requestCount("POST", "/api/v1/auth/recognize"), 0);
}

}  // namespace
}  // namespace lk
