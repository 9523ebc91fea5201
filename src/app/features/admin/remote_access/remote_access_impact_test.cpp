/*
 * Checks the remote-access assessment from its smallest rule up to the texts built on it. Two
 * parameterised suites feed tables of addresses and configurations to isLocalAddress and
 * assessRemoteAccess, so a new rule is mostly a new row. The plain tests then cover
 * assessRemoteAccessFor, which picks its inputs out of a connection state and a profile, and the
 * strings shown to the user. The assessments work on plain values, so no test needs a network or a
 * running NAS.
 */
#include "features/admin/remote_access/remote_access_impact.h"

#include <gtest/gtest.h>

#include <string>

namespace lk {
namespace {

// One address and the expected verdict; the URL is also printed when the row fails.
struct LocalCase {
  const char* url;
  bool local;
};

class LocalAddressTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalAddressTest, HostDecides) {
  const LocalCase& c = GetParam();
  EXPECT_EQ(isLocalAddress(QString::fromLatin1(c.url)), c.local) << c.url;
}

// The 172 rows sit on both sides of each edge of the private range: 15 and 32 are out, 16 and 31
// are in. Upper-case hosts check the lower-casing, and mylocal is local because it has no dot, not
// because of its ending.
INSTANTIATE_TEST_SUITE_P(
    Hosts, LocalAddressTest,
    ::testing::Values(LocalCase{"http://192.168.1.20:7070", true}, LocalCase{"http://127.0.0.1:7070", true},
                      LocalCase{"https://printer.local", true}, LocalCase{"http://nas:7070", true},
                      LocalCase{"http://[fd12::1]:7070", true}, LocalCase{"http://[fe80::1]/", true},
                      LocalCase{"http://[FC00::5]/", true}, LocalCase{"http://[2001:db8::1]/", false},
                      LocalCase{"http://[::1]:7070", true}, LocalCase{"http://LOCALHOST:7070", true},
                      LocalCase{"http://172.32.0.1", false}, LocalCase{"http://172.16.0.1", true},
                      LocalCase{"http://172.31.255.1", true}, LocalCase{"http://172.15.0.1", false},
                      LocalCase{"http://10.1.2.3", true}, LocalCase{"http://169.254.3.4", true},
                      LocalCase{"http://192.169.1.1", false}, LocalCase{"http://8.8.8.8", false},
                      LocalCase{"https://example.org", false}, LocalCase{"https://box.home.arpa", true},
                      LocalCase{"https://box.lan", true}, LocalCase{"https://box.internal", true},
                      // A suffix only counts after its dot.
                      LocalCase{"https://mylocal", true}, LocalCase{"https://notlocal.org", false},
                      LocalCase{"https://example.local.org", false}, LocalCase{"", false},
                      LocalCase{"not a url at all", false}, LocalCase{"http://", false}));

// A configuration with everything a route needs, switched as each row says.
struct ImpactCase {
  // Printed on failure and turned into the test's name, so it must stay unique among the rows.
  const char* name;
  bool cloudflare;
  QString hostname;
  QString url;
  bool larkspenDisabled;
  bool domain;
  QString domainName;
  bool p2p;
  bool tunnelHealthy;
  bool domainHealthy;
  bool p2pClient;
  ConnTransport transport;
  QString address;
  // Passed as directPending, which matters only to the p2p result.
  bool pending;
  RemoteAccessImpact expected;
};

// Fills the aggregate by position, so the parameters must keep the order in which
// RemoteAccessImpact declares its fields. Swapping two of these bools would still compile.
RemoteAccessImpact routes(bool local, bool p2p, bool cloudflare, bool domain) {
  return RemoteAccessImpact{local, p2p, cloudflare, domain};
}

class ImpactTest : public ::testing::TestWithParam<ImpactCase> {};

TEST_P(ImpactTest, RoutesThatRemain) {
  const ImpactCase& c = GetParam();
  RemoteAccessConfig config;
  config.cloudflareEnabled = c.cloudflare;
  config.cloudflareHostname = c.hostname;
  config.cloudflareUrl = c.url;
  config.larkspenAddressDisabled = c.larkspenDisabled;
  config.customDomainEnabled = c.domain;
  config.customDomain = c.domainName;
  config.p2pEnabled = c.p2p;
  // Each flag is compared separately below, so a failure shows which route was judged wrongly and
  // not just that the two structs differ.
  const RemoteAccessImpact got =
      assessRemoteAccess(config, c.tunnelHealthy, c.domainHealthy, c.p2pClient, c.transport, c.address, c.pending);
  EXPECT_EQ(got.isLocal, c.expected.isLocal) << c.name;
  EXPECT_EQ(got.p2p, c.expected.p2p) << c.name;
  EXPECT_EQ(got.cloudflare, c.expected.cloudflare) << c.name;
  EXPECT_EQ(got.customDomain, c.expected.customDomain) << c.name;
}

const QString kHost = QStringLiteral("nas.example.org");
// Differs from kHttp in its scheme alone, which isolates the rule that a tunnel known only by its
// URL must be on https.
const QString kHttps = QStringLiteral("https://quick.trycloudflare.com");
const QString kHttp = QStringLiteral("http://quick.trycloudflare.com");
const QString kDomain = QStringLiteral("files.example.org");
// A null QString, which isEmpty() reports as empty; it fills every text column that a row does not
// use.
const QString kNone;
using T = ConnTransport;

// The rows come mostly in pairs that change one condition. An unhealthy tunnel, for example,
// counts on T::cloudflare and stops counting on T::customDomain, with the configuration unchanged.
// The healthy tunnel row has an http URL on purpose: its host name alone makes it count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImpactTest,
    ::testing::Values(
        ImpactCase{"lan is local with no route", false, kNone, kNone, false, false, kNone, false, false, false, false,
                   T::lan, "http://192.168.1.2:7070", false, routes(true, false, false, false)},
        ImpactCase{"origin on a home address is local", false, kNone, kNone, false, false, kNone, false, false, false,
                   false, T::origin, "http://nas.local", false, routes(true, false, false, false)},
        ImpactCase{"origin on a public address is not", false, kNone, kNone, false, false, kNone, false, false, false,
                   false, T::origin, "https://example.org", false, routes(false, false, false, false)},
        ImpactCase{"a loopback address elsewhere is not local", false, kNone, kNone, false, false, kNone, false, false,
                   false, false, T::cloudflare, "http://127.0.0.1:7070", false, routes(false, false, false, false)},
        ImpactCase{"p2p with a client and nothing pending", false, kNone, kNone, false, false, kNone, true, false,
                   false, true, T::cloudflare, kHttps, false, routes(false, true, false, false)},
        ImpactCase{"p2p pending behind the tunnel does not count", false, kNone, kNone, false, false, kNone, true,
                   false, false, true, T::cloudflare, kHttps, true, routes(false, false, false, false)},
        ImpactCase{"p2p pending counts while direct is the route", false, kNone, kNone, false, false, kNone, true,
                   false, false, true, T::p2pDirect, kNone, true, routes(false, true, false, false)},
        ImpactCase{"p2p without a client", false, kNone, kNone, false, false, kNone, true, false, false, false,
                   T::p2pDirect, kNone, false, routes(false, false, false, false)},
        ImpactCase{"healthy tunnel with a host name", true, kHost, kHttp, false, false, kNone, false, true, false,
                   false, T::customDomain, kNone, false, routes(false, false, true, false)},
        ImpactCase{"unhealthy tunnel in use counts", true, kNone, kHttps, false, false, kNone, false, false, false,
                   false, T::cloudflare, kHttps, false, routes(false, false, true, false)},
        ImpactCase{"unhealthy tunnel not in use does not", true, kNone, kHttps, false, false, kNone, false, false,
                   false, false, T::customDomain, kNone, false, routes(false, false, false, false)},
        ImpactCase{"disabled free address never counts", true, kHost, kHttps, true, false, kNone, false, true, false,
                   false, T::cloudflare, kHttps, false, routes(false, false, false, false)},
        ImpactCase{"quick tunnel on http does not count", true, kNone, kHttp, false, false, kNone, false, true, false,
                   false, T::cloudflare, kHttp, false, routes(false, false, false, false)},
        ImpactCase{"tunnel switched off", false, kHost, kHttps, false, false, kNone, false, true, false, false,
                   T::cloudflare, kHttps, false, routes(false, false, false, false)},
        ImpactCase{"healthy custom domain", false, kNone, kNone, false, true, kDomain, false, false, true, false,
                   T::cloudflare, kHttps, false, routes(false, false, false, true)},
        ImpactCase{"unhealthy custom domain in use", false, kNone, kNone, false, true, kDomain, false, false, false,
                   false, T::customDomain, kNone, false, routes(false, false, false, true)},
        ImpactCase{"custom domain without a name", false, kNone, kNone, false, true, kNone, false, false, true, false,
                   T::customDomain, kNone, false, routes(false, false, false, false)},
        ImpactCase{"custom domain switched off", false, kNone, kNone, false, false, kDomain, false, false, true, false,
                   T::customDomain, kNone, false, routes(false, false, false, false)}),
    [](const ::testing::TestParamInfo<ImpactCase>& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "p2p without a client"
      // becomes "p2p_without_a_client". Names that differ only in punctuation would collide.
      std::string name;
      // The cast matters because isalnum is undefined for a negative char.
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(RemoteAccessImpactFor, ReadsTheProfileTheStateAndTheOrigin) {
  RemoteAccessConfig config;
  config.cloudflareEnabled = true;
  config.cloudflareHostname = kHost;
  config.customDomainEnabled = true;
  config.customDomain = kDomain;
  NasConnectionState state;
  // With direct as the transport, neither the tunnel nor the custom domain is in use, so their
  // health alone decides. The loopback base URL below does not make the device local either, since
  // the transport is not origin.
  state.transport = ConnTransport::p2pDirect;
  state.baseUrl = QStringLiteral("http://127.0.0.1:4000/p2p");

  // No profile: neither block is healthy, so nothing not in use remains.
  EXPECT_TRUE(assessRemoteAccessFor(config, state, std::nullopt, false, std::nullopt).cutsThisDeviceOff());

  // One block is healthy at a time, which would expose the two health flags being passed in the
  // wrong order.
  ConnectionProfile profile;
  profile.cloudflare.healthy = true;
  RemoteAccessImpact impact = assessRemoteAccessFor(config, state, profile, false, std::nullopt);
  EXPECT_TRUE(impact.cloudflare);
  EXPECT_FALSE(impact.customDomain);
  profile.cloudflare.healthy = false;
  profile.customDomain.healthy = true;
  impact = assessRemoteAccessFor(config, state, profile, false, std::nullopt);
  EXPECT_FALSE(impact.cloudflare);
  EXPECT_TRUE(impact.customDomain);

  // The P2P client's presence and the pending direct flag.
  config.p2pEnabled = true;
  // Moved off p2pDirect, because there a pending direct attempt would still count and the flag
  // below would change nothing.
  state.transport = ConnTransport::cloudflare;
  state.directFailed = true;
  EXPECT_FALSE(assessRemoteAccessFor(config, state, std::nullopt, true, std::nullopt).p2p);
  state.directFailed = false;
  EXPECT_TRUE(assessRemoteAccessFor(config, state, std::nullopt, true, std::nullopt).p2p);
  // The same state without the client loses the route, so the client is needed even when nothing
  // is pending.
  EXPECT_FALSE(assessRemoteAccessFor(config, state, std::nullopt, false, std::nullopt).p2p);

  // On `origin` the serving origin is the address in use, else the base URL.
  state.transport = ConnTransport::origin;
  // A public base URL, so only the home address given as serving origin can turn the next result
  // local.
  state.baseUrl = QStringLiteral("https://example.org");
  EXPECT_FALSE(assessRemoteAccessFor(config, state, std::nullopt, false, std::nullopt).isLocal);
  EXPECT_TRUE(assessRemoteAccessFor(config, state, std::nullopt, false, QStringLiteral("http://192.168.0.4")).isLocal);
  state.transport = ConnTransport::cloudflare;
  // The same serving origin is ignored once the transport is no longer origin.
  EXPECT_FALSE(assessRemoteAccessFor(config, state, std::nullopt, false, QStringLiteral("http://192.168.0.4")).isLocal);
}

TEST(RemoteAccessTexts, EffectiveUrlDateAndP2pMessage) {
  // The host name, the URL behind it and the address expected on screen.
  struct UrlCase {
    const char* host;
    const char* url;
    const char* shown;
  };
  // The rows cover an empty host name falling back to the URL, both of them empty, a bare name
  // gaining https, and names that keep the scheme they came with.
  for (const UrlCase& c : {UrlCase{"", "https://a.trycloudflare.com", "https://a.trycloudflare.com"},
                           UrlCase{"", "", ""}, UrlCase{"nas.example.org", "https://x", "https://nas.example.org"},
                           UrlCase{"http://nas.example.org", "", "http://nas.example.org"},
                           UrlCase{"https://nas.example.org", "", "https://nas.example.org"}})
    EXPECT_EQ(cloudflareEffectiveUrl(QString::fromLatin1(c.host), QString::fromLatin1(c.url)),
              QString::fromLatin1(c.shown))
        << c.host;

  // The date as held: late on the 31st at -10:00 is still the 31st, whatever the zone here.
  const QDateTime late(QDate(2026, 1, 31), QTime(23, 30), Qt::OffsetFromUTC, -10 * 3600);
  // 23:30 at ten hours behind UTC is 09:30 on 1 February in UTC, so any conversion on the way
  // would show a different day.
  EXPECT_EQ(formatCertExpiry(late), QStringLiteral("2026-01-31"));
  // A three-digit year shows that the year is written unpadded, while month and day get their
  // leading zero.
  EXPECT_EQ(formatCertExpiry(QDateTime(QDate(987, 3, 4), QTime(0, 0), Qt::UTC)), QStringLiteral("987-03-04"));

  // Both routes remain here, and the message must name the Cloudflare address, not the custom
  // domain.
  RemoteAccessImpact both{false, false, true, true};
  EXPECT_TRUE(p2pOffMessage(both, kDomain).contains(QStringLiteral("over its Cloudflare address")));
  RemoteAccessImpact domainOnly{false, false, false, true};
  EXPECT_EQ(p2pOffMessage(domainOnly, kDomain),
            QStringLiteral("Direct connections are off. Your NAS should still be reachable at files.example.org and on "
                           "your home network. This device is reconnecting now."));
  // The domain is still passed in, yet it must not appear, because the impact says that route is
  // gone.
  EXPECT_EQ(p2pOffMessage(RemoteAccessImpact{}, kDomain),
            QStringLiteral("Direct connections are off. Your NAS is now reachable on your home network only."));
}

}  // namespace
}  // namespace lk
