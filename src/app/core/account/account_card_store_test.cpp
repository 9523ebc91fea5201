/*
 * Drives the store against a fake cloud and inspectable secure storage, then checks the merge
 * functions directly on card values. The store tests script the cloud's answers with faults and
 * look at three things: the requests sent, the document the cloud ends up with and the cached
 * copy. Request counts and headers matter as much as results, because they show how often the
 * store retried and which precondition it used. Tests that need overlapping work start tasks first
 * and wait for them together.
 */
#include "core/account/account_card_store.h"

#include "core/account/account_card_test_fixture.h"

namespace lk {
namespace {

using test::idsOf;
using test::nasEntry;

struct CardStore : test::CardStoreFixture {};

TEST_F(CardStore, FirstChangeCreatesTheCardWithIfNoneMatch) {
  EXPECT_TRUE(run(store->upsertNas(nasEntry("a"), true)));
  const auto puts = cloud.server().requests("PUT", "/v1/account-card");
  ASSERT_EQ(puts.size(), 1u);
  // The cloud holds no card, so the write must be create-only and has no version to name.
  EXPECT_EQ(puts[0].header("If-None-Match"), "*");
  EXPECT_FALSE(puts[0].hasHeader("If-Match"));
  // The entry was made active, so its connection profile is written at the top level of the
  // document.
  EXPECT_EQ(nlohmann::ordered_json::parse(puts[0].body)["device_id"], "a");
  ASSERT_TRUE(cached());
  EXPECT_FALSE(cached()->nases.at(0).pendingSync);
  EXPECT_EQ(cached()->activeDeviceId, QStringLiteral("a"));
}

TEST_F(CardStore, AnotherWritersCardMeansTheNextAttemptUsesItsVersion) {
  AccountCard existing;
  existing.nases = {nasEntry("theirs")};
  putCloudCard(existing);
  // The second put brings the stored version to 2, the number expected in If-Match below.
  putCloudCard(existing);
  // Our read misses the card the other writer just made: the create-only write meets 409.
  fault("GET", 404, R"({"code":"NOT_FOUND"})", 1);
  // The expected course is GET 404, a create-only PUT that is refused, a GET that finds the card,
  // then a PUT against version 2.
  EXPECT_TRUE(run(store->upsertNas(nasEntry("mine"), false)));
  const auto puts = cloud.server().requests("PUT", "/v1/account-card");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].header("If-None-Match"), "*");
  EXPECT_EQ(puts[1].header("If-Match"), "\"2\"");
  EXPECT_FALSE(puts[1].hasHeader("If-None-Match"));
  // "theirs" comes first because the second attempt starts from the other writer's card and
  // appends the new entry to it.
  EXPECT_EQ(idsOf(*cloudCard()), (QStringList{"theirs", "mine"}));
}

TEST_F(CardStore, ThreeRefusedPreconditionsLeaveTheChangePendingInTheCache) {
  AccountCard existing;
  existing.nases = {nasEntry("a"), nasEntry("b")};
  putCloudCard(existing);
  // Given without a count, so the refusal meets each of the three attempts rather than just the
  // first.
  fault("PUT", 412, R"({"code":"FAILED_PRECONDITION"})");
  CardNasEntry renamed = nasEntry("b");
  renamed.name = QStringLiteral("Renamed");
  EXPECT_FALSE(run(store->upsertNas(renamed, false)));
  EXPECT_EQ(requests("GET"), 3);
  EXPECT_EQ(requests("PUT"), 3);
  ASSERT_TRUE(cached());
  EXPECT_EQ(idsOf(*cached()), (QStringList{"a", "b"}));
  // Only b differs from the base, so a keeps the base's clean mark.
  EXPECT_FALSE(cached()->nases[0].pendingSync);
  EXPECT_TRUE(cached()->nases[1].pendingSync);
  EXPECT_EQ(cached()->nases[1].name, QStringLiteral("Renamed"));
}

TEST_F(CardStore, WithoutAUserChangesLandInTheCacheOnly) {
  // With no uid the store goes straight to the cache branch, hence no requests at all.
  uid.reset();
  EXPECT_FALSE(run(store->upsertNas(nasEntry("a"), true)));
  EXPECT_EQ(cloud.server().requests().size(), 0u);
  ASSERT_TRUE(cached());
  EXPECT_TRUE(cached()->nases.at(0).pendingSync);
  const CardReadResult read = run(store->readDetailed(false));
  EXPECT_FALSE(read.authoritative);
  EXPECT_EQ(read.card, cached());
  // Changes write the cache without a uid, so no owner is recorded.
  EXPECT_FALSE(storage->values().contains(QStringLiteral("cached_account_card_owner")));
}

TEST_F(CardStore, UnreadableCloudMeansCacheOnly) {
  // 503 is neither a card nor "not found", so the store stops after this one read and must not
  // attempt a write on an unknown base.
  fault("GET", 503, R"({"code":"UNAVAILABLE"})");
  EXPECT_FALSE(run(store->upsertNas(nasEntry("a"), true)));
  EXPECT_EQ(requests("GET"), 1);
  EXPECT_EQ(requests("PUT"), 0);
  EXPECT_TRUE(cached()->nases.at(0).pendingSync);
}

TEST_F(CardStore, AvatarTooLargeKeepsTheNewProfileInTheCache) {
  // The picture below is 16 characters long against this limit of 8.
  fakes::cloudRoutes(cloud).maxAvatarLength = 8;
  CardProfile profile;
  profile.displayName = QStringLiteral("Ada");
  profile.avatarB64 = QStringLiteral("AAAAAAAAAAAAAAAA");
  EXPECT_FALSE(run(store->writeProfile(profile)));
  // The refusal is not a version conflict, so there is no second attempt.
  EXPECT_EQ(requests("PUT"), 1);
  ASSERT_TRUE(cached());
  // The profile is kept although the cloud refused it; pending marks exist only on NAS entries, so
  // none shows here.
  EXPECT_EQ(cached()->profile, profile);
}

TEST_F(CardStore, AChangeMeetingARefusedDocumentFailsAlone) {
  putCloudCard(AccountCard{});
  // The port is text, which the reader refuses. The count of 1 limits this to the first change;
  // the second reads the real card.
  fault("GET", 200, R"({"doc":{"schema":2,"nases":{"x":{"lan":{"port":"seven"}}}},"version":1})", 1);
  // Both are started before either is awaited, so the second is already queued when the first
  // fails.
  test::Started<bool> first(store->upsertNas(nasEntry("a"), false));
  test::Started<bool> second(store->upsertNas(nasEntry("b"), false));
  ASSERT_TRUE(test::waitUntil([&] { return first.done() && second.done(); }));
  // The failure reaches the caller of the first change alone; the queue moves on regardless.
  EXPECT_THROW(first.result(), JsonFormatError);
  EXPECT_TRUE(second.result());
  EXPECT_EQ(idsOf(*cloudCard()), QStringList{"b"});
}

TEST_F(CardStore, ChangesRunOneAtATimeInTheOrderAsked) {
  // These ids are deliberately out of alphabetical order: a container that sorts its keys would
  // return alpha, mid, zeta.
  test::Started<bool> a(store->upsertNas(nasEntry("zeta"), false));
  test::Started<bool> b(store->upsertNas(nasEntry("alpha"), false));
  test::Started<bool> c(store->upsertNas(nasEntry("mid"), true));
  ASSERT_TRUE(test::waitUntil([&] { return a.done() && b.done() && c.done(); }));
  EXPECT_TRUE(a.result() && b.result() && c.result());
  std::vector<std::string> order;
  for (const auto& request : cloud.server().requests()) order.push_back(request.method);
  // Overlapping changes would show two GETs in a row; strict pairs prove that each change finished
  // before the next one read.
  EXPECT_EQ(order, (std::vector<std::string>{"GET", "PUT", "GET", "PUT", "GET", "PUT"}));
  // The three entries keep their order through the fake and back.
  EXPECT_EQ(idsOf(*cloudCard()), (QStringList{"zeta", "alpha", "mid"}));
  const std::optional<AccountCard> read = run(store->read(false));
  EXPECT_EQ(idsOf(*read), (QStringList{"zeta", "alpha", "mid"}));
  // Only the last change asked to become active.
  EXPECT_EQ(read->activeDeviceId, QStringLiteral("mid"));
}

TEST_F(CardStore, ReadsPreferOnlyTheUsersOwnCachedCopy) {
  AccountCard cloudSide;
  cloudSide.nases = {nasEntry("cloud")};
  putCloudCard(cloudSide);
  // The cache is still empty, so even a read that prefers it goes to the cloud, then stores the
  // card together with the owner.
  const CardReadResult first = run(store->readDetailed(true));
  EXPECT_TRUE(first.authoritative);
  EXPECT_EQ(storage->values().value(QStringLiteral("cached_account_card_owner")), *uid);
  EXPECT_EQ(requests("GET"), 1);
  // The own copy: no request.
  EXPECT_EQ(run(store->readDetailed(true)), first);
  EXPECT_EQ(requests("GET"), 1);
  // Another user's copy is not taken.
  storage->values()[QStringLiteral("cached_account_card_owner")] = QStringLiteral("someone-else");
  // The owner no longer matches, so the copy is skipped and a second GET is made.
  EXPECT_TRUE(run(store->readDetailed(true)).authoritative);
  EXPECT_EQ(requests("GET"), 2);
  // No card at the cloud: authoritative none, the cache left alone.
  cloud.withState([&](fakes::CloudState& s) { s.cards.clear(); });
  // A missing card is an answer, not a failure, so the result is authoritative and empty.
  EXPECT_EQ(run(store->readDetailed(false)), (CardReadResult{true, std::nullopt}));
  EXPECT_TRUE(cached());
  // Cloud down: any cached copy, not authoritative.
  fault("GET", 500);
  // With the cloud failing, the card cached by the earlier read comes back and the flag turns
  // false.
  EXPECT_EQ(run(store->readDetailed(false)), (CardReadResult{false, cached()}));
}

TEST_F(CardStore, PendingCacheEntriesAndRegistryKeysGoBackToTheCloud) {
  AccountCard cloudSide;
  cloudSide.nases = {nasEntry("known")};
  putCloudCard(cloudSide);
  // Offline earlier: a new NAS and a registry key the cloud never saw.
  AccountCard local;
  local.nases = {nasEntry("known"), nasEntry("offline-made")};
  // The cloud's entry has no registry key, so this one must be filled in from the cache.
  local.nases[0].registryKey = QStringLiteral("reg-known");
  local.nases[0].name = QStringLiteral("Local rename");
  // The pending mark is what lets this entry return: a cached entry the cloud lacks is added back
  // only if it is marked.
  local.nases[1].pendingSync = true;
  storage->values()[QStringLiteral("cached_account_card")] = QString::fromUtf8(local.toCacheJson().toText());
  // An unrelated change is enough to carry the waiting entry and the key along, since they are
  // merged into its base.
  EXPECT_TRUE(run(store->upsertNas(nasEntry("third"), false)));
  const AccountCard written = *cloudCard();
  // Cloud entries come first, then the pending cached one, and the new change is applied last.
  EXPECT_EQ(idsOf(written), (QStringList{"known", "offline-made", "third"}));
  EXPECT_EQ(written.nases[0].registryKey, QStringLiteral("reg-known"));
  // The cloud's fields win over a cached change of an entry it holds.
  EXPECT_EQ(written.nases[0].name, QStringLiteral("NAS known"));
  const AccountCard after = *cached();
  for (const CardNasEntry& e : after.nases) {
    // A successful write clears the marks, including the one offline-made had in the cache.
    EXPECT_FALSE(e.pendingSync) << e.deviceId.toStdString();
  }
}

// ---- The merge of one NAS ----

TEST(CardChangesTest, UpsertMergesAsTheCardExpects) {
  // Filled in completely, so that each block the merge might keep or replace has a value that can
  // be told from an empty one.
  CardNasEntry onCard = nasEntry("n", "admin");
  onCard.registryKey = QStringLiteral("reg");
  onCard.cloudflare = {true, QStringLiteral("https://t.example"), true, QString()};
  onCard.customDomain.domain = QStringLiteral("nas.example");
  onCard.p2p = {true, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
  onCard.tombstoneKind = QStringLiteral("reset");
  AccountCard card;
  // The entry sits in the middle so that losing its place would show in the order check.
  card.nases = {nasEntry("first"), onCard, nasEntry("last")};

  // given edits a bare entry before the merge, and check looks at the merged one.
  struct Case {
    const char* name;
    std::function<void(CardNasEntry&)> given;
    std::function<void(const CardNasEntry&)> check;
  };
  const Case cases[] = {
      {"member keeps admin", [](CardNasEntry& e) { e.role = QStringLiteral("member"); },
       [](const CardNasEntry& e) { EXPECT_EQ(e.role, QStringLiteral("admin")); }},
      {"secondary keeps admin", [](CardNasEntry& e) { e.role = QStringLiteral("secondary"); },
       [](const CardNasEntry& e) { EXPECT_EQ(e.role, QStringLiteral("admin")); }},
      {"owner replaces admin", [](CardNasEntry& e) { e.role = QStringLiteral("owner"); },
       [](const CardNasEntry& e) { EXPECT_EQ(e.role, QStringLiteral("owner")); }},
      {"empty blocks keep the card's", [](CardNasEntry&) {},
       [&onCard](const CardNasEntry& e) {
         EXPECT_EQ(e.cloudflare, onCard.cloudflare);
         EXPECT_EQ(e.customDomain, onCard.customDomain);
         EXPECT_EQ(e.p2p, onCard.p2p);
         EXPECT_EQ(e.registryKey, QStringLiteral("reg"));
       }},
      {"only a signalling key replaces the whole P2P block",
       [](CardNasEntry& e) { e.p2p.signalKey = QStringLiteral("new-sk"); },
       [](const CardNasEntry& e) {
         // The card's "pk" and "fp" are gone: the block is swapped as a whole, not field by field.
         EXPECT_EQ(e.p2p, (P2PDetails{false, QString(), QString(), QStringLiteral("new-sk")}));
       }},
      {"a tunnel URL alone replaces the tunnel block",
       [](CardNasEntry& e) { e.cloudflare.url = QStringLiteral("https://u.example"); },
       [](const CardNasEntry& e) { EXPECT_FALSE(e.cloudflare.enabled); }},
      {"a new registry key wins", [](CardNasEntry& e) { e.registryKey = QStringLiteral("reg2"); },
       [](const CardNasEntry& e) { EXPECT_EQ(e.registryKey, QStringLiteral("reg2")); }},
      {"no tombstone clears it", [](CardNasEntry&) {},
       [](const CardNasEntry& e) { EXPECT_EQ(e.tombstoneKind, std::nullopt); }},
      {"a tombstone is stored", [](CardNasEntry& e) { e.tombstoneKind = QStringLiteral("uninstall"); },
       [](const CardNasEntry& e) { EXPECT_EQ(e.tombstoneKind, QStringLiteral("uninstall")); }},
      {"name, addresses and time are the given ones",
       [](CardNasEntry& e) {
         e.name = QStringLiteral("New");
         e.lan.ips = {QStringLiteral("192.0.2.99")};
         // Set to show that a mark on the given entry does not survive the merge.
         e.pendingSync = true;
       },
       [](const CardNasEntry& e) {
         EXPECT_EQ(e.name, QStringLiteral("New"));
         EXPECT_EQ(e.lan.ips, QStringList{QStringLiteral("192.0.2.99")});
         EXPECT_FALSE(e.pendingSync);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins from a fresh bare entry and the same card, which the merge does not alter,
    // so cases cannot affect one another.
    CardNasEntry given = nasEntry("n");
    c.given(given);
    const AccountCard next = card_changes::upsertNas(card, given, false);
    EXPECT_EQ(idsOf(next), (QStringList{"first", "n", "last"}));
    EXPECT_EQ(next.activeDeviceId, std::nullopt);
    c.check(next.nases[1]);
  }
  // A new entry goes last with its own role, and can become the active one.
  const AccountCard added = card_changes::upsertNas(card, nasEntry("new", "member"), true);
  EXPECT_EQ(idsOf(added).last(), QStringLiteral("new"));
  // The weak role stands because the card has no earlier role for this id to fall back on.
  EXPECT_EQ(added.nases.last().role, QStringLiteral("member"));
  EXPECT_EQ(added.activeDeviceId, QStringLiteral("new"));
}

TEST(CardChangesTest, RemovingTheActiveNasLeavesNoneActive) {
  AccountCard card;
  card.nases = {nasEntry("a"), nasEntry("b")};
  card.activeDeviceId = QStringLiteral("a");
  const AccountCard next = card_changes::removeNas(card, QStringLiteral("a"));
  EXPECT_EQ(idsOf(next), QStringList{"b"});
  EXPECT_EQ(next.activeDeviceId, std::nullopt);
  // With no active entry the top-level connection profile is left out, and entries are listed
  // under their id as the key, so the word does not occur at all.
  EXPECT_FALSE(next.toDocJson().toText().contains("device_id"));
  // An unknown id that is not the active one leaves an equal card.
  EXPECT_EQ(card_changes::removeNas(card, QStringLiteral("absent")), card);
}

}  // namespace
}  // namespace lk

namespace lk {
namespace {

// A read still waiting for the cloud when the local copy is cleared (a sign-out)
// keeps the card it then gets out of the cache.
TEST_F(CardStore, AReadAnsweredAfterTheCacheWasClearedLeavesItEmpty) {
  putCloudCard(AccountCard{{}, {test::nasEntry("a")}, std::nullopt});
  // Holding the request parks the read after it has noted the clear count and before it could
  // write the cache.
  cloud.server().setFault("GET", "/v1/account-card", fakes::Fault{.hold = true});
  test::Started<std::optional<AccountCard>> read(store->read());
  ASSERT_TRUE(test::waitUntil([&] { return cloud.server().heldCount("GET", "/v1/account-card") == 1; }));
  // Moves the count from 0 to 1 while the waiting read still remembers 0.
  run(store->clearLocal());
  // Lifted so that the read at the end of the test is not held as well.
  cloud.server().clearFaults();
  cloud.server().release("GET", "/v1/account-card");
  ASSERT_TRUE(test::waitUntil([&] { return read.done(); }));
  // The caller still receives the card; only the caching is skipped.
  EXPECT_TRUE(read.result());
  EXPECT_FALSE(cached());
  // A read started afterwards caches again.
  EXPECT_TRUE(run(store->read()));
  // This read noted the count after the clear, so the two agree when it comes to write.
  EXPECT_TRUE(cached());
}

}  // namespace
}  // namespace lk
