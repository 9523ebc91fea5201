/*
 * Drives a NasRouteState through P2P dials, tear-downs, resets and LAN-hint refreshes on virtual
 * time, with a fake P2P client and tokens kept in memory. The fixture hands the state a set of
 * hooks that read its fields when called and record their calls in its lists and counters, so a
 * test sets fields, runs one task and then checks what was recorded. Tests that need a clean
 * client or schedule put a new client in p2p_ first and then build a new state, because the state
 * receives the client when it is made. LanHintTest adds the hooks of the hint refresh to the same
 * fixture.
 */
#include "core/network/nas_route_state.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/api/token_store.h"
#include "core/p2p/fake_p2p_client.h"
#include "core/storage/memory_secure_storage.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Serves as both the client key and the token store's device id, so connects() and closes() are
// compared with this one value.
const QString kDevice = QStringLiteral("nas-route");
// Built from the session that opened() scripts: port 41000 and path token "tok".
const QString kBase = QStringLiteral("http://127.0.0.1:41000/tok");

// An access token whose `exp` lies the given seconds after now.
QString jwtExpiringIn(const QDateTime& now, qint64 seconds) {
  // Encodes one token segment: compact JSON in URL-safe base64 without padding, as the JWT format
  // asks.
  const auto part = [](const QJsonObject& json) {
    return QJsonDocument(json)
        .toJson(QJsonDocument::Compact)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  };
  const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")}};
  const QJsonObject payload{{QStringLiteral("exp"), now.toSecsSinceEpoch() + seconds}};
  // The third part is plain text, not a computed signature, so the token only serves where `exp`
  // is read without verification.
  return QString::fromLatin1(part(header) + '.' + part(payload) + ".sig");
}

// These helpers take their arguments by value because a coroutine keeps its own copy of them; a
// reference to a temporary could dangle after a suspension.
QCoro::Task<bool> answer(bool value) { co_return value; }
QCoro::Task<std::optional<QString>> idTokenOf(std::optional<QString> token) { co_return token; }
QCoro::Task<ClientLink> linkOf(ClientLink link) { co_return link; }
QCoro::Task<ConnectionProfile> profileOf(ConnectionProfile profile) { co_return profile; }
// The co_return is never reached, but it makes this a coroutine: the exception is kept in the task
// and surfaces where the task is awaited, not at the call.
QCoro::Task<ConnectionProfile> failWith(std::exception_ptr error) {
  std::rethrow_exception(error);
  co_return ConnectionProfile();
}
QCoro::Task<void> nothing() { co_return; }

FakeP2PClient::Outcome opened() {
  FakeP2PClient::Outcome outcome;
  outcome.session = P2PSession{41000, QStringLiteral("tok")};
  return outcome;
}

class NasRouteStateTest : public ::testing::Test {
protected:
  void SetUp() override { state_ = makeState(); }

  // Hands over the client that p2p_ holds at this moment. A test that replaces p2p_ must call this
  // again, or the state goes on using the old client.
  std::unique_ptr<NasRouteState> makeState() {
    NasRouteState::Options options;
    options.timers = &timers_;
    options.p2p = p2p_;
    options.p2pKey = kDevice;
    return std::make_unique<NasRouteState>(std::move(options));
  }

  // A dial whose probe answers `answers` and whose hooks are counted.
  NasRouteState::DialSteps steps(bool answers = true) {
    // The hooks capture the fixture, not the state, so they stay valid when a test destroys state_
    // in the middle of a dial.
    NasRouteState::DialSteps s;
    s.details = P2PDetails{true, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
    s.tokens = tokens_;
    s.deviceId = kDevice;
    s.freshIdToken = [this] { return idTokenOf(cloudIdToken_); };
    // Reads the field on each call, which lets a test supersede a dial that is already running.
    s.superseded = [this] { return superseded_; };
    s.probe = [this, answers](QString base) {
      probed_ << base;
      return answer(answers);
    };
    s.noSignIn = [this] { ++noSignIn_; };
    s.unanswered = [this](const QString&) { ++unanswered_; };
    s.answered = [this](const QString&) { ++answered_; };
    return s;
  }
  // Returns only once the dial has ended. Tests that must act while the connect is pending start
  // dialP2p through test::Started instead.
  std::optional<QString> dial(NasRouteState::DialSteps s) {
    return test::runTaskVirtual(state_->dialP2p(std::move(s)), timers_);
  }
  // The refresh token is fixed, and the credentials test looks for exactly this text in the
  // connect call.
  void saveAccess(const QString& access) { test::runTask(tokens_->save(kDevice, access, QStringLiteral("refresh"))); }

  // Declared first and therefore destroyed last: state_ holds a pointer to these timers, and as
  // the last member it goes first.
  test::VirtualTimerSource timers_;
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens_ = std::make_shared<NasTokenStore>(storage_);
  std::shared_ptr<FakeP2PClient> p2p_ = std::make_shared<FakeP2PClient>();
  std::optional<QString> cloudIdToken_;
  bool superseded_ = false;
  QStringList probed_;
  int noSignIn_ = 0;
  int unanswered_ = 0;
  int answered_ = 0;
  std::unique_ptr<NasRouteState> state_;
};

TEST(StepSchedule, WaitsGrowAlongTheStepsAndTheLastRepeatsUntilAReset) {
  StepSchedule schedule({10, 30, 120});
  EXPECT_TRUE(schedule.due(0));
  // Each pair is an arm time and the due time it must give. The steps add up as 0+10=10, 10+30=40
  // and 40+120=160; after that the last step repeats, 160+120=280 and 280+120=400.
  const std::pair<qint64, qint64> armings[] = {{0, 10}, {10, 40}, {40, 160}, {160, 280}, {280, 400}};
  for (const auto& [at, next] : armings) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(schedule.due(at));
    schedule.arm(at);
    EXPECT_EQ(schedule.nextAt(), next);
    // One unit before the due time is still too early; the next round's ASSERT shows that the due
    // time itself is enough.
    EXPECT_FALSE(schedule.due(next - 1));
  }
  schedule.reset();
  EXPECT_TRUE(schedule.due(0));
  // 510 is 500 plus the first step of 10, so the reset also took the schedule back to its
  // beginning and did not merely clear the due time.
  schedule.arm(500);
  EXPECT_EQ(schedule.nextAt(), 510);
}

TEST_F(NasRouteStateTest, TheCredentialsSentDependOnWhatIsStored) {
  struct Case {
    const char* name;
    std::optional<qint64> accessExpiresIn;  // none: no access token stored
    std::optional<QString> cloudIdToken;
    bool dials;
    bool sendsRefresh;
  };
  // The first two rows bracket the point at which a token counts as about to expire: with 120 s
  // left it goes alone, with 30 s left the refresh token goes with it.
  const Case cases[] = {
      {"access token good for 2 minutes", 120, std::nullopt, true, false},
      {"access token expiring in 30 s", 30, std::nullopt, true, true},
      {"no access token, a cloud ID token", std::nullopt, QStringLiteral("cloud-id"), true, false},
      {"no access token, an empty cloud ID token", std::nullopt, QString(), false, false},
      {"no access token, no cloud ID token", std::nullopt, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client per row keeps connects() from including the calls of earlier rows.
    p2p_ = std::make_shared<FakeP2PClient>();
    p2p_->script(opened());
    state_ = makeState();
    noSignIn_ = 0;
    // Without this the rows that expect no access token would still find the one saved by the row
    // before.
    test::runTask(tokens_->clear(kDevice));
    QString access;
    if (c.accessExpiresIn) {
      // Expiry is counted from the virtual clock the state is given, not from the system clock.
      access = jwtExpiringIn(timers_.now(), *c.accessExpiresIn);
      saveAccess(access);
    }
    cloudIdToken_ = c.cloudIdToken;

    const auto base = dial(steps());
    // With nothing to sign in with, the client is never asked, the owner is told once, and no
    // back-off is armed, so a later sign-in need not wait.
    if (!c.dials) {
      EXPECT_FALSE(base);
      EXPECT_TRUE(p2p_->connects().isEmpty());
      EXPECT_EQ(noSignIn_, 1);
      EXPECT_FALSE(state_->p2pNotBefore());
      continue;
    }
    EXPECT_EQ(base, kBase);
    ASSERT_EQ(p2p_->connects().size(), 1);
    const auto& call = p2p_->connects()[0];
    EXPECT_EQ(call.key, kDevice);
    EXPECT_EQ(call.accessToken, access);
    // In this table a cloud ID token occurs only where no access token is stored, and only there
    // may it reach the client.
    EXPECT_EQ(call.idToken, c.accessExpiresIn ? std::nullopt : c.cloudIdToken);
    EXPECT_EQ(call.refreshToken, c.sendsRefresh ? std::optional<QString>(QStringLiteral("refresh")) : std::nullopt);
  }
}

TEST_F(NasRouteStateTest, EveryOutcomeOfADialLeavesItsMark) {
  enum class Outcome { connectFails, connectFailsWithoutBackoff, notAnswering, answering };
  struct Case {
    const char* name;
    Outcome outcome;
    // Whether a back-off lying in the future is left behind, and below it whether the session was
    // closed at the client.
    bool armed;
    bool closed;
  };
  const Case cases[] = {
      {"the connect fails", Outcome::connectFails, true, false},
      {"the connect fails, the owner wants no back-off", Outcome::connectFailsWithoutBackoff, false, false},
      {"the NAS does not answer through the session", Outcome::notAnswering, true, true},
      {"the NAS answers", Outcome::answering, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p2p_ = std::make_shared<FakeP2PClient>();
    const bool opens = c.outcome == Outcome::notAnswering || c.outcome == Outcome::answering;
    // The rows whose connect must fail leave the client unscripted.
    if (opens) p2p_->script(opened());
    state_ = makeState();
    // An earlier failure: a success clears its arm time.
    state_->armP2p();
    // Moves to the very moment the earlier back-off ends, so an arm time that is later than now
    // after the dial can only come from this dial.
    timers_.advance(*state_->p2pNotBefore() - timers_.monotonicMs());
    saveAccess(QStringLiteral("access"));
    unanswered_ = answered_ = 0;
    auto s = steps(c.outcome == Outcome::answering);
    // The `failed` hook answers whether a failed connect should arm the back-off; the other rows
    // leave it unset.
    if (c.outcome == Outcome::connectFailsWithoutBackoff) s.failed = [] { return false; };

    const auto base = dial(std::move(s));
    // Lets work still queued in the event loop finish before closes() is read.
    test::drainEvents();
    // The comparison is strict because the earlier arm time may still be stored; being equal to
    // now, it does not count as armed.
    EXPECT_EQ(state_->p2pNotBefore().has_value() && *state_->p2pNotBefore() > timers_.monotonicMs(), c.armed);
    EXPECT_EQ(p2p_->closes(), c.closed ? QStringList{kDevice} : QStringList{});
    EXPECT_EQ(unanswered_, c.outcome == Outcome::notAnswering ? 1 : 0);
    // The probe goes through the session, so it runs exactly where the connect opened one.
    EXPECT_EQ(probed_.isEmpty(), !opens);
    if (c.outcome == Outcome::answering) {
      EXPECT_EQ(base, kBase);
      EXPECT_EQ(answered_, 1);
      EXPECT_EQ(state_->sessionBase(), kBase);
      // Virtual time stands still between the answer and this check, so both stamps must equal the
      // current time exactly.
      EXPECT_EQ(state_->sessionHealth()->lastAnswerMs(), timers_.monotonicMs());
      EXPECT_EQ(state_->p2pBackoff().connectedAtMs(), timers_.monotonicMs());
      EXPECT_FALSE(state_->p2pNotBefore());
    } else {
      EXPECT_FALSE(base);
      EXPECT_FALSE(state_->session());
    }
    // The probe log belongs to the fixture and outlives the row; left in place it would fail the
    // emptiness check of a later one.
    probed_.clear();
  }
}

TEST_F(NasRouteStateTest, ASupersededDialClosesItsSessionOnlyWhereItsOwnerAllows) {
  for (const bool mayClose : {true, false}) {
    SCOPED_TRACE(mayClose);
    p2p_ = std::make_shared<FakeP2PClient>();
    auto held = opened();
    // A held connect stays pending until release(), which leaves a gap in which to supersede the
    // dial.
    held.hold = true;
    p2p_->script(held);
    state_ = makeState();
    saveAccess(QStringLiteral("access"));
    // The first round leaves this set to true, and the second dial must start as a current one.
    superseded_ = false;
    auto s = steps();
    s.mayClose = [mayClose] { return mayClose; };
    test::Started<std::optional<QString>> dialing(state_->dialP2p(std::move(s)));
    // Superseding before the connect has reached the client would test a different path.
    ASSERT_TRUE(test::waitUntil([&] { return p2p_->heldCount() == 1; }));

    superseded_ = true;
    p2p_->release();
    ASSERT_TRUE(test::waitUntil([&] { return dialing.done(); }));
    test::drainEvents();
    EXPECT_FALSE(dialing.result());
    // Where the owner forbids it, the session stays open at the client even though this dial drops
    // it.
    EXPECT_EQ(p2p_->closes(), mayClose ? QStringList{kDevice} : QStringList{});
    EXPECT_TRUE(probed_.isEmpty());
    // Being superseded is not a failure of the NAS: no back-off is armed, and the session is not
    // even probed.
    EXPECT_FALSE(state_->p2pNotBefore());
    EXPECT_FALSE(state_->session());
  }
}

TEST_F(NasRouteStateTest, ASessionArrivingAfterItsStateWentIsClosed) {
  auto held = opened();
  held.hold = true;
  p2p_->script(held);
  saveAccess(QStringLiteral("access"));
  test::Started<std::optional<QString>> dialing(state_->dialP2p(steps()));
  ASSERT_TRUE(test::waitUntil([&] { return p2p_->heldCount() == 1; }));

  // Destroys the state while its connect is pending. The task lives on in `dialing` and must cope
  // with a state that is gone.
  state_.reset();
  p2p_->release();
  ASSERT_TRUE(test::waitUntil([&] { return dialing.done(); }));
  test::drainEvents();
  // The dial ends with an exception rather than an empty result, yet the late session is still
  // closed, as nobody is left to hold it.
  EXPECT_TRUE(dialing.failed());
  EXPECT_EQ(p2p_->closes(), QStringList{kDevice});
  EXPECT_FALSE(p2p_->sessionFor(kDevice));
  EXPECT_TRUE(probed_.isEmpty());
}

TEST_F(NasRouteStateTest, TearDownClosesTheSessionAndArmsUnlessSuperseded) {
  for (const bool superseded : {false, true}) {
    SCOPED_TRACE(superseded);
    p2p_ = std::make_shared<FakeP2PClient>();
    state_ = makeState();
    // Sets a session directly, without a dial, so closes() shows only what tearDown does.
    state_->useSession(kBase);
    test::runTaskVirtual(state_->tearDown([superseded] { return superseded; }), timers_);
    EXPECT_FALSE(state_->session());
    EXPECT_EQ(p2p_->closes(), QStringList{kDevice});
    // Session and client are cleaned up in both rounds; only the back-off depends on whether the
    // owner has moved on.
    EXPECT_EQ(state_->p2pNotBefore().has_value(), !superseded);
  }
}

TEST_F(NasRouteStateTest, ResetsClearWhatTheySay) {
  // Both rounds use the same state, so each sets up everything again before its reset.
  for (const bool everything : {false, true}) {
    SCOPED_TRACE(everything);
    state_->armP2p();
    state_->stability().evaluate(ConnTransport::lan);
    state_->lanHints().arm(timers_.monotonicMs());
    state_->useSession(kBase);
    state_->holdSignIn(1'000);
    if (everything) {
      state_->reset();
    } else {
      state_->resetCooldowns();
    }
    EXPECT_FALSE(state_->p2pNotBefore());
    EXPECT_EQ(state_->p2pBackoff().failures(), 0);
    EXPECT_FALSE(state_->stability().current());
    EXPECT_FALSE(state_->lanHints().nextAt());
    // resetCooldowns() keeps the session and the sign-in hold, while reset() drops these two as
    // well.
    EXPECT_EQ(state_->session().has_value(), !everything);
    EXPECT_EQ(state_->signInRetryAt().has_value(), !everything);
  }
  // The P2P client's session is its owner's to close.
  EXPECT_TRUE(p2p_->closes().isEmpty());
}

// The LAN-hint refresh of a NAS known at 127.0.0.7 whose own profile names two hints.
class LanHintTest : public NasRouteStateTest {
protected:
  void SetUp() override {
    NasRouteStateTest::SetUp();
    known_.deviceId = kDevice;
    known_.lan.ips = {QStringLiteral("127.0.0.7"), QStringLiteral("127.0.0.9")};
    known_.lan.port = 7070;
    own_ = known_;
    own_.lan.ips = {QStringLiteral("127.0.0.8"), QStringLiteral("127.0.0.9"), QStringLiteral("127.0.0.10")};
    own_.lan.port = 7071;
  }
  NasRouteState::LanHintSteps hintSteps() {
    NasRouteState::LanHintSteps s;
    // An empty result tells the refresh that the owner's view is no longer current.
    s.known = [this]() -> std::optional<ConnectionProfile> {
      if (stale_) return std::nullopt;
      return known_;
    };
    s.fetch = [this] {
      ++fetches_;
      return fetchError_ ? failWith(fetchError_) : profileOf(own_);
    };
    s.link = [this] { return linkOf(link_); };
    s.probe = [this](QString url) {
      probed_ << url;
      // Goes stale during the nth probe, before its answer is returned. The default of -1 equals
      // no list size, so it never triggers.
      if (probed_.size() == staleAfterProbes_) stale_ = true;
      return answer(answering_.contains(url));
    };
    s.learned = [this](ConnectionProfile updated) {
      learned_ << updated;
      return nothing();
    };
    return s;
  }
  void refresh(NasRouteState::LanHintSteps s) { test::runTaskVirtual(state_->refreshLanHints(std::move(s)), timers_); }

  ConnectionProfile known_;
  ConnectionProfile own_;
  ClientLink link_ = ClientLink::ethernet;
  QStringList answering_;
  std::exception_ptr fetchError_;
  bool stale_ = false;
  int staleAfterProbes_ = -1;
  int fetches_ = 0;
  QList<ConnectionProfile> learned_;
};

TEST_F(LanHintTest, TheFirstAnsweringHintGoesFirstAndTheScheduleStartsAgain) {
  answering_ = {QStringLiteral("http://127.0.0.10:7071")};
  refresh(hintSteps());
  // The NAS's addresses in its order, until one answers.
  EXPECT_EQ(probed_, (QStringList{QStringLiteral("http://127.0.0.8:7071"), QStringLiteral("http://127.0.0.9:7071"),
                                  QStringLiteral("http://127.0.0.10:7071")}));
  ASSERT_EQ(learned_.size(), 1);
  EXPECT_EQ(learned_[0].lan.ips,
            (QStringList{QStringLiteral("127.0.0.10"), QStringLiteral("127.0.0.7"), QStringLiteral("127.0.0.9")}));
  EXPECT_EQ(learned_[0].lan.port, 7071);
  // Success clears the schedule, so the next refresh need not wait.
  EXPECT_FALSE(state_->lanHints().nextAt());
}

TEST_F(LanHintTest, WhatEndsARefreshEarly) {
  struct Case {
    const char* name;
    ClientLink link;
    bool fetchOffLan;
    std::exception_ptr fetchError;
    int staleAfterProbes;  // the owner's view goes stale after this many probes
    int fetches;
    int probes;
  };
  const Case cases[] = {
      {"off the local network", ClientLink::other, false, nullptr, -1, 0, 0},
      {"off the local network, fetched for the owner", ClientLink::none, true, nullptr, -1, 1, 0},
      {"the fetch fails", ClientLink::wifi, false, std::make_exception_ptr(std::runtime_error("refused")), -1, 1, 0},
      {"the owner moved on meanwhile", ClientLink::wifi, false, nullptr, 3, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state brings an unarmed schedule; with the old one the row before would hold this
    // refresh back.
    state_ = makeState();
    link_ = c.link;
    fetchError_ = c.fetchError;
    staleAfterProbes_ = c.staleAfterProbes;
    stale_ = false;
    fetches_ = 0;
    probed_.clear();
    answering_ = {QStringLiteral("http://127.0.0.10:7071")};
    auto s = hintSteps();
    s.fetchOffLan = c.fetchOffLan;
    refresh(std::move(s));
    EXPECT_EQ(fetches_, c.fetches);
    EXPECT_EQ(probed_.size(), c.probes);
    EXPECT_TRUE(learned_.isEmpty());
    // Either way the schedule moved on.
    EXPECT_EQ(state_->lanHints().nextAt(), timers_.monotonicMs() + 10'000);
  }
}

TEST_F(LanHintTest, ItsScheduleHoldsBackTheNextRefreshAndAProgrammingErrorGoesThrough) {
  // No address answers here, so the refresh ends without success and leaves its first wait of 10 s
  // armed.
  refresh(hintSteps());
  EXPECT_EQ(fetches_, 1);
  // 9,999 ms is one short of the wait, so no second fetch happens; the further 1 ms below makes it
  // due.
  timers_.advance(9'999);
  refresh(hintSteps());
  EXPECT_EQ(fetches_, 1);
  timers_.advance(1);
  fetchError_ = std::make_exception_ptr(std::logic_error("fetch before sign-in"));
  // A std::logic_error reaches the caller, whereas the std::runtime_error of the failing-fetch row
  // above was swallowed.
  EXPECT_THROW(refresh(hintSteps()), std::logic_error);
  EXPECT_EQ(fetches_, 2);
  // The second step, 30 s, is armed even though the refresh threw, so a repeated error cannot
  // cause a fetch on every call.
  EXPECT_EQ(state_->lanHints().nextAt(), timers_.monotonicMs() + 30'000);
}

TEST_F(LanHintTest, TheOwnersLookAtTheFetchedProfileCanEndIt) {
  for (const bool goOn : {true, false}) {
    SCOPED_TRACE(goOn);
    state_ = makeState();
    learned_.clear();
    // The first address probed would answer, so only the hook's result can keep the profile from
    // being learned.
    answering_ = {QStringLiteral("http://127.0.0.8:7071")};
    auto s = hintSteps();
    QList<ConnectionProfile> seen;
    s.onFetched = [&seen, goOn](ConnectionProfile known, ConnectionProfile fetched) {
      seen << known << fetched;
      return answer(goOn);
    };
    refresh(std::move(s));
    // The hook runs once, with the known profile first and the fetched one second, whichever way
    // it decides.
    EXPECT_EQ(seen, (QList<ConnectionProfile>{known_, own_}));
    EXPECT_EQ(learned_.size(), goOn ? 1 : 0);
  }
}

}  // namespace
}  // namespace lk
