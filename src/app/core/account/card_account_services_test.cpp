/*
 * Drives the account services over a real card store, registry and hydrator to show how the writes
 * of their two callers differ. Remembering a profile makes its NAS the active one, while hydrating
 * a data-plane identity adds an entry and leaves the active NAS where it was. Only the NAS's
 * answer is canned, and the client used to ask for it is recorded. Some dependencies stay unset,
 * so the answers given without them are checked too.
 */
#include "core/account/card_account_services.h"

#include "core/account/account_card_test_fixture.h"
#include "core/api/api_exception.h"
#include "core/api/nas_purge_generations.h"
#include "core/http/http_client.h"

namespace lk {
namespace {

using test::idsOf;
using test::nasEntry;

// The services as the connection manager and the data plane see them, over the real
// store, registry and hydration.
struct AccountServices : test::CardStoreFixture {
  // Declared before services, so it is destroyed after them: the hydrator inside keeps a plain
  // pointer to it.
  NasPurgeGenerations purge;
  std::shared_ptr<CardAccountServices> services;
  std::vector<std::shared_ptr<HttpClient>> fetchedThrough;

  void SetUp() override {
    CardStoreFixture::SetUp();
    // persist, clearCached and configure stay empty. The hydrator tests each before calling it,
    // and a data-plane touch never gets that far.
    NasIdentityHydrator::Deps hydration;
    hydration.purge = &purge;
    hydration.timers = &timers;
    hydration.fetchProfile = [this](std::shared_ptr<HttpClient> client) { return ownProfile(std::move(client)); };
    hydration.store = store;
    CardAccountServices::Deps deps;
    deps.store = store;
    deps.registry = std::make_shared<CardDeviceRegistry>(store, timers);
    deps.hydrator = std::make_shared<NasIdentityHydrator>(std::move(hydration));
    // mainClient and freshIdToken stay empty; the last expectations of the first test depend on
    // that.
    deps.lastIdToken = [] { return QStringLiteral("last"); };
    services = std::make_shared<CardAccountServices>(std::move(deps));
  }
  QCoro::Task<ConnectionProfile> ownProfile(std::shared_ptr<HttpClient> client) {
    fetchedThrough.push_back(client);
    ConnectionProfile own;
    own.deviceId = QStringLiteral("plane");
    // The P2P block comes only from this answer, so finding "sk" on the card later proves that the
    // fetched profile was merged.
    own.p2p = {true, QStringLiteral("pk"), QStringLiteral("fp"), QStringLiteral("sk")};
    co_return own;
  }
};

TEST_F(AccountServices, TheConnectionManagerRemembersAndTheDataPlaneDoesNotMoveTheActiveNas) {
  ConnectionProfile active;
  active.deviceId = QStringLiteral("active");
  run(services->remember(active));
  EXPECT_EQ(cloudCard()->activeDeviceId, QStringLiteral("active"));

  ConnectionProfile plane;
  plane.deviceId = QStringLiteral("plane");
  auto client = HttpClient::create(HttpClientOptions{}, timers);
  run(services->hydrateNasIdentity(plane, client));
  ASSERT_EQ(fetchedThrough.size(), 1u);
  // The data plane's own client must reach the fetch, not a substitute.
  EXPECT_EQ(fetchedThrough[0], client);
  const AccountCard after = *cloudCard();
  EXPECT_EQ(idsOf(after), (QStringList{"active", "plane"}));
  EXPECT_EQ(after.activeDeviceId, QStringLiteral("active"));
  EXPECT_EQ(after.find(QStringLiteral("plane"))->p2p.signalKey, QStringLiteral("sk"));

  const std::optional<QList<CardNasEntry>> nases = run(services->readCardNases(true));
  ASSERT_TRUE(nases);
  EXPECT_EQ(nases->size(), 2);
  const std::optional<ConnectionProfile> remote = run(services->cardNasProfile(QStringLiteral("plane")));
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->p2p.publicKey, QStringLiteral("pk"));
  EXPECT_EQ(services->lastCloudIdToken(), QStringLiteral("last"));
  EXPECT_EQ(run(services->freshCloudIdToken()), std::nullopt);
  // Without the active NAS's client there is no profile to fetch.
  EXPECT_THROW(run(services->fetchConnectionProfile()), ApiException);
}

TEST_F(AccountServices, NoCardIsNoEntries) {
  EXPECT_EQ(run(services->readCardNases(false)), std::nullopt);
  EXPECT_EQ(run(services->cardNasProfile(QStringLiteral("x"))), std::nullopt);
}

}  // namespace
}  // namespace lk
