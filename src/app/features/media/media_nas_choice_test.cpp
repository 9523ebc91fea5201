/*
 * Checks the choice of NAS, the session key, the guest flag and the not-connected client. The
 * helpers build one card of three NAS devices, active as admin, b as member and g as guest, and
 * return a fresh copy on each call, so a test can change its own. The last test runs the client on
 * virtual time next to a fake server and looks at what arrived there.
 */
#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "features/media/media_nas_choice.h"
#include "features/media/media_repositories.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

CardNasEntry entry(const char* id, const char* name, const char* role = "member") {
  CardNasEntry e;
  e.deviceId = QString::fromLatin1(id);
  e.name = QString::fromLatin1(name);
  e.role = QString::fromLatin1(role);
  return e;
}

AccountCard card() {
  AccountCard c;
  c.nases = {entry("active", "Home", "admin"), entry("b", "Office"), entry("g", "Cabin", "guest")};
  c.activeDeviceId = QStringLiteral("active");
  return c;
}

TEST(MediaNasChoiceTest, EffectiveIdFallsBackToTheActiveNas) {
  struct Case {
    const char* name;
    std::optional<QString> chosen;
    std::optional<AccountCard> card;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"nothing chosen", std::nullopt, card(), std::nullopt},
      {"the active NAS", QStringLiteral("active"), card(), std::nullopt},
      {"a NAS the card does not list", QStringLiteral("gone"), card(), std::nullopt},
      {"another card NAS", QStringLiteral("b"), card(), QStringLiteral("b")},
      {"before the card is known", QStringLiteral("gone"), std::nullopt, QStringLiteral("gone")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(effectiveMediaNasId(c.chosen, c.card), c.expected);
  }
}

TEST(MediaNasChoiceTest, SessionKeyFollowsWhatASessionIsMadeOf) {
  const CardNasEntry base = entry("b", "Office");
  const std::optional<QString> key = mediaSessionKey(&base);
  ASSERT_TRUE(key);
  // The entry has no registry key, so the last field is the word null; the profile JSON in front
  // is left unpinned.
  EXPECT_TRUE(key->endsWith(QStringLiteral("|member|null"))) << key->toStdString();
  EXPECT_FALSE(mediaSessionKey(nullptr));

  CardNasEntry seen = base;
  // Neither field may reach the key: if one did, a card update that only moved the last-seen time
  // would make cardChanged build the session again.
  seen.lastSeen = CardTime::fromMicros(1'767'225'600'000'000);
  seen.pendingSync = true;
  EXPECT_EQ(mediaSessionKey(&seen), key);

  CardNasEntry renamed = base;
  renamed.name = QStringLiteral("Office 2");
  CardNasEntry guest = base;
  guest.role = QStringLiteral("guest");
  CardNasEntry registered = base;
  registered.registryKey = QStringLiteral("rk");
  // Each copy differs from base in one field, so a key that left out the name, role or registry
  // key fails here.
  for (const CardNasEntry* changed : {&renamed, &guest, &registered}) EXPECT_NE(mediaSessionKey(changed), key);
  EXPECT_TRUE(mediaSessionKey(&registered)->endsWith(QStringLiteral("|member|rk")));
}

TEST(MediaNasChoiceTest, GuestFlags) {
  EXPECT_TRUE(nasIsGuest(card(), QStringLiteral("g")));
  EXPECT_FALSE(nasIsGuest(card(), QStringLiteral("b")));
  EXPECT_FALSE(nasIsGuest(card(), std::nullopt));
  EXPECT_FALSE(nasIsGuest(card(), QStringLiteral("gone")));
  AccountCard guestActive = card();
  // With no id the answer follows the card's active NAS: admin on active gave false above, guest
  // on g gives true here.
  guestActive.activeDeviceId = QStringLiteral("g");
  EXPECT_TRUE(nasIsGuest(guestActive, std::nullopt));
  EXPECT_FALSE(nasIsGuest(std::nullopt, QStringLiteral("g")));
}

// A tile of a NAS without a session fails alone, and nothing goes out.
TEST(MediaNasChoiceTest, NotConnectedClientRejectsUnsent) {
  fakes::FakeNas nas;
  fakes::installMediaRoutes(nas);
  test::VirtualTimerSource timers;
  auto client = makeNotConnectedClient(timers);
  // The address is spelled out in full because the client has no base address to complete a path
  // with.
  HttpRequest request = HttpRequest::get(QString::fromStdString(nas.baseUrl()) + QStringLiteral("/api/v1/gallery/geo"));
  try {
    test::runTaskVirtual(client->fetch(std::move(request)), timers);
    // A fetch that returned normally would skip both handlers, so without this line the checks
    // inside them would pass unrun.
    ADD_FAILURE() << "the request went through";
  } catch (const HttpFailure& failure) {
    try {
      std::rethrow_exception(failure.cause());
    } catch (const ApiException& e) {
      EXPECT_EQ(e.code(), QString::fromLatin1(api_codes::kNotConnected));
      EXPECT_EQ(e.message(), QString::fromLatin1(api_codes::kNotConnectedMessage));
    }
  }
  // Through a repository the caller sees the ApiException itself, not the HttpFailure around it.
  EXPECT_THROW(test::runTaskVirtual(GalleryRepository(client).geo(), timers), ApiException);
  // Covers both calls above, the bare fetch and the repository's.
  EXPECT_TRUE(nas.server().requests().empty());
}

}  // namespace
}  // namespace lk
