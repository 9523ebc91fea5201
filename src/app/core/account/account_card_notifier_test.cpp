/*
 * Follows the notifier through a cached card, the cloud's card and a failed refresh, recording the
 * ids it shows at each signal.
 */
#include "core/account/account_card_notifier.h"

#include "core/account/account_card_test_fixture.h"

namespace lk {
namespace {

using test::idsOf;
using test::nasEntry;

struct Notifier : test::CardStoreFixture {};

TEST_F(Notifier, ShowsTheOwnCachedCopyThenTheCloudsCard) {
  AccountCard cloudSide;
  cloudSide.nases = {nasEntry("cloud")};
  CardProfile profile;
  // Base64 for the three bytes 00 01 02, compared further down.
  profile.avatarB64 = QStringLiteral("AAEC");
  cloudSide.profile = profile;
  putCloudCard(cloudSide);
  AccountCard local;
  local.nases = {nasEntry("cached")};
  storage->values()[QStringLiteral("cached_account_card")] = QString::fromUtf8(local.toCacheJson().toText());
  // The preferred read passes the uid, so without a matching owner the cached card would be
  // skipped and "cached" never seen.
  storage->values()[QStringLiteral("cached_account_card_owner")] = *uid;

  AccountCardNotifier notifier(store);
  QList<QStringList> seen;
  QObject::connect(&notifier, &AccountCardNotifier::cardChanged,
                   [&] { seen.append(notifier.card() ? idsOf(*notifier.card()) : QStringList()); });
  EXPECT_EQ(notifier.avatarBytes(), std::nullopt);
  run(notifier.build());
  // build does not wait for the refresh it starts, so the second signal has to be waited for.
  ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (QList<QStringList>{{"cached"}, {"cloud"}}));
  EXPECT_EQ(notifier.avatarBytes(), QByteArray("\x00\x01\x02", 3));

  // A failed refresh keeps the card.
  fault("GET", 200, R"({"doc":{"schema":2,"nases":{"x":{"lan":{"ips":"nope"}}}},"version":1})");
  // ips is text where a list belongs, so parsing throws inside the store and refresh returns
  // before settle.
  run(notifier.refresh());
  EXPECT_EQ(idsOf(*notifier.card()), QStringList{"cloud"});
}

}  // namespace
}  // namespace lk
