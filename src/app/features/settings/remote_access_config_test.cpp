// The remote-access configuration: its reader, copyWith, and the profile blocks it
// makes of the active profile.

#include "features/settings/remote_access_config.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "core/utils/json/json_read.h"

namespace lk {
namespace {

// Malformed text gives a null document, whose object() is empty, so a typo in a literal would read
// like "{}" instead of failing here.
QJsonObject objectOf(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(RemoteAccessConfig, ReadsEveryKeyStrictly) {
  // No key is required: an empty object reads as the default-constructed config, whose natType is
  // "unknown" and not an empty string.
  EXPECT_EQ(RemoteAccessConfig::fromJson(objectOf("{}")), RemoteAccessConfig{});
  EXPECT_EQ(RemoteAccessConfig{}.natType, QStringLiteral("unknown"));
  // An explicit null counts like a missing key, so nat_type stays "unknown" here instead of
  // throwing.
  EXPECT_EQ(RemoteAccessConfig::fromJson(objectOf(R"({"nat_type":null,"cloudflare_url":null})")), RemoteAccessConfig{});

  const RemoteAccessConfig full = RemoteAccessConfig::fromJson(objectOf(R"({
      "cloudflare_enabled":true,"cloudflare_url":"https://q.trycloudflare.test","cloudflare_configured":true,
      "cloudflare_hostname":"nas.example.test","custom_domain":"files.example.test","custom_domain_enabled":true,
      "acme_email":"ops@example.test","p2p_enabled":true,"nat_type":"symmetric","larkspen_address":true,
      "larkspen_address_warning":"Renews soon","larkspen_address_disabled":true})"));
  // The values are positional, so they must follow the declaration order of RemoteAccessConfig's
  // fields. A field inserted in the middle shifts the ones after it.
  const RemoteAccessConfig expected{true,
                                    QStringLiteral("https://q.trycloudflare.test"),
                                    true,
                                    QStringLiteral("nas.example.test"),
                                    QStringLiteral("files.example.test"),
                                    true,
                                    QStringLiteral("ops@example.test"),
                                    true,
                                    QStringLiteral("symmetric"),
                                    true,
                                    QStringLiteral("Renews soon"),
                                    true};
  EXPECT_EQ(full, expected);

  // One value of the wrong type per object: a number for a flag, a number for a string, a string
  // for a flag, an array for a string. The reader must throw, not convert: neither 1 nor "true"
  // passes for true.
  for (const char* bad : {R"({"cloudflare_enabled":1})", R"({"nat_type":0})", R"({"p2p_enabled":"true"})",
                          R"({"larkspen_address_warning":[]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(RemoteAccessConfig::fromJson(objectOf(bad)), JsonFormatError);
  }
  // A missing name reads as an empty string. QString's == treats null and empty alike, so this
  // doesn't tell the two apart.
  EXPECT_EQ(CloudflareZone::fromJson(objectOf(R"({"id":"z1"})")), (CloudflareZone{QStringLiteral("z1"), QString()}));
  EXPECT_NE((CloudflareZone{QStringLiteral("z1"), QStringLiteral("a.test")}),
            (CloudflareZone{QStringLiteral("z1"), QStringLiteral("b.test")}));
}

TEST(RemoteAccessConfig, CopyWithChangesSixFieldsOnly) {
  // The base gives a non-default value to the six fields that copyWith does not take, so a copy
  // that dropped one of them would differ from it.
  RemoteAccessConfig base;
  base.cloudflareConfigured = true;
  base.customDomain = QStringLiteral("files.example.test");
  base.acmeEmail = QStringLiteral("ops@example.test");
  base.natType = QStringLiteral("symmetric");
  base.larkspenAddressWarning = QStringLiteral("w");
  base.larkspenAddressDisabled = true;
  EXPECT_EQ(base.copyWith({}), base);

  // Designated initializers must stand in the declaration order of the change struct, which is not
  // the field order of the config itself.
  const RemoteAccessConfig changed = base.copyWith({.cloudflareEnabled = true,
                                                    .cloudflareHostname = QStringLiteral("h.test"),
                                                    .cloudflareUrl = QStringLiteral("https://u.test"),
                                                    .customDomainEnabled = true,
                                                    .larkspenAddress = true,
                                                    .p2pEnabled = true});
  RemoteAccessConfig expected = base;
  expected.cloudflareEnabled = true;
  expected.cloudflareHostname = QStringLiteral("h.test");
  expected.cloudflareUrl = QStringLiteral("https://u.test");
  expected.customDomainEnabled = true;
  expected.larkspenAddress = true;
  expected.p2pEnabled = true;
  EXPECT_EQ(changed, expected);
}

TEST(RemoteAccessConfig, ProfileBlocks) {
  ConnectionProfile profile;
  profile.deviceId = QStringLiteral("nas-1");
  // The profile starts with the tunnel on, healthy and with a port note, so switching it off and
  // carrying the other details over both show in the result.
  profile.cloudflare = {true, QStringLiteral("https://old.trycloudflare.test"), true, QStringLiteral("port 443")};
  profile.customDomain = {QStringLiteral("old.example.test"), false, true,
                          QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC)};
  profile.p2p = {true, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
  ConnectionProfile keyless = profile;
  // Only the public key differs from `profile`, which ties the P2P result in the last case to that
  // key alone.
  keyless.p2p.publicKey.clear();

  RemoteAccessConfig tunnelOn;
  tunnelOn.cloudflareEnabled = true;
  tunnelOn.cloudflareHostname = QStringLiteral("nas.example.test");
  tunnelOn.cloudflareUrl = QStringLiteral("https://other.trycloudflare.test");
  tunnelOn.p2pEnabled = true;
  // The next three configs step down the choice of address: no host name leaves the quick tunnel's
  // URL, no URL either leaves the profile's, and the tunnel switched off keeps both values but
  // must not use them.
  RemoteAccessConfig quickTunnel = tunnelOn;
  quickTunnel.cloudflareHostname.clear();
  RemoteAccessConfig onWithoutAddress = quickTunnel;
  onWithoutAddress.cloudflareUrl.clear();
  RemoteAccessConfig tunnelOff = tunnelOn;
  tunnelOff.cloudflareEnabled = false;
  RemoteAccessConfig domain;
  domain.customDomain = QStringLiteral("files.example.test");
  domain.customDomainEnabled = true;

  // `profile` is a reference, so the two profiles above must outlive the table. The last five
  // fields are the expected result.
  struct Case {
    const char* name;
    RemoteAccessConfig config;
    const ConnectionProfile& profile;
    QString url;
    bool cloudflareOn;
    QString domain;
    bool domainOn;
    bool p2pOn;
  };
  const QString oldUrl = profile.cloudflare.url;
  const QString oldDomain = profile.customDomain.domain;
  const Case cases[] = {
      {"a host name beats another tunnel address", tunnelOn, profile, QStringLiteral("https://nas.example.test"), true,
       oldDomain, false, true},
      {"a quick tunnel's address", quickTunnel, profile, QStringLiteral("https://other.trycloudflare.test"), true,
       oldDomain, false, true},
      {"on without an address keeps the profile's", onWithoutAddress, profile, oldUrl, true, oldDomain, false, true},
      {"the tunnel off keeps its address, only the flag changes", tunnelOff, profile, oldUrl, false, oldDomain, false,
       true},
      {"an empty domain keeps the profile's", RemoteAccessConfig{}, profile, oldUrl, false, oldDomain, false, false},
      {"a domain replaces it", domain, profile, oldUrl, false, QStringLiteral("files.example.test"), true, false},
      {"P2P needs the profile's public key", tunnelOn, keyless, QStringLiteral("https://nas.example.test"), true,
       oldDomain, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileBlocks blocks = c.config.toProfileBlocks(c.profile);
    // Health and port note are expected from the profile, since the config has no such fields. The
    // same goes for the custom domain's health and certificate expiry below.
    EXPECT_EQ(blocks.cloudflare,
              (CloudflareDetails{c.cloudflareOn, c.url, c.profile.cloudflare.healthy, c.profile.cloudflare.portNote}));
    EXPECT_EQ(blocks.customDomain, (CustomDomainDetails{c.domain, c.domainOn, c.profile.customDomain.healthy,
                                                        c.profile.customDomain.certExpiry}));
    // Starting from the profile's own block proves that the keys pass through unchanged and only
    // the flag is set. With the `keyless` profile, p2pEnabled true still gives false.
    P2PDetails p2p = c.profile.p2p;
    p2p.enabled = c.p2pOn;
    EXPECT_EQ(blocks.p2p, p2p);
  }
}

}  // namespace
}  // namespace lk
