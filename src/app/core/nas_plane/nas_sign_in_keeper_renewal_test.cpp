// The keeper against fake NAS devices on loopback: a stale sign-in is renewed by the
// real authentication interceptor of the session's client.
#include "core/nas_plane/nas_sign_in_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "core/api/auth_interceptor.h"
#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// One fake NAS with a user signed in on this computer.
struct SignedInNas {
  fk::FakeNas nas;
  std::string user;
  fk::TokenPair pair;
  // Counts only requests that passed the NAS's authentication; the server's own request count also
  // includes refused ones.
  std::atomic<int> meAnswered{0};

  SignedInNas() {
    // The handler keeps this, so the object must stay where it was built. The atomic member
    // already rules out copying and moving.
    nas.routeAuthed("GET", "/api/v1/me", [this](const fk::HttpRequest&, const std::string& userId) {
      ++meAnswered;
      return fk::HttpResponse::json(200, {{"id", userId}});
    });
    user = nas.addUser("owner@example.com").id;
    // Stays as first issued, so tests can compare it with what the store holds after a pass.
    pair = nas.signIn(user);
  }
  QString id() { return QString::fromStdString(nas.deviceId()); }
  fk::TokenStatus statusOf(const QString& access) {
    // Judges the token at the fake's system time, not at the wall clock that the tests set for the
    // keeper.
    return nas.withState(
        [&](fk::NasState& s) { return s.tokens.check(access.toStdString(), "access", fk::systemSeconds()).status; });
  }
};

class NasSignInKeeperRenewalTest : public ::testing::Test {
protected:
  void SetUp() override {
    setAuthLogForTesting([](const LogEntry&) {});
  }
  // An empty function takes the silent log sink away again, so it does not carry over into later
  // tests.
  void TearDown() override { setAuthLogForTesting({}); }

  // Ties the stored pair, the client and the card entry together under one device id. The client
  // works on the same token store as the keeper, so a pair it renews shows up in storedAccess. The
  // order of the calls is the order on the card.
  void signInHere(SignedInNas& nas) {
    test::runTask(tokens->save(nas.id(), QString::fromStdString(nas.pair.accessToken),
                               QString::fromStdString(nas.pair.refreshToken)));
    clients[nas.id()] = buildNasDio(
        QUrl(QString::fromStdString(nas.nas.baseUrl())), std::make_shared<ScopedTokenStore>(tokens, nas.id()), [] {},
        timers);
    CardNasEntry entry;
    entry.deviceId = nas.id();
    entry.role = "member";
    card.push_back(entry);
  }

  // The keeper's clock, this long after the access token's expiry.
  void setNowAfterExpiry(const SignedInNas& nas, qint64 seconds) {
    // The tests use this to bracket the staleness limit: 22 hours after expiry still counts as
    // fresh, 23 hours as stale.
    timers.setWallClock(QDateTime::fromSecsSinceEpoch(nas.pair.accessExpiresAt, Qt::UTC).addSecs(seconds));
  }

  QCoro::Task<NasPlaneResult> session(CardNasEntry entry) {
    // Every session succeeds at once with the client made in signInHere. A device id without one
    // makes at() throw.
    co_return NasPlaneResult{true, clients.at(entry.deviceId), ConnTransport::lan};
  }

  void keepAllFresh() {
    // The probe and activeProfile stay empty, so the pass begins with the card, and the card is
    // the only source of entries.
    NasSignInKeeper::Deps d;
    d.timers = &timers;
    d.tokens = tokens;
    // This lambda and the next only call member coroutines. Those hold the fixture's own pointer,
    // not the lambda's captures, so they stay valid while the task is suspended.
    d.readCardNases = [this]() -> QCoro::Task<std::optional<QList<CardNasEntry>>> { return cardNow(); };
    d.ensureSession = [this](CardNasEntry entry) { return session(std::move(entry)); };
    // Joins component, level and message, so a single comparison checks all three.
    d.log = [this](const LogEntry& e) { logs.push_back(e.component() + '|' + e.level() + '|' + e.message()); };
    NasSignInKeeper keeper(std::move(d));
    // Real time for the sockets; the virtual timers never move, so no client limit
    // can fire.
    test::runTask(keeper.keepAllFresh());
  }
  QCoro::Task<std::optional<QList<CardNasEntry>>> cardNow() { co_return card; }

  std::optional<QString> storedAccess(SignedInNas& nas) { return test::runTask(tokens->access(nas.id())); }
  std::optional<QString> storedRefresh(SignedInNas& nas) { return test::runTask(tokens->refresh(nas.id())); }

  // Declared first and therefore destroyed last, after the clients that were built with it.
  test::VirtualTimerSource timers;
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens = std::make_shared<NasTokenStore>(storage);
  std::map<QString, std::shared_ptr<HttpClient>> clients;
  QList<CardNasEntry> card;
  std::vector<QString> logs;
};

TEST_F(NasSignInKeeperRenewalTest, StaleSignInIsRenewedThroughOneMeRequest) {
  SignedInNas home;
  signInHere(home);
  // Without this the NAS could accept the old token, and no refresh would take place.
  home.nas.expireAccessTokens(home.user);
  setNowAfterExpiry(home, 23 * 3600);

  keepAllFresh();

  // One request was answered although two arrived: the first was refused, the refresh followed,
  // and the repeat carried the new token.
  EXPECT_EQ(home.meAnswered.load(), 1);
  EXPECT_EQ(home.nas.server().requestCount("GET", "/api/v1/me"), 2);  // refused, then repeated
  EXPECT_EQ(home.nas.server().requestCount("POST", "/api/v1/auth/refresh"), 1);
  const std::optional<QString> access = storedAccess(home);
  ASSERT_TRUE(access);
  EXPECT_NE(*access, QString::fromStdString(home.pair.accessToken));
  // The refresh token must change as well; keeping the old one beside a new access token would be
  // only half a renewal.
  EXPECT_NE(storedRefresh(home), QString::fromStdString(home.pair.refreshToken));
  EXPECT_EQ(home.statusOf(*access), fk::TokenStatus::valid);
  EXPECT_TRUE(logs.empty());
}

TEST_F(NasSignInKeeperRenewalTest, FreshSignInIsLeftAlone) {
  SignedInNas home;
  signInHere(home);
  setNowAfterExpiry(home, 22 * 3600);

  keepAllFresh();

  // The wildcards cover every method and path, so neither the probe path nor a refresh may have
  // been called.
  EXPECT_EQ(home.nas.server().requestCount("*", "*"), 0);
  EXPECT_EQ(storedAccess(home), QString::fromStdString(home.pair.accessToken));
}

TEST_F(NasSignInKeeperRenewalTest, FailedRenewalIsLoggedByTypeAndTheNextNasIsKept) {
  SignedInNas broken;
  SignedInNas good;
  // The failing NAS goes on the card first, so the good one is reached only if the pass carries on
  // after the failure.
  signInHere(broken);
  signInHere(good);
  // Makes the refresh itself fail: the old access token is refused, no new pair can be had, and
  // the request ends in an exception instead of an answer.
  broken.nas.withState([](fk::NasState& s) { s.refreshRefusalStatus = 503; });
  broken.nas.expireAccessTokens();
  good.nas.expireAccessTokens();
  // Two days, or 172800 seconds, is far beyond the limit, so the small gap between the two
  // sign-ins does not matter and both count as stale.
  setNowAfterExpiry(good, 2 * 24 * 3600);

  keepAllFresh();

  EXPECT_EQ(broken.meAnswered.load(), 0);
  EXPECT_EQ(good.meAnswered.load(), 1);
  EXPECT_NE(storedAccess(good), QString::fromStdString(good.pair.accessToken));
  // The broken NAS keeps its pair for a later try.
  EXPECT_EQ(storedAccess(broken), QString::fromStdString(broken.pair.accessToken));
  // The failure's type, nothing of its text (no server message, no address).
  EXPECT_EQ(logs, std::vector<QString>{"auth|warn|background sign-in renewal failed for a NAS: HttpFailure"});
}

}  // namespace
}  // namespace lk
