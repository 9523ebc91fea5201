/*
 * Checks the registry and the candidate functions against a card held by the fixture's cloud. The
 * tests put a card there, act through the registry or the free functions, then compare the cloud's
 * card or the cached one. They cover what an upsert keeps and replaces, the order of candidates,
 * and how tombstoned entries are treated by the different readers.
 */
#include "core/account/device_registry.h"

#include "core/account/account_card_test_fixture.h"

namespace lk {
namespace {

using test::idsOf;
using test::nasEntry;

struct Registry : test::CardStoreFixture {
  std::shared_ptr<CardDeviceRegistry> registry;
  void SetUp() override {
    CardStoreFixture::SetUp();
    registry = std::make_shared<CardDeviceRegistry>(store, timers);
  }
};

// Entries differ in id and hour on one fixed day, so the hour alone decides the order by time.
CardNasEntry seenAt(const char* id, int hour) {
  CardNasEntry e = nasEntry(id);
  e.lastSeen = QDateTime(QDate(2026, 2, 1), QTime(hour, 0), Qt::UTC);
  return e;
}

// Overload for profile lists, beside the fixture helper that takes a card.
QStringList idsOf(const QList<ConnectionProfile>& profiles) {
  QStringList out;
  for (const ConnectionProfile& p : profiles) out.append(p.deviceId);
  return out;
}

TEST_F(Registry, RememberIsAFullUpsertThatMakesTheNasActive) {
  // The stored entry has a stronger role, a key, a P2P block and a tombstone, none of which the
  // remembered profile carries. After the upsert the first three must remain and the tombstone
  // must be gone.
  CardNasEntry admin = nasEntry("n", "admin");
  admin.registryKey = QStringLiteral("reg-n");
  admin.tombstoneKind = QStringLiteral("reset");
  admin.p2p = {true, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
  AccountCard card;
  card.nases = {admin, nasEntry("other")};
  card.activeDeviceId = QStringLiteral("other");
  putCloudCard(card);

  ConnectionProfile seen;
  seen.deviceId = QStringLiteral("n");
  seen.deviceName = QStringLiteral("Attic");
  seen.lan.ips = {QStringLiteral("127.0.0.1"), QStringLiteral("192.0.2.77"), QStringLiteral("::1")};
  run(registry->remember(seen));

  const AccountCard after = *cloudCard();
  EXPECT_EQ(idsOf(after), (QStringList{"n", "other"}));
  EXPECT_EQ(after.activeDeviceId, QStringLiteral("n"));
  const CardNasEntry& n = after.nases[0];
  EXPECT_EQ(n.role, QStringLiteral("admin"));
  EXPECT_EQ(n.registryKey, QStringLiteral("reg-n"));
  EXPECT_EQ(n.tombstoneKind, std::nullopt);
  EXPECT_EQ(n.p2p, admin.p2p);
  EXPECT_EQ(n.name, QStringLiteral("Attic"));
  EXPECT_EQ(n.lan.ips, QStringList{QStringLiteral("192.0.2.77")});
  EXPECT_EQ(n.lastSeen, CardTime(timers.now()));

  // Loopback addresses alone leave an empty list; cloud trouble is not raised.
  fault("GET", 500);
  seen.deviceId = QStringLiteral("fresh");
  seen.lan.ips = {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
  EXPECT_NO_THROW(run(registry->remember(seen)));
  // With the cloud failing, the entry is still in the cached card, marked as waiting to be synced.
  EXPECT_EQ(cached()->find(QStringLiteral("fresh"))->lan.ips, QStringList());
  EXPECT_TRUE(cached()->find(QStringLiteral("fresh"))->pendingSync);
}

TEST_F(Registry, CandidatesAreTheActiveNasThenNewestFirst) {
  AccountCard card;
  card.nases = {seenAt("ten", 10), seenAt("twelve", 12), seenAt("eleven", 11), seenAt("also-eleven", 11)};
  card.activeDeviceId = QStringLiteral("ten");
  // "ten" leads as the active NAS although it is the oldest. The two entries of 11:00 keep their
  // card order, which an unstable sort would not guarantee.
  EXPECT_EQ(idsOf(registeredCandidatesFromCard(card)), (QStringList{"ten", "twelve", "eleven", "also-eleven"}));

  card.activeDeviceId.reset();
  EXPECT_EQ(idsOf(registeredCandidatesFromCard(card)), (QStringList{"twelve", "eleven", "also-eleven", "ten"}));
  putCloudCard(card);
  EXPECT_EQ(run(registry->lastKnown()), std::nullopt);

  card.activeDeviceId = QStringLiteral("twelve");
  // Index 1 is "twelve", the active one: newest and active, it still has to vanish from the
  // candidates.
  card.nases[1].tombstoneKind = QStringLiteral("uninstall");
  EXPECT_EQ(idsOf(registeredCandidatesFromCard(card)), (QStringList{"eleven", "also-eleven", "ten"}));
  putCloudCard(card);
  EXPECT_EQ(idsOf(run(registeredNasProfiles(store))), (QStringList{"eleven", "also-eleven", "ten"}));
  // A tombstoned active NAS is still the last known one.
  const std::optional<ConnectionProfile> last = run(registry->lastKnown());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->deviceId, QStringLiteral("twelve"));
}

TEST_F(Registry, CardProfilesSkipMissingAndTombstonedEntries) {
  AccountCard card;
  card.nases = {seenAt("live", 10), seenAt("reset", 11)};
  card.nases[1].tombstoneKind = QStringLiteral("reset");
  putCloudCard(card);
  const std::optional<ConnectionProfile> live = run(cardNasProfile(store, QStringLiteral("live")));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->lan.ips, card.nases[0].lan.ips);
  EXPECT_EQ(run(cardNasProfile(store, QStringLiteral("reset"))), std::nullopt);
  EXPECT_EQ(run(cardNasProfile(store, QStringLiteral("absent"))), std::nullopt);
  // Forgetting removes the entry at the cloud.
  EXPECT_TRUE(run(registry->forget(QStringLiteral("live"))));
  // The tombstoned entry stays on the card; only the forgotten one is removed.
  EXPECT_EQ(idsOf(*cloudCard()), QStringList{"reset"});
}

}  // namespace
}  // namespace lk
