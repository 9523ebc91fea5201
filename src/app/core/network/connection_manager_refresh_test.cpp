// The profile refreshes a check makes: the remote-access refetch from the account
// card and the LAN hints from the NAS's own profile.
#include "support/connection_manager_fixture.h"

namespace lk::connmgr_test {
namespace {

using fakes::FakeNas;

using RemoteAccessRefetchTest = ConnectionManagerFixture;

// Runs with the LAN down so that the check has to look for other routes. A card that brings a
// tunnel is merged and cached; an empty or unreadable card leaves the profile and the cache
// untouched. All three outcomes use up the same 30 s wait.
TEST_F(RemoteAccessRefetchTest, TheCardFillsEmptyBlocksAtMostEveryThirtySeconds) {
  struct Case {
    const char* name;
    bool cardHasTunnel;
    bool cardFails;
  };
  const Case cases[] = {
      {"card with the tunnel", true, false},
      {"card without an entry", false, false},
      {"card unreadable", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    FakeNas tunnel(nasOptions(true));
    start();
    const auto p = profile(lan);
    // account_ is shared by the cases, so the card and the list of asks are cleared before each
    // one.
    account_->card.reset();
    if (c.cardHasTunnel) account_->card = profile(lan, &tunnel);
    account_->cardFails = c.cardFails;
    account_->cardAsks.clear();
    // Counted before configure(), so the equality below also shows that configure() alone writes
    // nothing to the cache.
    const int writes = cacheWrites_;
    lan.server().setFault("*", "*", dropAll());
    run(manager_->configure(p));

    ASSERT_EQ(account_->cardAsks, QStringList{QString::fromLatin1(kDeviceId)});
    if (c.cardHasTunnel) {
      // The same check goes on with the filled profile and reaches the tunnel.
      EXPECT_EQ(manager_->profile()->cloudflare.url, q(tunnel.baseUrl()));
      EXPECT_EQ(cached_, manager_->profile());
      EXPECT_EQ(manager_->state().transport, ConnTransport::cloudflare);
    } else {
      EXPECT_EQ(manager_->profile(), p);
      EXPECT_EQ(cacheWrites_, writes);
      EXPECT_EQ(manager_->state().transport, ConnTransport::offline);
    }
    // Still incomplete (no P2P keys, no domain): asked again only after 30 s.
    for (int i = 0; i < 5; ++i) nextCheck();
    // Checks are 5 s apart: the five at 5 to 25 s ask nothing, and the sixth, at 30 s, asks again.
    EXPECT_EQ(account_->cardAsks.size(), 1);
    nextCheck();
    EXPECT_EQ(account_->cardAsks.size(), 2);
    // The manager goes before this case's lan and tunnel, which are destroyed at the end of the
    // loop body.
    manager_.reset();
  }
}

TEST_F(RemoteAccessRefetchTest, ACompleteProfileIsNotRefetched) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  start();
  auto p = profile(lan, &tunnel);
  // P2P is switched off here but its keys are filled in. That is enough for the block to count as
  // complete, so the enabled flag does not trigger a refetch.
  p.p2p = P2PDetails{false, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
  p.customDomain.domain = QStringLiteral("nas.example.invalid");
  lan.server().setFault("*", "*", dropAll());
  run(manager_->configure(p));
  EXPECT_EQ(manager_->state().transport, ConnTransport::cloudflare);
  EXPECT_TRUE(account_->cardAsks.isEmpty());
}

// The first configure() is parked inside its card request while a second one replaces the profile.
// The parked check must then finish without merging its card, whose tunnel belongs to the earlier
// device.
TEST_F(RemoteAccessRefetchTest, ACardThatArrivesAfterASwitchIsDropped) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  start();
  account_->card = profile(lan, &tunnel);
  account_->holdCard = true;
  lan.server().setFault("*", "*", dropAll());
  test::Started<void> first(manager_->configure(profile(lan)));
  ASSERT_TRUE(test::waitUntil([&] { return account_->cardGate.held() == 1; }));

  // Meanwhile another NAS is configured; the card has no entry for it.
  account_->holdCard = false;
  // Same LAN server, different device id: the identity alone separates the two profiles.
  auto other = profile(lan);
  other.deviceId = QStringLiteral("nas-other");
  other.deviceName = QStringLiteral("Other");
  run(manager_->configure(other));
  // No time has passed since the first ask, so the 30 s limit does not hold back a newly
  // configured NAS.
  ASSERT_EQ(account_->cardAsks.size(), 2);
  // Taken after the second configure() has finished, so a write by the late card would show up as
  // a difference.
  const int writes = cacheWrites_;
  account_->cardGate.open();
  ASSERT_TRUE(test::waitUntil([&] { return first.done(); }));
  test::drainEvents();
  EXPECT_EQ(manager_->profile(), other);
  EXPECT_EQ(cacheWrites_, writes);
}

class LanHintRefreshTest : public ConnectionManagerFixture {
protected:
  // On the tunnel; the NAS has moved to 127.0.0.2 and says so in its own profile.
  void startOnTunnel(FakeNas& lan, FakeNas& tunnel, FakeNas* moved) {
    start();
    base_ = profile(lan, &tunnel);
    // With each block filled the account card is not asked, which leaves the NAS's own profile as
    // the one source of changes in these tests.
    base_.p2p = P2PDetails{false, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
    base_.customDomain.domain = QStringLiteral("nas.example.invalid");
    if (moved) {
      // A copy of base_ that differs only in its LAN address and port, so a changed profile can
      // only come from the hint.
      ConnectionProfile own = base_;
      own.lan.ips = {QStringLiteral("127.0.0.2")};
      own.lan.port = moved->port();
      account_->fetched = own;
    }
    lan.server().setFault("*", "*", dropAll());
    run(manager_->configure(base_));
    ASSERT_EQ(manager_->state().transport, ConnTransport::cloudflare);
  }
  ConnectionProfile base_;
};

// The NAS's profile is fetched on each kind of link, but the new address is tried only on wifi or
// ethernet. On the others it gets no health request and nothing is stored.
TEST_F(LanHintRefreshTest, OnALocalLinkAnAnsweringHintBecomesTheFirstAddress) {
  struct Case {
    const char* name;
    ClientLink link;
    bool learned;
  };
  const Case cases[] = {
      {"wifi", ClientLink::wifi, true},
      {"ethernet", ClientLink::ethernet, true},
      {"other", ClientLink::other, false},
      {"none", ClientLink::none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    FakeNas tunnel(nasOptions(true));
    FakeNas moved(nasOptions(false, "127.0.0.2"));
    link_ = c.link;
    account_->remembered.clear();
    startOnTunnel(lan, tunnel, &moved);
    EXPECT_EQ(account_->fetches, 1);
    if (!c.learned) {
      EXPECT_EQ(manager_->profile(), base_);
      EXPECT_EQ(moved.server().requestCount("GET", "/api/v1/health"), 0);
      EXPECT_TRUE(account_->remembered.isEmpty());
    } else {
      // The answering address goes in front and the old one stays behind it as a fallback, while
      // the single port is replaced by the new one.
      const QStringList ips{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")};
      EXPECT_EQ(manager_->profile()->lan.ips, ips);
      EXPECT_EQ(manager_->profile()->lan.port, moved.port());
      EXPECT_EQ(cached_, manager_->profile());
      ASSERT_EQ(account_->remembered.size(), 1);
      EXPECT_EQ(account_->remembered[0], manager_->profile());
      // The route moves to the LAN through the race, as a better route (third sighting).
      nextCheck();
      EXPECT_EQ(nextCheck().transport, ConnTransport::cloudflare);
      EXPECT_EQ(nextCheck().transport, ConnTransport::lan);
      EXPECT_EQ(manager_->activeUrl(), q(moved.baseUrl()));
    }
    manager_.reset();
    // The counter lives in account_, which outlasts the manager, and the next case again expects
    // exactly one fetch.
    account_->fetches = 0;
  }
}

// A failed fetch still lengthens the wait: the gaps are 10 s, 30 s and 120 s, which gives 0, 10,
// 40 and 160 s. The loop runs to 200 s to show that no further fetch follows soon after the last.
TEST_F(LanHintRefreshTest, FetchesBackOffEvenWhenTheyFail) {
  FakeNas lan(nasOptions());
  FakeNas tunnel(nasOptions(true));
  startOnTunnel(lan, tunnel, nullptr);  // every fetch fails
  // Fetched at 0 s, then at 10 s, 40 s and 160 s.
  QList<qint64> fetchedAt{timers_.monotonicMs()};
  while (timers_.monotonicMs() < 200'000) {
    const int before = account_->fetches;
    nextCheck();
    if (account_->fetches != before) fetchedAt << timers_.monotonicMs();
  }
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(fetchedAt, (QList<qint64>{0, 10'000, 40'000, 160'000}));
  EXPECT_EQ(manager_->profile(), base_);
}

// The NAS's own profile carries a new name plus one change per case. Both are merged, cached and
// remembered, but only a change that affects the routes makes the manager switch over.
TEST_F(LanHintRefreshTest, NewRemoteAccessIsMergedAndOnlyNewRoutesSwitchOver) {
  struct Case {
    const char* name;
    void (*change)(ConnectionProfile&);
    bool switches;
  };
  const Case cases[] = {
      {"health flag only", [](ConnectionProfile& p) { p.cloudflare.healthy = true; }, false},
      {"new signal key", [](ConnectionProfile& p) { p.p2p.signalKey = QStringLiteral("sk-2"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNas lan(nasOptions());
    FakeNas tunnel(nasOptions(true));
    ConnectionProfile own;
    {
      start();
      own = profile(lan, &tunnel);
      own.p2p = P2PDetails{false, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
      own.customDomain.domain = QStringLiteral("nas.example.invalid");
      own.deviceName = QStringLiteral("Renamed");
      c.change(own);
      account_->fetched = own;
      account_->remembered.clear();
    }
    // Starts from own and puts the old values back, so the two profiles differ in the name and in
    // the field the case changed, and nowhere else.
    auto p = own;
    p.deviceName = QStringLiteral("Home");
    p.cloudflare.healthy = false;
    p.p2p.signalKey = QStringLiteral("sk");
    lan.server().setFault("*", "*", dropAll());
    const quint64 generation = manager_->generation();
    run(manager_->configure(p));
    test::drainEvents();
    run(manager_->probe());
    // The merge takes the device name along with the remote-access blocks, as the check for
    // "Renamed" below confirms.
    const auto merged = p.withRemoteAccessFrom(own);
    EXPECT_EQ(manager_->profile(), merged);
    EXPECT_EQ(manager_->profile()->deviceName, QStringLiteral("Renamed"));
    EXPECT_EQ(cached_, merged);
    ASSERT_FALSE(account_->remembered.isEmpty());
    EXPECT_EQ(account_->remembered.last(), merged);
    // Only a new route set goes through applyProfile (a new generation).
    EXPECT_EQ(manager_->generation(), generation + (c.switches ? 2 : 1));
    manager_.reset();
  }
}

}  // namespace
}  // namespace lk::connmgr_test
