/*
 * Checks the network helpers from the bottom up: address classification, listing of local
 * addresses, the client link and online flag derived from connectivity kinds, and finally the
 * counter of NetworkIdentity. Fixed services and interface lists replace the real system, and
 * polls run only when a test advances the virtual timers. The identity tests share one fixture
 * that starts on Wi-Fi plus VPN with a single private address.
 */
#include "core/network/network_identity.h"

#include <gtest/gtest.h>

#include "core/network/client_link.h"
#include "core/network/device_connectivity.h"
#include "core/network/interface_connectivity.h"
#include "core/network/ipv4_address.h"
#include "core/network/network_manager_connectivity.h"
#include "support/test_support.h"

namespace lk {
namespace {

using K = ConnectivityKind;
using Type = InterfaceInfo::Type;

// Defaults to a running Ethernet interface, so a test spells out only what differs.
InterfaceInfo iface(const QString& name, QStringList ipv4, Type type = Type::ethernet, bool up = true) {
  return InterfaceInfo{name, type, up, std::move(ipv4)};
}

TEST(IsPrivateIPv4, Table) {
  // Probes both edges of the 172.16 to 172.31 range from inside and outside, and texts with too
  // few or too many parts.
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},    {"192.168.1.10", true}, {"172.16.0.1", true},   {"172.31.255.255", true},
      {"172.32.0.1", false}, {"172.15.0.1", false},  {"169.254.1.1", false}, {"192.169.0.1", false},
      {"10.0.0", false},     {"100.64.0.1", false},  {"8.8.8.8", false},     {"x.168.1.1", false},
      {"10.0.0.1.5", false}, {"10.0.y.z", true},  // only the first two parts are examined
      {"10.x.0.1", false},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(isPrivateIPv4(QString::fromLatin1(address)), expected) << address;
}

TEST(LocalAddresses, PrivateOnlySortedAndPrefixesInInterfaceOrder) {
  FixedNetworkInterfaces ifs({iface("lo", {"127.0.0.1"}, Type::loopback),
                              iface("eth0", {"192.168.1.77", "169.254.3.3", "100.64.1.1"}),
                              iface("wlan0", {"10.0.0.5", "192.168.1.10", "8.8.4.4"}, Type::wifi)});
  EXPECT_EQ(localPrivateIPv4Addresses(ifs), (QStringList{"10.0.0.5", "192.168.1.10", "192.168.1.77"}));
  EXPECT_EQ(localNetworkPrefixes(ifs), (QStringList{"192.168.1", "10.0.0"}));

  ifs.setFailing(true);
  // The same failure is handled in two ways: the address list turns empty, while the prefixes let
  // the exception through.
  EXPECT_TRUE(localPrivateIPv4Addresses(ifs).isEmpty());
  EXPECT_THROW(localNetworkPrefixes(ifs), std::exception);
}

TEST(ClientLink, FromResultsAndCheck) {
  // Wi-Fi wins over Ethernet and both win over VPN, whatever the order of the list. An empty list
  // counts as no link, VPN or mobile alone as another one.
  const std::pair<ConnectivityKinds, ClientLink> cases[] = {
      {{K::wifi, K::vpn}, ClientLink::wifi},
      {{K::ethernet, K::wifi}, ClientLink::wifi},
      {{K::vpn, K::ethernet}, ClientLink::ethernet},
      {{K::vpn}, ClientLink::other},
      {{K::mobile}, ClientLink::other},
      {{K::none}, ClientLink::none},
      {{}, ClientLink::none},
  };
  for (const auto& [kinds, link] : cases) EXPECT_EQ(clientLinkFromResults(kinds), link);

  FixedConnectivityService service({K::ethernet});
  EXPECT_EQ(test::runTask(checkClientLink(service)), ClientLink::ethernet);
  service.setFailing(true);
  // A failed check means the link is unknown, which is reported as `other` and not as `none`.
  EXPECT_EQ(test::runTask(checkClientLink(service)), ClientLink::other);
}

TEST(ClientLink, MonitorFollowsStreamAndFallsBackToOtherOnError) {
  FixedConnectivityService service;
  ClientLinkMonitor monitor(service);
  EXPECT_EQ(monitor.link(), ClientLink::other);
  service.deliver({K::wifi});
  EXPECT_EQ(monitor.link(), ClientLink::wifi);
  service.deliverError(QStringLiteral("bus gone"));
  // The error replaces the Wi-Fi link seen before, but the monitor goes on listening, as the next
  // delivery shows.
  EXPECT_EQ(monitor.link(), ClientLink::other);
  service.deliver({K::none});
  EXPECT_EQ(monitor.link(), ClientLink::none);
}

TEST(DeviceConnectivity, FlagFromKindsAndFailedFirstCheck) {
  EXPECT_FALSE(DeviceConnectivity::onlineFor({}));
  EXPECT_FALSE(DeviceConnectivity::onlineFor({K::none}));
  // VPN alone is enough to be online.
  EXPECT_TRUE(DeviceConnectivity::onlineFor({K::vpn}));

  FixedConnectivityService service({K::none});
  DeviceConnectivity online(service);
  EXPECT_FALSE(online.online());
  service.deliver({K::ethernet});
  EXPECT_TRUE(online.online());

  FixedConnectivityService broken({K::none});
  broken.setFailing(true);
  DeviceConnectivity stays(broken);
  broken.deliver({K::none});  // no subscription after the failed first check
  // The flag starts as online and a failed check leaves it so; the `none` delivered afterwards is
  // not heard.
  EXPECT_TRUE(stays.online());
}

TEST(InterfaceConnectivity, KindsFromUpRunningInterfacesWithIPv4) {
  // Two Ethernet interfaces give the kind once. Loopback does not count, wlan0 has no address and
  // wlan1 is down, so Wi-Fi is missing.
  EXPECT_EQ(InterfaceConnectivity::kindsOf({iface("lo", {"127.0.0.1"}, Type::loopback), iface("eth0", {"192.168.1.2"}),
                                            iface("eth1", {"10.1.1.1"}), iface("wlan0", {}, Type::wifi),
                                            iface("wlan1", {"10.2.2.2"}, Type::wifi, false)}),
            (ConnectivityKinds{K::ethernet}));
  // A tunnel of type `other` yields no kind of its own, which leaves `none`.
  EXPECT_EQ(InterfaceConnectivity::kindsOf({iface("tun0", {"10.8.0.2"}, Type::other)}), (ConnectivityKinds{K::none}));

  // Changes are delivered by the poll, only when the kinds differ.
  test::VirtualTimerSource timers;
  FixedNetworkInterfaces ifs({iface("eth0", {"192.168.1.2"})});
  InterfaceConnectivity service(ifs, timers);
  QList<ConnectivityKinds> seen;
  QObject::connect(&service, &ConnectivityService::changed, [&](const ConnectivityKinds& k) { seen.append(k); });
  timers.advance(5'000);
  timers.advance(5'000);
  // Keeps the address and changes only the interface type, so the third poll reports a change of
  // kind alone.
  ifs.set({iface("wlan0", {"192.168.1.2"}, Type::wifi)});
  timers.advance(5'000);
  // Three polls give two deliveries, as the second found the same kinds as the first.
  EXPECT_EQ(seen, (QList<ConnectivityKinds>{{K::ethernet}, {K::wifi}}));
}

TEST(NetworkManagerConnectivity, TypeMapping) {
  EXPECT_EQ(NetworkManagerConnectivity::kindOfType(QStringLiteral("802-11-wireless")), K::wifi);
  EXPECT_EQ(NetworkManagerConnectivity::kindOfType(QStringLiteral("802-3-ethernet")), K::ethernet);
  EXPECT_EQ(NetworkManagerConnectivity::kindOfType(QStringLiteral("gsm")), K::mobile);
  EXPECT_EQ(NetworkManagerConnectivity::kindOfType(QStringLiteral("wireguard")), K::vpn);
  EXPECT_EQ(NetworkManagerConnectivity::kindOfType(QStringLiteral("bridge")), K::other);
  // Loopback maps to nothing and is left out, unlike the unfamiliar bridge type, which still
  // counts as `other`.
  EXPECT_EQ(NetworkManagerConnectivity::kindOfType(QStringLiteral("loopback")), std::nullopt);
}

// An identity is created inside each test and so is destroyed before the timers, service and
// interfaces it refers to.
struct IdentityFixture : ::testing::Test {
  test::VirtualTimerSource timers;
  FixedConnectivityService service{{K::wifi, K::vpn}};
  FixedNetworkInterfaces ifs{{iface("wlan0", {"192.168.1.10"}, Type::wifi)}};
};

TEST_F(IdentityFixture, KindsComparedSortedAndEachChangeCountsOnce) {
  NetworkIdentity identity(service, ifs, timers);
  service.deliver({K::vpn, K::wifi});  // same kinds, other order
  EXPECT_EQ(identity.value(), 0);

  // A new network: kinds change and a new address appears; the address read right
  // after the kinds change is the baseline, so the next poll does not count it.
  ifs.set({iface("eth0", {"10.0.0.5"})});
  service.deliver({K::ethernet});
  EXPECT_EQ(identity.value(), 1);
  timers.advance(5'000);
  EXPECT_EQ(identity.value(), 1);

  service.deliver({K::ethernet, K::wifi});
  service.deliver({K::wifi, K::ethernet});
  // One more than before: adding Wi-Fi counted, the same pair in reverse order did not.
  EXPECT_EQ(identity.value(), 2);
}

TEST_F(IdentityFixture, OnlyNewAddressesMoveTheCounter) {
  NetworkIdentity identity(service, ifs, timers);
  const InterfaceInfo second = iface("eth0", {"10.0.0.5", "100.64.0.9", "8.8.8.8"});

  // eth9 carries no private address, so the list compared by the poll is unchanged.
  ifs.set({iface("wlan0", {"192.168.1.10"}, Type::wifi), iface("eth9", {"100.64.0.9", "8.8.8.8"})});
  timers.advance(5'000);
  EXPECT_EQ(identity.value(), 0);  // public addresses never count

  ifs.set({iface("wlan0", {"192.168.1.10"}, Type::wifi), second});
  timers.advance(5'000);
  EXPECT_EQ(identity.value(), 1);  // joined a second network

  ifs.set({iface("wlan0", {"192.168.1.10"}, Type::wifi)});
  timers.advance(5'000);
  EXPECT_EQ(identity.value(), 1);  // unplugged: the held list keeps its address
  EXPECT_EQ(identity.addresses(), (QStringList{"10.0.0.5", "192.168.1.10"}));

  ifs.set({iface("wlan0", {"192.168.1.10"}, Type::wifi), second});
  timers.advance(5'000);
  EXPECT_EQ(identity.value(), 1);  // plugged in again: already held
}

TEST_F(IdentityFixture, PollSkippedOnlyWhileKindsAreMobileOrNone) {
  service.deliver({K::mobile});
  NetworkIdentity mobile(service, ifs, timers);
  // Taken after construction, because the constructor itself lists the interfaces once for its
  // baseline.
  const int callsBefore = ifs.calls();
  timers.advance(5'000);
  EXPECT_EQ(ifs.calls(), callsBefore);

  FixedConnectivityService unknown;
  unknown.setFailing(true);  // no kinds known
  NetworkIdentity identity(unknown, ifs, timers);
  ifs.set({iface("eth0", {"10.0.0.5"})});
  timers.advance(5'000);
  EXPECT_EQ(identity.value(), 1);
  // This identity lived through the same address change, but its mobile-only kinds kept it from
  // looking.
  EXPECT_EQ(mobile.value(), 0);
}

TEST_F(IdentityFixture, DestroyedIdentityLeavesNoTimer) {
  {
    NetworkIdentity identity(service, ifs, timers);
    // The one pending timer is the poll's.
    EXPECT_EQ(timers.pendingCount(), 1);
  }
  EXPECT_EQ(timers.pendingCount(), 0);
}

}  // namespace
}  // namespace lk
