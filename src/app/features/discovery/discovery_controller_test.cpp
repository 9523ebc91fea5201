/*
 * Runs DiscoveryController against fake NAS servers on loopback addresses and checks its state,
 * its requests and its side effects. The fixture's build() returns a controller wired to the
 * fakes, run() drives a task to its result, and counters record session syncs, second-factor gates
 * and the sweep's prefix requests. The scan tests pin down the merge order and what survives a
 * scan. The auto-connect tests put one NAS behind the selection and follow a member, a pending
 * second factor, a stranger and a server error.
 */
#include "features/discovery/discovery_controller.h"

#include <gtest/gtest.h>

#include "features/discovery/discovery_test_fixture.h"

namespace lk {
namespace {

using namespace discovery_test;
namespace fk = lk::fakes;
using connmgr_test::q;

// One row of the scan table: the link state and cached profile that go in, the ids expected in
// list order, and a check of the entries, left empty where the ids say enough.
struct ScanCase {
  const char* name;
  ConnectivityKinds link;
  bool linkFails = false;
  std::optional<ConnectionProfile> cached;
  QStringList ids;
  std::function<void(const QList<NasDevice>&)> check;
};

TEST_F(DiscoveryTest, ScanMergesTheSourcesByIdInTheirOrder) {
  // The NAS on this computer gets an owner first, so that the claimed and claimedBy values
  // expected below can come from its own probe.
  localNas.claim(localNas.addUser("owner@example.test", "Owner", "owner").id);
  // The NAS on this computer seen on the LAN too, a NAS that mDNS and the sweep both
  // find, one only the sweep finds, and a remembered NAS that answers elsewhere.
  fk::FakeNas localOnLan{fk::FakeNas::Options{.host = "127.0.185.2", .port = kFirstNasPort, .deviceId = "nas-local"}};
  fk::FakeNas both{
      fk::FakeNas::Options{.host = "127.0.185.3", .port = kFirstNasPort, .deviceId = "nas-lan", .name = "Swept"}};
  fk::FakeNas sweptOnly{fk::FakeNas::Options{.host = "127.0.185.4", .port = kFirstNasPort, .deviceId = "nas-swept"}};
  fk::FakeNas remembered{fk::FakeNas::Options{.host = "127.0.185.10", .deviceId = "nas-cached"}};
  announce("a", "nas-local", "Announced local", "192.0.2.1");
  announce("b", "nas-dup", "One", "192.0.2.2");
  announce("c", "nas-lan", "Announced", "192.0.2.3");
  announce("d", "nas-dup", "Two", "192.0.2.4");
  // The fake was given no fixed port, so the port is read back and written into the cached
  // profiles.
  const int rememberedPort = remembered.port();
  const ConnectionProfile cachedElsewhere =
      lanProfile("nas-cached", "Cellar", {"127.0.185.9", "127.0.185.10"}, rememberedPort);  // nobody at .9: refused
  const int closedPort = fk::closedLoopbackPort();
  // Both addresses lead to a closed port, so no candidate is healthy and the entry has to come
  // from the profile alone.
  const ConnectionProfile cachedGone = lanProfile("nas-gone", "Attic", {"127.0.185.11", "127.0.185.12"}, closedPort);
  // Its id is announced by mDNS, but its address leads to the remembered server: a needless probe
  // would raise the health count checked at the end.
  const ConnectionProfile cachedFound = lanProfile("nas-lan", "Old name", {"127.0.185.10"}, rememberedPort);
  const ConnectionProfile cachedNoAddress = lanProfile("nas-empty", "Empty", {}, rememberedPort);

  // The rows share the servers and announcements. Worked order for the first: the local probe
  // gives nas-local; the announcements nas-local, nas-dup, nas-lan, nas-dup add two places, the
  // second nas-dup reusing the first's; the sweep adds nas-swept; the cached profile adds
  // nas-cached last.
  const std::vector<ScanCase> cases = {
      {"every source, the cached NAS healthy at its second address",
       {ConnectivityKind::ethernet},
       false,
       cachedElsewhere,
       {"nas-local", "nas-dup", "nas-lan", "nas-swept", "nas-cached"},
       [&](const QList<NasDevice>& d) {
         // This computer's NAS: first, once, with the local probe's data.
         EXPECT_EQ(d[0].ip, kLocalHost);
         EXPECT_EQ(d[0].port, localNas.port());
         EXPECT_EQ(d[0].name, "Desk");
         EXPECT_TRUE(d[0].claimed);
         EXPECT_TRUE(d[0].claimedBy.has_value());
         // Two announcements of one id: the first place, the last data.
         EXPECT_EQ(d[1].name, "Two");
         EXPECT_EQ(d[1].ip, "192.0.2.4");
         // The sweep's data at the mDNS place.
         EXPECT_EQ(d[2].name, "Swept");
         EXPECT_EQ(d[2].ip, "127.0.185.3");
         EXPECT_EQ(d[2].port, kFirstNasPort);
         // The cached NAS: the healthy candidate's host.
         EXPECT_EQ(d[4], (NasDevice{.id = "nas-cached",
                                    .name = "Cellar",
                                    .ip = "127.0.185.10",
                                    .port = rememberedPort,
                                    .platform = NasPlatform::desktop,
                                    .claimed = true,
                                    .online = true}));
       }},
      {"wifi sweeps too, the cached NAS gone",
       {ConnectivityKind::wifi},
       false,
       cachedGone,
       {"nas-local", "nas-dup", "nas-lan", "nas-swept", "nas-gone"},
       [&](const QList<NasDevice>& d) {
         // A remembered NAS that answers nowhere stays in the list: it takes the first cached
         // address, .11, and is marked offline.
         EXPECT_EQ(d[4], (NasDevice{.id = "nas-gone",
                                    .name = "Attic",
                                    .ip = "127.0.185.11",
                                    .port = closedPort,
                                    .platform = NasPlatform::desktop,
                                    .claimed = true,
                                    .online = false}));
       }},
      {"another link: no sweep, the cached NAS already found",
       {ConnectivityKind::vpn},
       false,
       cachedFound,
       {"nas-local", "nas-dup", "nas-lan"},
       [&](const QList<NasDevice>& d) {
         EXPECT_EQ(d[2].name, "Announced");  // mDNS's data, not the cached name
       }},
      {"no link: no sweep, a cached profile without addresses",
       {ConnectivityKind::none},
       false,
       cachedNoAddress,
       {"nas-local", "nas-dup", "nas-lan"},
       {}},
      {"a failing link check: no sweep",
       {ConnectivityKind::ethernet},
       true,
       std::nullopt,
       {"nas-local", "nas-dup", "nas-lan"},
       {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    link.deliver(c.link);
    link.setFailing(c.linkFails);
    // Storage is shared by the rows, so the previous row's profile must go; otherwise the row
    // without a cached profile would still find one.
    storage_->values().remove(QString::fromLatin1(ConnectionProfile::kCacheKey));
    if (c.cached) run(ConnectionProfile::persist(*storage_, *c.cached));
    // The counter runs on across the rows, so the difference is what belongs to this scan.
    const int asksBefore = prefixAsks;
    DiscoveryController& discovery = build();
    run(discovery.scan());
    const QList<NasDevice>& devices = discovery.state().devices;
    EXPECT_EQ(idsOf(devices), c.ids);
    const bool swept = c.ids.contains("nas-swept");
    // A sweep asks for its prefixes once. Zero shows that it was not started at all, which the ids
    // alone could not tell from a sweep that found nothing.
    EXPECT_EQ(prefixAsks - asksBefore, swept ? 1 : 0);
    // A failed EXPECT does not stop the test, and the checks index up to d[4]; the size guard
    // keeps them off a shorter list.
    if (c.check && devices.size() == c.ids.size()) c.check(devices);
  }
  // The first case only: the cached NAS found by another source is not probed.
  EXPECT_EQ(remembered.server().requestCount("GET", "/api/v1/health"), 1);
}

// The link is neither wifi nor ethernet, so no sweep adds devices, and with the cached profile
// emptied mDNS is the one source left that finds something.
TEST_F(DiscoveryTest, ScanReplacesTheListOnceAndKeepsTheSelectionAndFlags) {
  announce("a", "nas-one", "One", "192.0.2.1");
  link.deliver({ConnectivityKind::other});
  DiscoveryController& discovery = build([](DiscoveryControllerDeps& d) {
    d.cachedProfile = [] { return ready(std::nullopt); };
    // Without a co_return this lambda is an ordinary function: the exception leaves the call
    // itself, before there is a task to await. The scan must count that as finding nothing too.
    d.localNasProbe = []() -> QCoro::Task<std::optional<NasDevice>> { throw std::runtime_error("probe failed"); };
  });
  int changes = 0;
  QObject::connect(&discovery, &DiscoveryController::stateChanged, [&] { ++changes; });
  const NasDevice picked{.id = "nas-picked", .name = "Picked", .ip = "192.0.2.9", .port = 17071};
  discovery.select(picked);
  discovery.rearmJustClaimed();
  // The selection and the rearmed flag are set-up; restarting the count leaves just the changes
  // made by the scan.
  changes = 0;
  run(discovery.scan());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(idsOf(discovery.state().devices), QStringList{"nas-one"});  // a failing source finds nothing
  // The picked device is not among the scan's results, yet it stays selected: the selection does
  // not depend on the list.
  EXPECT_EQ(discovery.state().selected, picked);
  EXPECT_TRUE(discovery.state().justClaimed);
  EXPECT_EQ(prefixAsks, 0);
}

TEST_F(DiscoveryTest, ProfilesForADevice) {
  NasDevice local{.id = "nas-a", .name = "Desk", .ip = "127.0.0.1", .port = 17071, .lanIp = QString("192.0.2.5")};
  EXPECT_EQ(DiscoveryController::realIp(local), "192.0.2.5");
  // An empty LAN address counts as none, so realIp falls back to the device's ip.
  local.lanIp = QString();
  EXPECT_EQ(DiscoveryController::realIp(local), "127.0.0.1");
  const ConnectionProfile p = DiscoveryController::profileFor(local);
  EXPECT_EQ(p.deviceId, "nas-a");
  EXPECT_EQ(p.deviceName, "Desk");
  EXPECT_EQ(p.lan, (EndpointDetails{{"127.0.0.1"}, 17071, true}));
  // Blocks equal to default-constructed ones mean that the device alone gives no remote way in.
  EXPECT_EQ(p.cloudflare, CloudflareDetails());
  EXPECT_EQ(p.customDomain, CustomDomainDetails());
  EXPECT_EQ(p.p2p, P2PDetails());

  // The cached profile of the same device: its address first, the cached ones that
  // differ after it, the cached name and remote blocks kept.
  ConnectionProfile cached = lanProfile("nas-a", "Cellar", {"192.0.2.8", "127.0.0.1", "192.0.2.9"}, 17070);
  // A remote block that differs from the default makes it visible whether the merge keeps it or
  // drops it.
  cached.cloudflare.enabled = true;
  cached.cloudflare.url = QStringLiteral("https://tunnel.example.test");
  DiscoveryController& discovery =
      build([&](DiscoveryControllerDeps& d) { d.loadCachedProfile = [cached] { return ready(cached); }; });
  const ConnectionProfile merged = run(discovery.profileForAutoConnect(local));
  EXPECT_EQ(merged.lan.ips, (QStringList{"127.0.0.1", "192.0.2.8", "192.0.2.9"}));
  // The port comes from the device, 17071, and not from the cached profile's 17070, which may be
  // out of date.
  EXPECT_EQ(merged.lan.port, 17071);
  EXPECT_TRUE(merged.lan.healthy);
  EXPECT_EQ(merged.deviceName, "Cellar");
  EXPECT_EQ(merged.cloudflare, cached.cloudflare);
  // With another id the cached profile belongs to a different NAS, so nothing of it may leak in
  // and the result is plain profileFor.
  local.id = QStringLiteral("nas-other");
  EXPECT_EQ(run(discovery.profileForAutoConnect(local)), DiscoveryController::profileFor(local));
}

// Adds a NAS of its own to the shared fixture, with the routes that answer a sign-in. The user is
// no member of it until a test calls addMembership.
class AutoConnectTest : public DiscoveryTest {
protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    fk::installDataPlaneRoutes(nas);
    fk::dataPlaneState(nas).registryKey = "reg-auto";
  }
  // Describes the fake as a scan would list it; the port is taken from the running server, so the
  // selection reaches it.
  NasDevice device() const {
    return NasDevice{.id = q(nas.deviceId()),
                     .name = "Cellar",
                     .ip = "127.0.186.2",
                     .port = nas.port(),
                     .claimed = true,
                     .online = true};
  }
  // Counts the recognition requests that arrived at the NAS, which shows whether auto-connect
  // spoke to it.
  int recognitions() { return nas.server().requestCount("POST", "/api/v1/auth/recognize"); }

  // Members are constructed before SetUp runs, so the server already exists when the routes are
  // installed on it.
  fk::FakeNas nas{fk::FakeNas::Options{.host = "127.0.186.2", .deviceId = "nas-auto", .name = "Cellar"}};
};

TEST_F(AutoConnectTest, AMemberIsSignedInRememberedAndHisRevocationWithdrawn) {
  fk::addMembership(nas, uid.toStdString(), "ada@example.com");
  DiscoveryController& discovery = build();
  discovery.select(device());
  EXPECT_TRUE(run(discovery.tryAutoConnect()));

  EXPECT_TRUE(discovery.state().connected);
  EXPECT_EQ(syncs, 1);
  EXPECT_TRUE(gates.isEmpty());
  EXPECT_EQ(revocationDeletes(), 1);
  // No profile of this NAS was cached before, so profileForAutoConnect has nothing to merge and
  // the stored profile equals profileFor.
  const std::optional<ConnectionProfile> cached = run(ConnectionProfile::loadCached(*storage_));
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, DiscoveryController::profileFor(device()));
  const std::optional<AccountCard> card = run(cardStore->read(false));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->activeDeviceId, "nas-auto");
  ASSERT_TRUE(card->find("nas-auto"));
  // After a success the manager keeps the profile; the refusal and failure below must leave it
  // without one.
  EXPECT_EQ(manager_->profile()->deviceId, "nas-auto");
  // The ID token went to the NAS, and into no log line.
  const auto bodies = fk::dataPlaneState(nas).recognizeBodies;
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].value("id_token", ""), idToken.toStdString());
  for (const QString& line : debugLines()) EXPECT_FALSE(line.contains(idToken));
}

// A pending second factor still counts as taken: the call returns true and the state is connected,
// but the steps that need a session (the sync and the withdrawn revocation) do not run.
TEST_F(AutoConnectTest, ASecondFactorEntersTheGateWithoutWithdrawing) {
  fk::addMembership(nas, uid.toStdString(), "ada@example.com");
  fk::dataPlaneState(nas).totpRequired[uid.toStdString()] = true;
  DiscoveryController& discovery = build();
  discovery.select(device());
  EXPECT_TRUE(run(discovery.tryAutoConnect()));

  ASSERT_EQ(gates.size(), 1);
  EXPECT_FALSE(gates[0].first);  // verification, not set-up
  EXPECT_FALSE(gates[0].second.isEmpty());
  // The token handed to the gate must be one the NAS issued, or the code entered next could not be
  // matched to this sign-in.
  EXPECT_EQ(fk::dataPlaneState(nas).totpTokens.count(gates[0].second.toStdString()), 1u);
  EXPECT_TRUE(discovery.state().connected);
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(revocationDeletes(), 0);
  // The profile is stored although the second factor is still open, as completeAuth persists it
  // before looking at the outcome.
  EXPECT_TRUE(run(ConnectionProfile::loadCached(*storage_)));
}

TEST_F(AutoConnectTest, NotAMemberOrAFailureLeavesTheManagerWithoutAProfile) {
  DiscoveryController& discovery = build();
  discovery.select(device());
  EXPECT_FALSE(run(discovery.tryAutoConnect()));
  // Unconfiguring may still be under way when the call returns, so the manager has to settle
  // before its profile is read.
  settleManager();
  EXPECT_FALSE(manager_->profile());
  EXPECT_FALSE(discovery.state().connected);
  EXPECT_EQ(debugLines(),
            QStringList{"tryAutoConnect: recognize returned RecognizeResultStatus.notFound for nas-auto"});
  EXPECT_FALSE(run(ConnectionProfile::loadCached(*storage_)));

  // The NAS answers the recognition with an error of its own.
  debugLines().clear();
  // The user is a member from here on, so the false below can come from the injected 500 and not
  // from a missing membership.
  fk::addMembership(nas, uid.toStdString(), "ada@example.com");
  nas.server().setFault("POST", "/api/v1/auth/recognize",
                        fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL_DB","message":"db down"})"});
  EXPECT_FALSE(run(discovery.tryAutoConnect()));
  settleManager();
  EXPECT_FALSE(manager_->profile());
  ASSERT_EQ(debugLines().size(), 1);
  // Only the prefix is compared: id and error type, in the "type: message" form of
  // describeDiscoveryFailure.
  EXPECT_TRUE(debugLines()[0].startsWith("tryAutoConnect failed for nas-auto: ApiException: "))
      << debugLines()[0].toStdString();
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(revocationDeletes(), 0);
}

// Without a selection the call ends before a token is fetched, so neither the cloud service nor
// the NAS hears of it.
TEST_F(AutoConnectTest, NoSelectionSendsNothing) {
  DiscoveryController& discovery = build();
  EXPECT_FALSE(run(discovery.tryAutoConnect()));
  EXPECT_EQ(recognitions(), 0);
  EXPECT_EQ(service->tokenCalls, 0);
  EXPECT_TRUE(debugLines().isEmpty());
}

TEST_F(AutoConnectTest, JustClaimedIsConsumedOnceAndRearmed) {
  DiscoveryController& discovery = build();
  EXPECT_FALSE(discovery.consumeJustClaimed());
  discovery.rearmJustClaimed();
  EXPECT_TRUE(discovery.consumeJustClaimed());
  EXPECT_FALSE(discovery.consumeJustClaimed());
  discovery.rearmJustClaimed();
  // The mark is a flag and not a counter: two rearms still give a single true.
  discovery.rearmJustClaimed();
  EXPECT_TRUE(discovery.consumeJustClaimed());
  EXPECT_FALSE(discovery.state().justClaimed);
}

// Comparing addresses proves that the second call returned the same object and did not build
// another.
TEST_F(AutoConnectTest, TheGraphsModuleBuildsOneControllerForTheRun) {
  DiscoveryController& first = module->discoveryController();
  EXPECT_EQ(&module->discoveryController(), &first);
}

}  // namespace
}  // namespace lk
