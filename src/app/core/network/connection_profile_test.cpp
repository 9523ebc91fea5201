/*
 * Pins down how a ConnectionProfile is written to and read from JSON, merged with another profile,
 * compared, and cached in secure storage, with a short check of the connection enums at the end.
 * fullProfile() supplies the filled profile that several tests copy and alter, and a default-built
 * profile is its empty counterpart. The storage tests drive their coroutines to the end through
 * test::runTask, each against a MemorySecureStorage local to the test, so no cached entry passes
 * from one test to another.
 */
#include "core/network/connection_profile.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "core/network/nas_connection_state.h"
#include "core/storage/memory_secure_storage.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Text that is no JSON object comes back as an empty object rather than an error, so broken text
// and an array root are tested through fromJsonText instead.
QJsonObject parse(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

// Fills all four blocks. The quotes in the name exercise escaping, port 7072 differs from the
// default 7070, and the 250 ms in the expiry make a lost fraction break the round trip.
ConnectionProfile fullProfile() {
  ConnectionProfile p;
  p.deviceId = QStringLiteral("dev-1");
  p.deviceName = QStringLiteral("Studio \"NAS\"");
  p.lan = {{QStringLiteral("192.168.1.20"), QStringLiteral("fe80::2")}, 7072, true};
  p.cloudflare = {true, QStringLiteral("https://t.example.com"), false, QStringLiteral("port 7072")};
  p.customDomain = {QStringLiteral("nas.example.com"), true, true,
                    QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5, 250), Qt::UTC)};
  p.p2p = {true, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
  return p;
}

TEST(ConnectionProfile, WritesExactKeysInOrderAndRoundTrips) {
  const ConnectionProfile p = fullProfile();
  // Compared byte for byte, so the key order and the three-digit fraction of the date are fixed
  // too; comparing parsed objects would not notice a changed order.
  EXPECT_EQ(
      p.toJsonText(),
      QByteArray(
          R"({"device_id":"dev-1","device_name":"Studio \"NAS\"",)"
          R"("lan":{"ips":["192.168.1.20","fe80::2"],"port":7072,"healthy":true},)"
          R"("cloudflare":{"enabled":true,"url":"https://t.example.com","healthy":false,"port_note":"port 7072"},)"
          R"("custom_domain":{"domain":"nas.example.com","enabled":true,"healthy":true,)"
          R"("cert_expiry":"2026-03-01T09:30:05.250Z"},)"
          R"("p2p":{"enabled":true,"public_key":"pk","cert_fingerprint":"fp","signal_key":"sk"}})"));
  EXPECT_EQ(ConnectionProfile::fromJsonText(p.toJsonText()), p);
}

TEST(ConnectionProfile, LeavesOutEmptyPortNoteAndUnsetExpiry) {
  ConnectionProfile p;
  // Just port_note and cert_expiry are dropped when they have no value; other empty strings, such
  // as url and domain, are still written.
  EXPECT_EQ(p.toJsonText(),
            QByteArray(R"({"device_id":"","device_name":"","lan":{"ips":[],"port":7070,"healthy":false},)"
                       R"("cloudflare":{"enabled":false,"url":"","healthy":false},)"
                       R"("custom_domain":{"domain":"","enabled":false,"healthy":false},)"
                       R"("p2p":{"enabled":false,"public_key":"","cert_fingerprint":"","signal_key":""}})"));
}

TEST(ConnectionProfile, ReadsDefaultsForAbsentAndNullValues) {
  EXPECT_EQ(ConnectionProfile::fromJson(QJsonObject()), ConnectionProfile());
  // A block that is present but partial gets defaults field by field: the address is kept, the
  // port becomes 7070 and healthy false.
  const auto lanOnlyIps = ConnectionProfile::fromJson(parse(R"({"lan":{"ips":["10.0.0.2"]}})"));
  EXPECT_EQ(lanOnlyIps.lan, (EndpointDetails{{QStringLiteral("10.0.0.2")}, 7070, false}));
  // Null counts as absent both for a whole block (lan) and for a single field inside one (url,
  // cert_expiry).
  const auto nulls = ConnectionProfile::fromJson(
      parse(R"({"device_id":null,"lan":null,"cloudflare":{"url":null},"custom_domain":{"cert_expiry":null}})"));
  EXPECT_EQ(nulls, ConnectionProfile());
  // A date that does not parse reads as none; an offset names the same instant in UTC.
  const auto dates = ConnectionProfile::fromJson(parse(R"({"custom_domain":{"cert_expiry":"soon"}})"));
  EXPECT_EQ(dates.customDomain.certExpiry, std::nullopt);
  const auto offset =
      ConnectionProfile::fromJson(parse(R"({"custom_domain":{"cert_expiry":"2026-03-01T11:30:05+02:00"}})"));
  ASSERT_TRUE(offset.customDomain.certExpiry);
  // 11:30:05 at +02:00 is 09:30:05 in UTC, and the missing fraction is written out as .000.
  EXPECT_EQ(formatProfileDate(*offset.customDomain.certExpiry), QStringLiteral("2026-03-01T09:30:05.000Z"));
}

TEST(ConnectionProfile, AWrongTypeAnywhereFailsTheWholeRead) {
  // Unlike null, a value of the wrong type never falls back to a default. For the port, 7070.5 has
  // a fraction and 1e300 is a number far beyond the range of an int, so both must throw just as
  // the string does.
  const char* cases[] = {
      R"({"device_id":5})",
      R"({"device_name":true})",
      R"({"lan":{"port":"7070"}})",
      R"({"lan":{"port":7070.5}})",
      R"({"lan":{"port":1e300}})",
      R"({"lan":{"ips":["10.0.0.1",7]}})",
      R"({"lan":{"ips":"10.0.0.1"}})",
      R"({"lan":{"healthy":"yes"}})",
      R"({"lan":[]})",
      R"({"cloudflare":{"enabled":1}})",
      R"({"cloudflare":{"port_note":7070}})",
      R"({"custom_domain":{"cert_expiry":5}})",
      R"({"custom_domain":"nas.example.com"})",
      R"({"p2p":{"public_key":{}}})",
  };
  for (const char* text : cases) EXPECT_THROW(ConnectionProfile::fromJson(parse(text)), JsonFormatError) << text;
  // Valid JSON whose root is an array fails in the same way as text that does not parse.
  EXPECT_THROW(ConnectionProfile::fromJsonText("[1]"), JsonFormatError);
  EXPECT_THROW(ConnectionProfile::fromJsonText("{not json"), JsonFormatError);
}

TEST(ConnectionProfile, LanAndRemoteAccessMerges) {
  const ConnectionProfile base = fullProfile();

  const auto lan = base.copyWithLanIps({QStringLiteral("10.0.0.9")}, 7075);
  // New addresses and a new port do not reset healthy, which stays true from the base profile.
  EXPECT_EQ(lan.lan, (EndpointDetails{{QStringLiteral("10.0.0.9")}, 7075, true}));
  EXPECT_EQ(lan.deviceName, base.deviceName);
  // An empty name means no new name, so the old one stays.
  EXPECT_EQ(base.copyWithLanIps({}, 7070, QString()).deviceName, base.deviceName);
  EXPECT_EQ(base.copyWithLanIps({}, 7070, QStringLiteral("New")).deviceName, QStringLiteral("New"));

  // The custom domain and p2p blocks of other are left at their defaults, so the checks below show
  // that whole blocks are replaced, even by empty ones, and not merged field by field.
  ConnectionProfile other;
  other.deviceId = base.deviceId;
  other.deviceName = QStringLiteral("Other name");
  other.cloudflare.url = QStringLiteral("https://other.example.com");
  const auto from = base.withRemoteAccessFrom(other);
  EXPECT_EQ(from.deviceName, QStringLiteral("Other name"));
  EXPECT_EQ(from.lan, base.lan);
  EXPECT_EQ(from.cloudflare, other.cloudflare);
  EXPECT_EQ(from.customDomain, other.customDomain);
  EXPECT_EQ(from.p2p, other.p2p);
  // With a different device id the other profile's name is not taken over.
  other.deviceId = QStringLiteral("another device");
  EXPECT_EQ(base.withRemoteAccessFrom(other).deviceName, base.deviceName);

  // Only empty blocks are filled.
  ConnectionProfile empty;
  empty.deviceId = QStringLiteral("dev-1");
  // Clearing the three remote blocks again must give back the starting profile, which shows that
  // filling left the name and the LAN block alone although base has both.
  EXPECT_EQ(empty.fillRemoteAccessFrom(base).withRemoteAccessBlocks({}, {}, {}), empty);
  const auto filled = empty.fillRemoteAccessFrom(base);
  EXPECT_EQ(filled.cloudflare, base.cloudflare);
  EXPECT_EQ(filled.customDomain, base.customDomain);
  EXPECT_EQ(filled.p2p, base.p2p);
  ConnectionProfile partial = empty;
  partial.cloudflare.enabled = true;  // enabled without a URL is not empty
  // One key is enough to make the block count as filled: the public key and fingerprint of base
  // are not mixed in beside it.
  partial.p2p.signalKey = QStringLiteral("own");
  const auto kept = partial.fillRemoteAccessFrom(base);
  EXPECT_EQ(kept.cloudflare, partial.cloudflare);
  EXPECT_EQ(kept.p2p, partial.p2p);
  EXPECT_EQ(kept.customDomain, base.customDomain);
}

TEST(ConnectionProfile, RemoteAccessIncompleteAndDifferences) {
  ConnectionProfile p = fullProfile();
  EXPECT_FALSE(p.remoteAccessIncomplete());
  ConnectionProfile noDomain = p;
  noDomain.customDomain.domain.clear();
  EXPECT_TRUE(noDomain.remoteAccessIncomplete());
  ConnectionProfile noTunnel = p;
  noTunnel.cloudflare = {};
  EXPECT_TRUE(noTunnel.remoteAccessIncomplete());
  // A tunnel that is switched off but still has its URL does not count as missing.
  ConnectionProfile urlOnly = p;
  urlOnly.cloudflare.enabled = false;
  EXPECT_FALSE(urlOnly.remoteAccessIncomplete());
  ConnectionProfile noKeys = p;
  // Enabled alone is not enough for p2p; without its keys the block is incomplete.
  noKeys.p2p = {true, {}, {}, {}};
  EXPECT_TRUE(noKeys.remoteAccessIncomplete());

  // Two comparisons of different strictness: health flags and the certificate expiry matter to
  // remoteAccessDiffersFrom but not to remoteRoutesDifferFrom, while a changed signal key counts
  // as a different route.
  ConnectionProfile health = p;
  health.cloudflare.healthy = !health.cloudflare.healthy;
  health.customDomain.healthy = !health.customDomain.healthy;
  EXPECT_FALSE(p.remoteRoutesDifferFrom(health));
  EXPECT_TRUE(p.remoteAccessDiffersFrom(health));
  ConnectionProfile expiry = p;
  expiry.customDomain.certExpiry.reset();
  EXPECT_FALSE(p.remoteRoutesDifferFrom(expiry));
  EXPECT_TRUE(p.remoteAccessDiffersFrom(expiry));
  ConnectionProfile key = p;
  key.p2p.signalKey = QStringLiteral("changed");
  EXPECT_TRUE(p.remoteRoutesDifferFrom(key));
  // The LAN block is no part of remote access, so new addresses and a new port make no difference
  // here.
  ConnectionProfile lanOnly = p.copyWithLanIps({QStringLiteral("10.1.1.1")}, 7079);
  EXPECT_FALSE(p.remoteAccessDiffersFrom(lanOnly));
}

TEST(ConnectionProfile, LanHintsFromAFresherProfile) {
  ConnectionProfile mine;
  mine.deviceId = QStringLiteral("dev-1");
  mine.lan = {{QStringLiteral("A")}, 7070, true};
  ConnectionProfile fresher = mine;
  fresher.lan.ips = {QStringLiteral("A"), QStringLiteral("B")};
  // A on port 7070 is already known, so B is the only hint.
  EXPECT_EQ(mine.lanHintsFrom(fresher), QStringList{QStringLiteral("B")});
  fresher.lan.port = 7071;
  // On port 7071 even the known address A is a new endpoint, so both are hinted.
  EXPECT_EQ(mine.lanHintsFrom(fresher), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
  fresher.deviceId = QStringLiteral("dev-2");
  // Addresses of another device are no use as hints.
  EXPECT_EQ(mine.lanHintsFrom(fresher), QStringList());
  ConnectionProfile none;
  none.deviceId = QStringLiteral("dev-1");
  fresher.deviceId = none.deviceId;
  // A profile without LAN addresses of its own gets all of them.
  EXPECT_EQ(none.lanHintsFrom(fresher), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

// Holds the storage by reference, so the caller must keep it alive until the task ends. Only
// EXPECT macros fit here: a failing ASSERT uses a plain return, which a coroutine does not allow.
QCoro::Task<void> cacheRoundTrip(MemorySecureStorage& storage) {
  const ConnectionProfile profile = fullProfile();
  co_await ConnectionProfile::persist(storage, profile);
  const auto loaded = co_await ConnectionProfile::loadCached(storage);
  EXPECT_EQ(loaded, std::optional<ConnectionProfile>(profile));
  co_await ConnectionProfile::clear(storage);
  const auto cleared = co_await ConnectionProfile::loadCached(storage);
  EXPECT_EQ(cleared, std::nullopt);
}

TEST(ConnectionProfile, CacheRoundTripsUnderItsKey) {
  MemorySecureStorage storage;
  test::runTask(cacheRoundTrip(storage));
  // The single write comes from persist; clear removes the entry and does not overwrite it with an
  // empty value.
  EXPECT_EQ(storage.calls(MemorySecureStorage::kWrite), 1);
  EXPECT_FALSE(storage.values().contains(QStringLiteral("cached_connection_profile")));
}

TEST(ConnectionProfile, ABadCacheEntryReadsAsNoProfileAndStays) {
  // Covers a wrong type inside a block, text that does not parse, a root that is no object, and a
  // wrong type at the top level.
  const char* entries[] = {R"({"lan":{"port":"7070"}})", "not json", "[]", R"({"device_id":1})"};
  for (const char* entry : entries) {
    MemorySecureStorage storage;
    storage.values().insert(QStringLiteral("cached_connection_profile"), QString::fromUtf8(entry));
    EXPECT_EQ(test::runTask(ConnectionProfile::loadCached(storage)), std::nullopt) << entry;
    // Reading must not delete an entry it cannot use.
    EXPECT_TRUE(storage.values().contains(QStringLiteral("cached_connection_profile")));
  }
}

TEST(ConnectionProfile, StorageFailuresAreSwallowed) {
  MemorySecureStorage storage;
  // An empty object would read as a default profile if storage worked, so getting none below can
  // only come from the failure.
  storage.values().insert(QStringLiteral("cached_connection_profile"), QStringLiteral("{}"));
  storage.failWith(secure_storage_status::kFailed);
  EXPECT_NO_THROW(test::runTask(ConnectionProfile::persist(storage, fullProfile())));
  EXPECT_NO_THROW(test::runTask(ConnectionProfile::clear(storage)));
  EXPECT_EQ(test::runTask(ConnectionProfile::loadCached(storage)), std::nullopt);
  storage.failWithOther();
  EXPECT_EQ(test::runTask(ConnectionProfile::loadCached(storage)), std::nullopt);
  // Neither the failed write nor the failed clear changed what was stored.
  EXPECT_EQ(storage.values().value(QStringLiteral("cached_connection_profile")), QStringLiteral("{}"));
}

TEST(NasConnectionState, EnumOrderAndNames) {
  // The numbers of the two enums do not line up: lan is 0 as a transport but 1 as a rung, so a
  // cast from one to the other would name a different route.
  EXPECT_EQ(static_cast<int>(ConnTransport::lan), 0);
  EXPECT_EQ(static_cast<int>(ConnTransport::cloudflare), 4);
  EXPECT_EQ(static_cast<int>(ConnTransport::offline), 5);
  EXPECT_EQ(static_cast<int>(ConnRung::origin), 0);
  EXPECT_EQ(static_cast<int>(ConnRung::lan), 1);
  EXPECT_EQ(static_cast<int>(ConnRung::cloudflare), 4);
  EXPECT_EQ(toString(ConnTransport::p2pDirect), QStringLiteral("ConnTransport.p2pDirect"));
  EXPECT_EQ(toString(ConnRung::customDomain), QStringLiteral("ConnRung.customDomain"));
  const NasConnectionState initial = NasConnectionState::offline();
  EXPECT_EQ(initial.transport, ConnTransport::offline);
  EXPECT_TRUE(initial.baseUrl.isEmpty());
  NasConnectionState other = initial;
  // Only the recovery differs, so this shows that it takes part in the comparison.
  other.recovery = NasRecovery{QStringLiteral("db_busy"), {}, 12, {}, {}};
  EXPECT_NE(initial, other);
}

}  // namespace
}  // namespace lk
