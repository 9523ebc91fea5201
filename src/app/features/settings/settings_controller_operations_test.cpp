// The settings controller's editing operations at the fake NAS (and, for the profile
// and the photo, the fake cloud's card with its version checks): what each one shows
// at once, what it sends, what a refusal puts back (only the entry it changed), and
// which texts go to the caller or into `error`.

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/account/account_card_store.h"
#include "core/api/api_exception.h"
#include "core/api/cloud_api_client.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/json/json_read.h"
#include "fakes/cloud_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/nas_auth_routes.h"
#include "fakes/webdav_token_routes.h"
#include "features/members/avatar_service.h"
#include "features/settings/settings_controller_test_fixture.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// c() and state() go through the controller pointer at each call, so a test may swap in another
// controller and go on using both, but must call neither while the pointer is empty. state()
// answers a reference into the live state: a test that compares before and after takes a copy
// first.
class SettingsOperations : public test::SettingsControllerFixture {
protected:
  void SetUp() override {
    SettingsControllerFixture::SetUp();
    loaded();
  }
  SettingsController& c() { return *controller; }
  const SettingsState& state() { return controller->state(); }

  std::vector<fk::SettingsCall> calls(const char* method, const std::string& path) {
    return fk::settingsCalls(nas, method, path);
  }
  // A task of the NAS, then the controller's list read again.
  std::string addTask(const char* name, bool enabled) {
    // The inner block releases the mutex before the reload, so it is not held while the test waits
    // for the fake NAS. The reload is needed because the task is written straight into the NAS's
    // state, past the controller.
    fk::SettingsNasState& st = fk::settingsState(nas);
    std::string id;
    {
      std::lock_guard lock(st.mutex);
      id = "task-" + std::to_string(st.nextTask++);
      // The toggle test compares a request body that repeats this schedule and config, so a change
      // of either value here has to be made there too.
      st.tasks.push_back(
          {{"id", id}, {"name", name}, {"cron_expr", "0 3 * * *"}, {"enabled", enabled}, {"config", {{"keep", 3}}}});
    }
    run(c().reload());
    return id;
  }
  std::string tokenId(int i) { return state().webDavTokens.at(i).id.toStdString(); }
};

// --- Profile and photo, against the fake cloud's card ---

class SettingsProfileAtTheCloud : public SettingsOperations {
protected:
  // The user gives the uid, the uid the token, and the client goes into the store. Tests call
  // useCloud() themselves, which lets them put a card into the cloud before the controller with
  // this store starts its first load.
  void SetUp() override {
    fk::installCloudRoutes(cloud);
    uid = cloud.addUser("ada@example.com", "Ada").uid;
    idToken = QString::fromStdString(cloud.issueIdToken(uid));
    cloudClient = CloudApiClient::create(
        QString::fromStdString(cloud.baseUrl()), [this] { return token(); }, timers);
    store = std::make_shared<RestAccountCardStore>(
        RestAccountCardStore::Deps{[this] { return currentUid(); }, cloudClient, storage});
    SettingsOperations::SetUp();
  }
  SettingsControllerDeps withCloud() {
    SettingsControllerDeps d = deps();
    d.accountCardStore = [this]() -> std::shared_ptr<AccountCardStore> { return store; };
    d.avatarService = [this] { return &avatar; };
    return d;
  }
  // The constructor already starts a load and reload() joins it, so run() returns once that first
  // load has finished. A card the controller should find must be in the cloud before this call.
  void useCloud() {
    controller = std::make_unique<SettingsController>(withCloud());
    run(controller->reload());
  }
  QCoro::Task<std::optional<QString>> currentUid() {
    const std::optional<QString> id = QString::fromStdString(uid);
    co_return id;
  }
  QCoro::Task<std::optional<QString>> token() {
    const std::optional<QString> copy = idToken;
    co_return copy;
  }
  // Writes into the fake's state and not over HTTP, so the seeding does not pass through a fault
  // set on the card's PUT route or add to its request count.
  void putCard(const CardProfile& profile) {
    AccountCard card;
    card.profile = profile;
    const std::string text = card.toDocJson().toText().toStdString();
    cloud.withState(
        [&](fk::CloudState& s) { s.writeCard(uid, nlohmann::ordered_json::parse(text), std::nullopt, false); });
  }
  // The document leaves the callback as text, so the parsing works on a copy and not on the fake's
  // shared state. None when the cloud holds no card for the uid.
  std::optional<CardProfile> cloudProfile() {
    const std::optional<std::string> text = cloud.withState([&](fk::CloudState& s) -> std::optional<std::string> {
      auto it = s.cards.find(uid);
      if (it == s.cards.end()) return std::nullopt;
      return it->second.doc.dump();
    });
    if (!text) return std::nullopt;
    return AccountCard::fromDocJson(QByteArray::fromStdString(*text)).profile;
  }
  // A missing key yields an empty string from the map, which is how "nothing cached" becomes none.
  // The cache has its own JSON form, hence fromCacheJson here and fromDocJson for the cloud's
  // document.
  std::optional<CardProfile> cachedProfile() {
    const QString text = storage->values().value(QStringLiteral("cached_account_card"));
    if (text.isEmpty()) return std::nullopt;
    return AccountCard::fromCacheJson(text.toUtf8()).profile;
  }
  // The picker hands over this file (none: cancelled).
  QCoro::Task<std::optional<QString>> pick() {
    const std::optional<QString> path = picked;
    co_return path;
  }
  // Saved as a PNG, while the photo test expects the bytes in the state to start like a JPEG: the
  // conversion must therefore have happened on the way through updateAvatar.
  QString pngFile() {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 40));
    const QString path = dir.filePath(QStringLiteral("me.png"));
    EXPECT_TRUE(image.save(path));
    return path;
  }

  fk::FakeCloud cloud;
  std::string uid;
  QString idToken;
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<CloudApiClient> cloudClient;
  std::shared_ptr<RestAccountCardStore> store;
  QTemporaryDir dir;
  std::optional<QString> picked;
  AvatarService avatar{[this] { return pick(); }};
};

// The NAS answers with another name: the state takes the reply, the card and the cloud
// identity take the NAS's name with the e-mail as given; the card keeps its phone.
TEST_F(SettingsProfileAtTheCloud, TheNasNameGoesToTheStateTheCardAndTheIdentity) {
  CardProfile earlier;
  earlier.displayName = QStringLiteral("Old");
  earlier.phone = QStringLiteral("+15550100");
  putCard(earlier);
  signInIdentity();
  useCloud();
  nas.server().setFault("PUT", "/api/v1/me",
                        fk::Fault{.status = 200,
                                  .body = R"({"id":")" + user + R"(","display_name":"Ada L.","email":"nas@x.test"})",
                                  .times = 1});
  EXPECT_TRUE(run(c().updateProfile(QStringLiteral("ada l"), QStringLiteral("ada@x.test"))));
  EXPECT_EQ(state().profile.displayName, QStringLiteral("Ada L."));
  EXPECT_EQ(state().profile.email, QStringLiteral("nas@x.test"));
  EXPECT_FALSE(state().error);
  const std::optional<CardProfile> card = cloudProfile();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->displayName, QStringLiteral("Ada L."));
  EXPECT_EQ(card->email, QStringLiteral("ada@x.test"));
  EXPECT_EQ(card->phone, QStringLiteral("+15550100"));
  // Polled, unlike the state and the card above: the test does not require the identity to have
  // the new name by the time updateProfile completes.
  ASSERT_TRUE(test::waitUntil(
      [&] { return identity->currentUser() && identity->currentUser()->displayName == QStringLiteral("Ada L."); }));
  EXPECT_EQ(identity->currentUser()->email, QStringLiteral("ada@x.test"));
  // The body went out as given.
  EXPECT_EQ(nas.server().requests("PUT", "/api/v1/me").back().body, R"({"display_name":"ada l","email":"ada@x.test"})");
}

// No putCard here, so the cloud has no card when the update arrives. The phone is then empty, as
// there is no earlier profile to take it from.
TEST_F(SettingsProfileAtTheCloud, WithoutACardProfileANewOneIsMade) {
  useCloud();
  run(c().updateProfile(QStringLiteral("Ada"), QStringLiteral("ada@x.test")));
  const std::optional<CardProfile> card = cloudProfile();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->displayName, QStringLiteral("Ada"));
  EXPECT_TRUE(card->phone.isEmpty());
  EXPECT_EQ(card->email, QStringLiteral("ada@x.test"));
}

TEST_F(SettingsProfileAtTheCloud, ARefusedProfileGoesBack) {
  useCloud();
  const UserProfile before = state().profile;
  refuse("PUT", "/api/v1/me", "Name too long");
  EXPECT_FALSE(run(c().updateProfile(QStringLiteral("X"), QStringLiteral("x@x.test"))));
  EXPECT_EQ(state().profile, before);
  EXPECT_EQ(state().error, QStringLiteral("Name too long"));
}

// An answer that cannot be read says nothing of what the NAS holds: the save fails where
// the user sees it, and the profile shown is the NAS's own (the one kept when that
// cannot be read either), never the values as sent.
TEST_F(SettingsProfileAtTheCloud, AnUnreadableReplyFailsAndShowsWhatTheNasHolds) {
  // nasTookIt changes the name the NAS holds, reReadFails makes the following GET fail. Together
  // they separate the three possible sources of the shown name: the NAS, the profile kept from
  // before, and the values sent.
  struct Case {
    const char* name;
    bool nasTookIt;
    bool reReadFails;
  };
  for (const Case& k : {Case{"the NAS took it", true, false}, Case{"the NAS kept the old one", false, false},
                        Case{"the re-read fails too", true, true}}) {
    SCOPED_TRACE(k.name);
    // The faults below have no times limit, so without this the earlier case's PUT and GET answers
    // would still apply when useCloud() loads again.
    nas.server().clearFaults();
    useCloud();
    const UserProfile before = state().profile;
    ASSERT_FALSE(before.displayName.isEmpty());
    nas.server().setFault("PUT", "/api/v1/me", fk::Fault{.status = 200, .body = "[]"});
    // The NAS gets "Held" and not the "Sent" of the request, so a profile filled from the request
    // cannot pass for one that was read again. Case one shows "Held"; case three has "Held" on the
    // NAS too, but its GET fails and the earlier name stays.
    if (k.nasTookIt)
      nas.withState([&](fk::NasState& s) {
        for (fk::NasUser& u : s.users)
          if (u.id == user) u.displayName = "Held";
      });
    // Set after useCloud(), so the load that supplies `before` is not hit by it.
    if (k.reReadFails) nas.server().setFault("GET", "/api/v1/me", fk::Fault{.status = 500});
    EXPECT_FALSE(run(c().updateProfile(QStringLiteral("Sent"), QStringLiteral("sent@x.test"))));
    EXPECT_EQ(state().error, QString::fromUtf8(SettingsController::kProfileSaveFailed));
    const QString shown = k.nasTookIt && !k.reReadFails ? QStringLiteral("Held") : before.displayName;
    EXPECT_EQ(state().profile.displayName, shown);
    EXPECT_EQ(state().profile.email, before.email);
    EXPECT_FALSE(cloudProfile());  // the card was not touched
    // The next case loads its `before` from the NAS. Were "Held" still there, the third case would
    // expect "Held" whether or not the re-read worked, and would prove nothing.
    nas.withState([&](fk::NasState& s) {
      for (fk::NasUser& u : s.users)
        if (u.id == user) u.displayName = before.displayName.toStdString();
    });
  }
}

TEST_F(SettingsProfileAtTheCloud, APhotoGoesIntoTheCard) {
  CardProfile earlier;
  earlier.displayName = QStringLiteral("Ada");
  putCard(earlier);
  useCloud();
  picked = pngFile();
  EXPECT_EQ(run(c().updateAvatar()), std::nullopt);
  EXPECT_FALSE(state().avatarUploading);
  ASSERT_TRUE(state().avatarBytes);
  EXPECT_TRUE(state().avatarBytes->startsWith("\xff\xd8"));  // a JPEG
  const std::optional<CardProfile> card = cloudProfile();
  ASSERT_TRUE(card && card->avatarB64);
  // Decoding the card's text must give exactly the bytes in the state, so the card and the screen
  // carry the same encoded picture.
  EXPECT_EQ(tryDecodeAvatar(card->avatarB64), state().avatarBytes);
  EXPECT_EQ(card->displayName, QStringLiteral("Ada"));
  EXPECT_EQ(cardRefreshes, 1);
}

// The cloud does not take the photo: the earlier profile goes back (the cache held
// the photo for a moment), the state keeps its photo, and the caller gets the text.
TEST_F(SettingsProfileAtTheCloud, APhotoTheCloudRefusesPutsTheEarlierProfileBack) {
  CardProfile earlier;
  earlier.displayName = QStringLiteral("Ada");
  earlier.phone = QStringLiteral("+15550100");
  putCard(earlier);
  useCloud();
  const std::optional<CardProfile> before = cloudProfile();
  // No times limit: while this fault stands, a second PUT fails as well, so writing the earlier
  // profile back cannot reach the cloud either.
  cloud.server().setFault("PUT", "/v1/account-card", fk::Fault{.status = 503, .body = "{}"});
  picked = pngFile();
  EXPECT_EQ(run(c().updateAvatar()), QString::fromLatin1(SettingsController::kPhotoUploadFailed));
  EXPECT_FALSE(state().avatarUploading);
  EXPECT_FALSE(state().avatarBytes);
  EXPECT_FALSE(state().error);  // the text went to the caller only
  // Holds simply because no PUT was taken. That the photo was undone shows in the cache, which is
  // checked next.
  EXPECT_EQ(cloudProfile(), before);
  const std::optional<CardProfile> cached = cachedProfile();
  ASSERT_TRUE(cached);
  EXPECT_FALSE(cached->avatarB64);  // the earlier profile was written back
  EXPECT_EQ(cached->phone, QStringLiteral("+15550100"));
  EXPECT_EQ(cardRefreshes, 0);
}

TEST_F(SettingsProfileAtTheCloud, ACancelledOrUnusablePickChangesNothing) {
  useCloud();
  // A cancel answers none just as a success does, so the answer alone does not tell them apart;
  // the unchanged number of card writes does.
  const int writes = cloud.server().requestCount("PUT", "/v1/account-card");
  picked.reset();
  EXPECT_EQ(run(c().updateAvatar()), std::nullopt);
  EXPECT_FALSE(state().avatarUploading);
  // The name ends in .png but the content is plain text, so the refusal has to come from reading
  // the file and not from its extension.
  const QString notAPicture = dir.filePath(QStringLiteral("notes.png"));
  QFile file(notAPicture);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture");
  file.close();
  picked = notAPicture;
  EXPECT_EQ(run(c().updateAvatar()), QString::fromLatin1(SettingsController::kPhotoUnusable));
  EXPECT_FALSE(state().avatarUploading);
  EXPECT_EQ(cloud.server().requestCount("PUT", "/v1/account-card"), writes);
}

// --- Two-factor ---

TEST_F(SettingsOperations, TwoFactorSwitchOffAnswersItsTextsAndLeavesErrorAlone) {
  fk::nasAuthState(nas).totpEnrolled.insert(user);
  fk::nasAuthState(nas).totpRequired = true;
  run(c().refreshTotpStatus());
  ASSERT_EQ(state().totpStatus, (TotpStatus{true, true}));

  // The refused code and the dropped connection both leave the pair {enrolled, required} at {true,
  // true}: a switch-off shows no change before the NAS has agreed.
  EXPECT_EQ(run(c().disableTotp(QStringLiteral("000000"))), QStringLiteral("Incorrect code. Try again."));
  EXPECT_EQ(state().totpStatus, (TotpStatus{true, true}));
  EXPECT_FALSE(state().error);
  // No answer: the network failure's own message (any other code than the table's).
  nas.server().setFault("DELETE", "/api/v1/auth/totp", fk::Fault{.drop = true, .times = 1});
  const std::optional<QString> dropped = run(c().disableTotp(QStringLiteral("000000")));
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->isEmpty());
  EXPECT_NE(*dropped, QStringLiteral("Incorrect code. Try again."));
  EXPECT_EQ(state().totpStatus, (TotpStatus{true, true}));
  EXPECT_FALSE(state().error);

  // With the fake's own code the pair goes from {true, true} to {false, true}: the user's
  // enrolment ends, the device's requirement stays.
  const QString code = QString::fromStdString(fk::nasAuthState(nas).totpCode);
  EXPECT_EQ(run(c().disableTotp(code)), std::nullopt);
  EXPECT_EQ(state().totpStatus, (TotpStatus{false, true}));
}

TEST_F(SettingsOperations, TheTwoFactorRequirementGoesBackOnAnyFailure) {
  EXPECT_EQ(run(c().setRequireTotp(true)), std::nullopt);
  EXPECT_TRUE(state().totpStatus.required);
  EXPECT_TRUE(fk::nasAuthState(nas).totpRequired);

  refuse("PUT", "/api/v1/device/require-totp", "Only the owner may");
  // Started begins the coroutine without waiting for its end, so the next check sees the state
  // before the refusal has been handled. Using run() here would show only the value after it went
  // back to true.
  test::Started<std::optional<QString>> refused(c().setRequireTotp(false));
  EXPECT_FALSE(state().totpStatus.required);  // shown at once
  EXPECT_TRUE(test::waitUntil([&] { return refused.done(); }));
  EXPECT_EQ(refused.result(), QStringLiteral("Only the owner may"));
  EXPECT_TRUE(state().totpStatus.required);
  EXPECT_FALSE(state().error);
}

TEST_F(SettingsOperations, ATwoFactorReReadIgnoresFailuresAndADiscardedControllerTakesNone) {
  // The NAS holds an enrolment that the controller has not read. As the GET fails, enrolled must
  // stay false, with nothing put into error.
  fk::nasAuthState(nas).totpEnrolled.insert(user);
  fail("GET", "/api/v1/auth/totp");
  run(c().refreshTotpStatus());
  EXPECT_FALSE(state().totpStatus.enrolled);
  EXPECT_FALSE(state().error);

  nas.server().setFault("GET", "/api/v1/auth/totp", fk::Fault{.hold = true});
  test::Started<void> reading(c().refreshTotpStatus());
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/auth/totp") == 1; }));
  // The controller goes while the answer is still held at the NAS. The caller awaiting the re-read
  // must complete all the same, and from here on neither c() nor state() may be used.
  controller.reset();
  nas.server().clearFaults();
  nas.server().release("GET", "/api/v1/auth/totp");
  EXPECT_TRUE(test::waitUntil([&] { return reading.done(); }));
  // Lets events still queued after the late answer run inside this test, where a use of the
  // destroyed controller could show.
  test::drainEvents();
}

// --- WebDAV tokens ---

TEST_F(SettingsOperations, ANewTokenComesFirstAndItsSecretOnlyToTheCaller) {
  // These two go to the NAS directly, so the controller knows them only after the reload. The
  // third goes through the controller and must appear without one.
  run(repository()->createWebDavToken(QStringLiteral("one")));
  run(repository()->createWebDavToken(QStringLiteral("two")));
  run(c().reload());
  ASSERT_EQ(state().webDavTokens.size(), 2);
  const std::optional<WebDavToken> made = run(c().createWebDavToken(QStringLiteral("three")));
  ASSERT_TRUE(made && made->token && !made->token->isEmpty());
  ASSERT_EQ(state().webDavTokens.size(), 3);
  EXPECT_EQ(state().webDavTokens.first().id, made->id);
  EXPECT_FALSE(state().webDavTokens.first().token);

  refuse("POST", "/api/v1/webdav-tokens", "Too many tokens");
  EXPECT_EQ(run(c().createWebDavToken(QStringLiteral("four"))), std::nullopt);
  EXPECT_EQ(state().error, QStringLiteral("Too many tokens"));
  EXPECT_EQ(state().webDavTokens.size(), 3);
}

// A refused revoke puts its token back at its place among the tokens there are now:
// a revoke of another token that succeeded meanwhile stays done.
TEST_F(SettingsOperations, ARefusedRevokePutsOnlyItsTokenBack) {
  for (const char* label : {"a", "b", "c"}) run(repository()->createWebDavToken(QString::fromLatin1(label)));
  run(c().reload());
  ASSERT_EQ(state().webDavTokens.size(), 3);
  const QList<WebDavToken> kept = state().webDavTokens;
  // The names stand for places in the loaded list and need not match the labels. A local called c
  // would hide the fixture's c(), hence c3.
  const QString a = kept.at(0).id, b = kept.at(1).id, c3 = kept.at(2).id;

  const std::string pathA = "/api/v1/webdav-tokens/" + a.toStdString();
  nas.server().setFault(
      "DELETE", pathA,
      fk::Fault{.status = 403, .body = R"({"error_code":"FORBIDDEN","message":"Token is in use"})", .hold = true});
  test::Started<void> revokeA(c().revokeWebDavToken(a));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("DELETE", pathA) == 1; }));
  EXPECT_EQ(state().webDavTokens.size(), 2);
  // With the first revoke held, the list goes from [a, b, c3] to [b, c3] and then, with this one,
  // to [c3]. The refusal then makes it [a, c3]; putting the whole earlier list back would bring b
  // in again.
  run(c().revokeWebDavToken(b));
  nas.server().release("DELETE", pathA);
  EXPECT_TRUE(test::waitUntil([&] { return revokeA.done(); }));
  revokeA.result();
  QStringList ids;
  for (const WebDavToken& t : state().webDavTokens) ids.append(t.id);
  EXPECT_EQ(ids, (QStringList{a, c3}));
  EXPECT_EQ(state().error, QStringLiteral("Token is in use"));

  // Refused alone, in the middle: back between its neighbours.
  nas.server().clearFaults();
  // The new token makes three again, so there is one with a neighbour on each side. Comparing
  // whole lists checks its place as well as its content.
  run(repository()->createWebDavToken(QStringLiteral("d")));
  run(c().reload());
  const QList<WebDavToken> three = state().webDavTokens;
  const std::string pathMiddle = "/api/v1/webdav-tokens/" + three.at(1).id.toStdString();
  refuse("DELETE", pathMiddle, "No");
  run(c().revokeWebDavToken(three.at(1).id));
  EXPECT_EQ(state().webDavTokens, three);
}

// A load that ends while the revoke is out reads the token back from the NAS: the
// refusal then finds it there and does not put it in a second time.
TEST_F(SettingsOperations, ARefusedRevokeAfterAReloadKeepsTheTokenOnce) {
  for (const char* label : {"a", "b"}) run(repository()->createWebDavToken(QString::fromLatin1(label)));
  run(c().reload());
  const QList<WebDavToken> kept = state().webDavTokens;
  ASSERT_EQ(kept.size(), 2);
  const std::string path = "/api/v1/webdav-tokens/" + kept.at(0).id.toStdString();
  nas.server().setFault(
      "DELETE", path,
      fk::Fault{.status = 403, .body = R"({"error_code":"FORBIDDEN","message":"Token is in use"})", .hold = true});
  test::Started<void> revoke(c().revokeWebDavToken(kept.at(0).id));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("DELETE", path) == 1; }));
  // The NAS has not deleted anything, so this load brings the token back while the refusal is
  // still held. Adding it again afterwards would give three entries instead of two.
  run(c().reload());
  ASSERT_EQ(state().webDavTokens, kept);
  nas.server().release("DELETE", path);
  EXPECT_TRUE(test::waitUntil([&] { return revoke.done(); }));
  revoke.result();
  EXPECT_EQ(state().webDavTokens, kept);
  EXPECT_EQ(state().error, QStringLiteral("Token is in use"));
}

// --- Notification preferences ---

TEST_F(SettingsOperations, AnEventTypeNeverLoadedStartsFromBothOn) {
  controller.reset();
  // Holding each GET keeps the new controller's first load from finishing, so it has no row for
  // "report". The missing e-mail value is then sent as true, next to the given false for push.
  nas.server().setFault("GET", "*", fk::Fault{.hold = true});
  controller = std::make_unique<SettingsController>(deps());
  run(c().updateEventNotificationPrefs(QStringLiteral("report"), std::nullopt, false));
  const auto sent = calls("PUT", "/api/v1/notifications/prefs");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.dump(), R"({"event_type":"report","email_enabled":true,"push_enabled":false})");
  EXPECT_EQ(state().eventNotificationPrefs,
            (NotificationPrefRows{{QStringLiteral("report"), NotificationPrefs{true, false}}}));
  // Faults go first, so a GET that follows the release is answered and not held again. The reload
  // then waits for the load, leaving none open at the end of the test.
  nas.server().clearFaults();
  nas.server().release("GET", "*");
  run(c().reload());
}

TEST_F(SettingsOperations, ARefusedPreferencePutsBackOnlyItsPair) {
  const NotificationPrefRows loaded = state().eventNotificationPrefs;
  refuse("PUT", "/api/v1/notifications/prefs", "Push is off on this NAS");
  run(c().updateEventNotificationPrefs(QStringLiteral("report"), false, std::nullopt));
  // Whole rows are compared, so a pair left behind for "report" would fail here just like a change
  // to another type's row.
  EXPECT_EQ(state().eventNotificationPrefs, loaded);
  EXPECT_EQ(state().error, QStringLiteral("Push is off on this NAS"));
  run(c().updateNotificationPrefs(std::nullopt, false));
  EXPECT_EQ(state().notificationPrefs, (NotificationPrefs{true, true}));
  EXPECT_EQ(state().error, QStringLiteral("Push is off on this NAS"));

  nas.server().clearFaults();
  // Only the e-mail switch is given; the body still carries push_enabled true, filled from the
  // current pair. The master pair travels under the event type "all".
  run(c().updateNotificationPrefs(false, std::nullopt));
  EXPECT_EQ(state().notificationPrefs, (NotificationPrefs{false, true}));
  EXPECT_FALSE(state().error);
  EXPECT_EQ(calls("PUT", "/api/v1/notifications/prefs").back().body.dump(),
            R"({"event_type":"all","email_enabled":false,"push_enabled":true})");
}

// --- Scheduled tasks ---

TEST_F(SettingsOperations, ARefusedToggleGoesBackAndLeavesAnotherTasksToggle) {
  const std::string one = addTask("scrub", true);
  const std::string two = addTask("trash", true);
  const std::string pathOne = "/api/v1/admin/tasks/" + one;
  nas.server().setFault(
      "PUT", pathOne,
      fk::Fault{
          .status = 409, .body = R"({"error_code":"CONFLICT_TASK","message":"The task is running"})", .hold = true});
  test::Started<void> toggleOne(c().toggleScheduledTask(QString::fromStdString(one)));
  EXPECT_FALSE(state().scheduledTasks.at(0).enabled);  // shown at once
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("PUT", pathOne) == 1; }));
  // Completes while the first toggle is held. When that one is refused, task one returns to
  // enabled and task two stays off; a rollback of the whole list would have switched two on again.
  // The refusal comes last, so its message is the one left in error.
  run(c().toggleScheduledTask(QString::fromStdString(two)));
  nas.server().release("PUT", pathOne);
  EXPECT_TRUE(test::waitUntil([&] { return toggleOne.done(); }));
  toggleOne.result();
  EXPECT_TRUE(state().scheduledTasks.at(0).enabled);
  EXPECT_FALSE(state().scheduledTasks.at(1).enabled);
  EXPECT_EQ(state().error, QStringLiteral("The task is running"));
  // The update carried the task's own configuration and schedule.
  const auto sent = calls("PUT", "/api/v1/admin/tasks/" + two);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.dump(), R"({"cron_expr":"0 3 * * *","enabled":false,"config":{"keep":3}})");
}

TEST_F(SettingsOperations, AnUnknownTaskFailsAtOnceAndSendsNothing) {
  addTask("scrub", true);
  // A copy of the entire state, so the comparison also catches a changed error text and not just a
  // changed task.
  const SettingsState before = state();
  const int sent = nas.server().requestCount("PUT", "/api/v1/admin/tasks/{id}");
  EXPECT_THROW(run(c().toggleScheduledTask(QStringLiteral("gone"))), UnknownScheduledTask);
  EXPECT_THROW(run(c().updateScheduledTaskConfig(QStringLiteral("gone"), QJsonObject())), UnknownScheduledTask);
  EXPECT_EQ(state(), before);
  EXPECT_EQ(nas.server().requestCount("PUT", "/api/v1/admin/tasks/{id}"), sent);
}

TEST_F(SettingsOperations, ChangedTasksAreReadAgainAndFailuresGoToError) {
  run(c().addScheduledTask(QStringLiteral("scrub"), QStringLiteral("0 4 * * *"), true));
  ASSERT_EQ(state().scheduledTasks.size(), 1);
  const QString id = state().scheduledTasks.at(0).id;
  EXPECT_FALSE(state().error);

  // The call passes only the config, but the request also carries the task's schedule and enabled
  // flag, taken from the list the controller holds.
  QJsonObject config;
  config.insert(QStringLiteral("keep"), 7);
  run(c().updateScheduledTaskConfig(id, config));
  EXPECT_EQ(state().scheduledTasks.at(0).config, config);
  EXPECT_EQ(calls("PUT", "/api/v1/admin/tasks/" + id.toStdString()).back().body.dump(),
            R"({"cron_expr":"0 4 * * *","enabled":true,"config":{"keep":7}})");

  // Created, but the re-read finds no answer: the re-read's message, the old list.
  nas.server().setFault("GET", "/api/v1/admin/tasks", fk::Fault{.drop = true});
  run(c().addScheduledTask(QStringLiteral("trash"), QStringLiteral("0 5 * * *"), false));
  ASSERT_TRUE(state().error);
  // One task shown and two on the NAS: the creation counted although error is set, so a message
  // here does not mean that nothing was created.
  EXPECT_EQ(state().scheduledTasks.size(), 1);
  EXPECT_EQ(fk::settingsState(nas).tasks.size(), 2u);
  nas.server().clearFaults();

  refuse("DELETE", "/api/v1/admin/tasks/" + id.toStdString(), "Built-in task");
  run(c().deleteScheduledTask(id));
  EXPECT_EQ(state().error, QStringLiteral("Built-in task"));
  nas.server().clearFaults();
  // Of the two tasks on the NAS this deletes scrub, so the list read afterwards has one entry, the
  // trash task the failed re-read had missed.
  run(c().deleteScheduledTask(id));
  EXPECT_FALSE(state().error);
  EXPECT_EQ(state().scheduledTasks.size(), 1);  // the re-read has trash only
}

TEST_F(SettingsOperations, RunNowSendsOneRequestPerTaskAtATime) {
  const std::string id = addTask("scrub", true);
  const std::string path = "/api/v1/admin/tasks/" + id + "/run";
  const int listReads = nas.server().requestCount("GET", "/api/v1/admin/tasks");
  nas.server().setFault("POST", path, fk::Fault{.hold = true});
  test::Started<bool> first(c().runTaskNow(QString::fromStdString(id)));
  EXPECT_TRUE(state().runningTaskIds.contains(QString::fromStdString(id)));
  EXPECT_FALSE(run(c().runTaskNow(QString::fromStdString(id))));
  // The request must have arrived before it is counted; the count of 1 then shows that the second
  // call answered false without sending anything.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("POST", path) == 1; }));
  EXPECT_EQ(nas.server().requestCount("POST", path), 1);
  nas.server().clearFaults();
  nas.server().release("POST", path);
  EXPECT_TRUE(test::waitUntil([&] { return first.done(); }));
  EXPECT_TRUE(first.result());
  EXPECT_TRUE(state().runningTaskIds.isEmpty());

  // Dropped once only. The id must leave runningTaskIds after a failure too, otherwise the last
  // call would be taken for a run in flight and answer false.
  nas.server().setFault("POST", path, fk::Fault{.drop = true, .times = 1});
  EXPECT_FALSE(run(c().runTaskNow(QString::fromStdString(id))));
  EXPECT_TRUE(state().error);
  EXPECT_TRUE(state().runningTaskIds.isEmpty());
  EXPECT_TRUE(run(c().runTaskNow(QString::fromStdString(id))));
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/admin/tasks"), listReads);  // no re-read
}

// --- Drives ---

TEST_F(SettingsOperations, TheDriveSwitchIsLocalUntilTheNextLoad) {
  nas.withState([](fk::NasState& s) { s.drives.push_back({.id = "d1", .name = "Media"}); });
  run(c().reload());
  ASSERT_TRUE(state().drives.at(0).isAvailable);
  // Counts the requests on all routes, so the check after the switch fails whichever endpoint the
  // controller might have called.
  const int sent = static_cast<int>(nas.server().requests().size());
  c().toggleDriveMount(QStringLiteral("d1"));
  EXPECT_FALSE(state().drives.at(0).isAvailable);
  EXPECT_EQ(static_cast<int>(nas.server().requests().size()), sent);
  run(c().reload());
  EXPECT_TRUE(state().drives.at(0).isAvailable);
}

}  // namespace
}  // namespace lk
