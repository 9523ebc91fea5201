// The deletion controller over the fake cloud and two fake NAS listing their pools
// through real HTTP clients.

#include "features/account_deletion/delete_account_controller.h"

#include <gtest/gtest.h>

#include <map>

#include "core/api/cloud_api_client.h"
#include "core/utils/controller_family.h"
#include "fakes/cloud_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "fakes/pool_files_routes.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

fk::FakeNas::Options nasAt(const char* host, const char* id) {
  fk::FakeNas::Options o;
  o.host = host;
  o.deviceId = id;
  return o;
}

// Runs the controller inside a ControllerFamily, as the module does, against a fake cloud and two
// fake NAS. Timers are virtual but the HTTP requests are real, so tests wait with waitUntil() and
// hold a request on the server to stop at a known point.
class DeleteAccountControllerTest : public ::testing::Test {
protected:
  using Family = ControllerFamily<std::monostate, DeleteAccountController>;

  DeleteAccountControllerTest() {
    fk::installCloudRoutes(cloud_);
    uid_ = cloud_.addUser("ada@example.test", "Ada").uid;
    cloudApi_ = CloudApiClient::create(
        QString::fromStdString(cloud_.baseUrl()), [this] { return idToken(); }, timers_);
    for (fk::FakeNas* nas : {&homeNas_, &officeNas_}) {
      fk::installPoolFilesRoutes(*nas);
      const fk::NasUser user = nas->addUser("ada@example.test", "Ada", "owner");
      // pool() looks the user up by NAS, as each NAS gives out its own user ids.
      userIds_[nas] = user.id;
      clients_[nas->deviceId()] = test::nasTestClient(nas->baseUrl(), nas->signIn(user.id).accessToken, timers_);
    }
    // The registry keys must match those in kTwoUnclaimed, as they tie a preview entry to its NAS
    // on the card.
    card_ = {entry(homeNas_, "reg-home"), entry(officeNas_, "reg-office")};
  }
  ~DeleteAccountControllerTest() override {
    // The controller goes first, while the cloud and the clients it uses still exist. The events
    // it leaves behind run next, and the clients are closed last.
    family_.reset();
    test::drainEvents();
    for (auto& [id, client] : clients_) client->close();
  }

  QCoro::Task<std::optional<QString>> idToken() { co_return QString::fromStdString(cloud_.issueIdToken(uid_)); }
  static CardNasEntry entry(fk::FakeNas& nas, const char* key) {
    CardNasEntry e;
    e.deviceId = QString::fromStdString(nas.deviceId());
    e.name = QStringLiteral("NAS");
    e.registryKey = QString::fromLatin1(key);
    return e;
  }
  static QCoro::Task<std::optional<QList<CardNasEntry>>> readCard(QList<CardNasEntry> card) { co_return card; }
  // Without a client the result is not ok, which stands for a NAS that no session could be opened
  // to.
  static QCoro::Task<NasPlaneResult> ensured(std::shared_ptr<HttpClient> client) {
    co_return NasPlaneResult{.ok = client != nullptr, .client = client, .transport = std::nullopt};
  }

  DeleteAccountDeps deps() {
    DeleteAccountDeps d;
    d.cloud = [this] { return cloudApi_; };
    d.fetchPoolFiles = makePoolFilesFetcher({
        .readCardNases = [this] { return readCard(card_); },
        // The home NAS has a session; the office one gets one when asked.
        .sessionDio = [this](const QString& id) -> std::shared_ptr<HttpClient> {
          return id.toStdString() == homeNas_.deviceId() ? clients_.at(homeNas_.deviceId()) : nullptr;
        },
        .ensureSession =
            [this](CardNasEntry e) {
              // Counts requests for a new session, so a test can tell which way a client was
              // found.
              ++ensured_;
              return ensured(clients_.count(e.deviceId.toStdString()) ? clients_.at(e.deviceId.toStdString())
                                                                      : nullptr);
            },
    });
    d.signOut = [this] { ++signOuts_; };
    // Reads family_ when called, not when deps() runs. The handle is a watch of its own, which
    // holds the controller after the screen's watch_ is released.
    d.keepAlive = [this]() -> std::shared_ptr<void> { return std::make_shared<Family::Watch>(family_->watch()); };
    return d;
  }
  // The controller of a screen: watched until released.
  DeleteAccountController* open() {
    family_ = std::make_unique<Family>(
        [this](const std::monostate&) { return std::make_unique<DeleteAccountController>(deps()); });
    // watch_ keeps the controller alive and the returned pointer is only borrowed: after
    // watch_.release() it may dangle as soon as no confirmation holds the controller.
    watch_ = family_->watch();
    return watch_.get();
  }
  // Waits for the first load to end, well or badly, so a test still has to check value().
  DeleteAccountController* loaded() {
    DeleteAccountController* c = open();
    EXPECT_TRUE(test::waitUntil([c] { return !c->loading(); }));
    return c;
  }

  // Must be set before open() or loaded(), because the controller asks for the preview as soon as
  // it is built.
  void preview(const char* json) { fk::cloudRoutes(cloud_).previewEntries[uid_] = nlohmann::json::parse(json); }
  void pool(fk::FakeNas& nas, const char* json) { fk::setPoolFiles(nas, userIds_[&nas], nlohmann::json::parse(json)); }
  // Returns a copy made under the lock, so a test can compare the bodies without holding the
  // routes' mutex.
  std::vector<std::string> deleteBodies() {
    std::lock_guard lock(fk::cloudRoutes(cloud_).mutex);
    return fk::cloudRoutes(cloud_).deleteBodies;
  }
  bool deleted() {
    return cloud_.withState([&](fk::CloudState& s) { return s.users[uid_].deleted; });
  }
  // Runs the whole confirmation to its end. Without an answer function the re-confirmation says
  // no, though it is still counted.
  void confirm(DeleteAccountController* c, std::function<bool()> answer = {}) {
    std::shared_ptr<int> asked = reauthAsked_;
    // The lambda is a plain function that passes its captures as arguments to a static coroutine.
    // Were it a coroutine itself, its captures would live in the lambda object and could be gone
    // when it resumes.
    test::runTask(c->confirm([answer, asked]() -> QCoro::Task<bool> { return reauthAnswer(answer, asked); }));
  }
  static QCoro::Task<bool> brokenReauth() {
    throw std::logic_error("reauth wired wrong");
    // Not reached, but it makes the function a coroutine, so the exception comes out at the
    // co_await and not at the call.
    co_return false;
  }
  static QCoro::Task<bool> reauthAnswer(std::function<bool()> answer, std::shared_ptr<int> asked) {
    ++*asked;
    co_return answer ? answer() : false;
  }

  // Two entries that need no listing, then two that do. Tests rely on the order: Home and Office
  // are entries 2 and 3 in the view, but 0 and 1 in poolFiles.
  static constexpr char kTwoUnclaimed[] = R"([
      {"registryKey":"reg-gone","nasName":"Cabin","outcome":"remove"},
      {"registryKey":"reg-shared","nasName":"Studio","outcome":"promote_then_remove"},
      {"registryKey":"reg-home","nasName":"Home","outcome":"unclaim"},
      {"registryKey":"reg-office","nasName":"Office","outcome":"unclaim"}])";

  // Declared first and so destroyed last, as the cloud client and the NAS clients are built on it.
  test::VirtualTimerSource timers_;
  fk::FakeCloud cloud_;
  std::string uid_;
  std::shared_ptr<CloudApiClient> cloudApi_;
  fk::FakeNas homeNas_{nasAt("127.0.31.1", "nas-home")};
  fk::FakeNas officeNas_{nasAt("127.0.32.1", "nas-office")};
  std::map<fk::FakeNas*, std::string> userIds_;
  std::map<std::string, std::shared_ptr<HttpClient>> clients_;
  QList<CardNasEntry> card_;
  int ensured_ = 0;
  int signOuts_ = 0;
  std::shared_ptr<int> reauthAsked_ = std::make_shared<int>(0);
  std::unique_ptr<Family> family_;
  Family::Watch watch_;
};

TEST_F(DeleteAccountControllerTest, ListingsRunAtOnceAndAFailedOneIsUnreachableAndSentAsKeep) {
  preview(kTwoUnclaimed);
  pool(homeNas_, R"({"items":[{"path":"a.jpg"}],"totalFiles":1})");
  pool(officeNas_, R"({"items":[{"path":"b.jpg"}],"totalFiles":1})");
  // The held request gets no answer until release(), and then a 500, so the home listing is first
  // slow and then failed.
  homeNas_.server().setFault("GET", fk::kPoolFilesPath, fk::Fault{.status = 500, .body = "{}", .hold = true});
  DeleteAccountController* c = open();
  // The office listing is answered while the home one is held.
  ASSERT_TRUE(test::waitUntil([&] { return homeNas_.server().heldCount("GET", fk::kPoolFilesPath) == 1; }));
  ASSERT_TRUE(officeNas_.server().waitForRequest("GET", fk::kPoolFilesPath));
  test::drainEvents();
  // The office answer alone is not enough: load() gives its state once both listings have ended.
  EXPECT_TRUE(c->loading());
  homeNas_.server().release("GET", fk::kPoolFilesPath);
  ASSERT_TRUE(test::waitUntil([c] { return !c->loading(); }));
  ASSERT_TRUE(c->value());
  const DeleteAccountState& s = *c->value();
  // The order is that of the preview, although the office answered first.
  EXPECT_EQ(s.poolFiles, (QList<PoolListing>{{"reg-home", std::nullopt},
                                             {"reg-office", PoolFiles{{{"b.jpg", false, false, 0}}, 1, false}}}));
  EXPECT_EQ(ensured_, 1) << "only the office NAS had no session";
  const QVariantList entries = c->view().value("entries").toList();
  ASSERT_EQ(entries.size(), 4);
  EXPECT_EQ(entries[0].toMap().value("line"), QStringLiteral("You'll be removed from Cabin. Your files there stay."));
  EXPECT_EQ(entries[1].toMap().value("line"),
            QStringLiteral("Another member becomes Admin of Studio, then you're removed. Files stay."));
  EXPECT_EQ(entries[2].toMap().value("pool"), QStringLiteral("absent"));
  EXPECT_EQ(entries[2].toMap().value("unreachableText"),
            QStringLiteral("Can't reach Home to list your files, so they will be kept for whoever claims it next."));
  EXPECT_EQ(entries[3].toMap().value("pool"), QStringLiteral("list"));

  // Home can't be listed and asks nothing, but the office pool has a file and still needs a
  // choice.
  EXPECT_FALSE(s.canDelete());
  c->choose("reg-office", QStringLiteral("delete"));
  ASSERT_TRUE(c->value()->canDelete());
  confirm(c);
  ASSERT_EQ(deleteBodies().size(), 1u);
  // Nothing was chosen for reg-home; keep is filled in because its listing failed.
  EXPECT_EQ(nlohmann::json::parse(deleteBodies()[0]),
            nlohmann::json::parse(R"({"choices":{"reg-home":"keep","reg-office":"delete"}})"));
  EXPECT_EQ(signOuts_, 1);
  EXPECT_TRUE(c->value()->deleting) << "the screen stays busy until the sign-out takes it away";
}

// Each case spoils the home listing in a different way and must end as no listing, while the
// office pool is listed and empty.
TEST_F(DeleteAccountControllerTest, UnusableListingsAreUnreachableAndAnEmptyPoolAsksNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a JSON list", [&] { pool(homeNas_, "[]"); }},
      {"a wrong type", [&] { pool(homeNas_, R"({"items":[{"path":7}]})"); }},
      {"not on the card", [&] { card_ = {entry(officeNas_, "reg-office")}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through all cases, so the card and both pools are put back before the next
    // one changes them.
    card_ = {entry(homeNas_, "reg-home"), entry(officeNas_, "reg-office")};
    pool(homeNas_, R"({"items":[{"path":"a"}]})");
    pool(officeNas_, R"({"items":[],"totalFiles":0})");
    preview(kTwoUnclaimed);
    // Comes after the good set-up, which it overrides, and before loaded(), which starts the
    // fetch.
    c.arrange();
    DeleteAccountController* controller = loaded();
    ASSERT_TRUE(controller->value());
    EXPECT_EQ(controller->value()->poolFiles.at(0).files, std::nullopt);
    // An empty PoolFiles is a listing that worked, unlike the nullopt above.
    EXPECT_EQ(controller->value()->poolFiles.at(1).files, PoolFiles{});
    EXPECT_EQ(controller->view().value("entries").toList().at(3).toMap().value("pool"), QStringLiteral("empty"));
    EXPECT_TRUE(controller->value()->canDelete());
    // Neither NAS has files to decide about, so deletion is allowed without a choice and both go
    // out as keep.
    EXPECT_EQ(controller->value()->choicesToSend(),
              (QMap<QString, PoolChoice>{{"reg-home", PoolChoice::keep}, {"reg-office", PoolChoice::keep}}));
    // Gives the next case a new controller, which loads from its own arrangement.
    watch_.release();
    family_.reset();
  }
}

TEST_F(DeleteAccountControllerTest, NoEntriesDeletesAtOnceWithAnEmptyChoiceObject) {
  // No preview is set up for this user, so there is nothing to choose.
  DeleteAccountController* c = loaded();
  ASSERT_TRUE(c->value());
  EXPECT_TRUE(c->value()->entries.isEmpty());
  EXPECT_TRUE(c->view().value("canDelete").toBool());
  confirm(c);
  ASSERT_EQ(deleteBodies().size(), 1u);
  // Compared as text: the choices object is sent even when it is empty.
  EXPECT_EQ(deleteBodies()[0], R"({"choices":{}})");
  EXPECT_TRUE(deleted());
  EXPECT_EQ(*reauthAsked_, 0);
}

TEST_F(DeleteAccountControllerTest, AFailedPreviewIsTheErrorViewAndTryAgainLoads) {
  // The fault applies once, so the reload below gets a proper answer.
  cloud_.server().setFault("GET", "/v1/account/deletion-preview", fk::Fault{.status = 500, .body = "{}", .times = 1});
  DeleteAccountController* c = loaded();
  EXPECT_TRUE(c->loadFailed());
  EXPECT_TRUE(c->view().value("loadFailed").toBool());
  c->reload();
  // Already true when reload() returns, because the coroutine publishes the loading state before
  // its first wait.
  EXPECT_TRUE(c->loading());
  ASSERT_TRUE(test::waitUntil([c] { return !c->loading(); }));
  EXPECT_TRUE(c->value());
}

TEST_F(DeleteAccountControllerTest, ReauthRequiredAsksOnceAndSendsTheSameChoicesAgain) {
  preview(kTwoUnclaimed);
  pool(homeNas_, R"({"items":[{"path":"a"}]})");
  DeleteAccountController* c = loaded();
  // The office pool is not set up and asks for no choice, so this one is enough to allow the
  // deletion.
  c->choose("reg-home", PoolChoice::delete_);

  // Not confirmed: the earlier state with the text, nothing sent again.
  fk::cloudRoutes(cloud_).reauthRequiredTimes[uid_] = 1;
  confirm(c, [] { return false; });
  // Counts add up over the three rounds: 1 DELETE, then 1 + 2 = 3, then 3 + 2 = 5, with
  // re-confirmations at 1, 2 and 3.
  EXPECT_EQ(*reauthAsked_, 1);
  EXPECT_EQ(deleteBodies().size(), 1u);
  EXPECT_FALSE(c->value()->deleting);
  EXPECT_EQ(c->value()->error, QString::fromUtf8(DeleteAccountController::kNotConfirmed));
  EXPECT_EQ(c->value()->choices.value("reg-home"), PoolChoice::delete_);
  EXPECT_EQ(signOuts_, 0);

  // Asked twice in a row: one more DELETE only, then the same text.
  fk::cloudRoutes(cloud_).reauthRequiredTimes[uid_] = 2;
  confirm(c, [] { return true; });
  EXPECT_EQ(*reauthAsked_, 2);
  EXPECT_EQ(deleteBodies().size(), 3u);
  EXPECT_EQ(c->value()->error, QString::fromUtf8(DeleteAccountController::kNotConfirmed));
  EXPECT_EQ(signOuts_, 0);

  // Confirmed: the second DELETE carries the same body and deletes.
  fk::cloudRoutes(cloud_).reauthRequiredTimes[uid_] = 1;
  // Answers yes only if the state is deleting while the question is open, so the round fails if it
  // is not.
  confirm(c, [c] { return c->value()->deleting; });
  EXPECT_EQ(*reauthAsked_, 3);
  const std::vector<std::string> bodies = deleteBodies();
  ASSERT_EQ(bodies.size(), 5u);
  // Bodies 3 and 4 are the two DELETEs of the last round, before and after the confirmation.
  EXPECT_EQ(bodies[3], bodies[4]);
  EXPECT_EQ(nlohmann::json::parse(bodies[4]),
            nlohmann::json::parse(R"({"choices":{"reg-home":"delete","reg-office":"keep"}})"));
  EXPECT_TRUE(deleted());
  EXPECT_EQ(signOuts_, 1);
}

// A programming error in the re-confirmation is not read as "not confirmed".
TEST_F(DeleteAccountControllerTest, AProgrammingErrorOfTheReconfirmationGoesOn) {
  preview(kTwoUnclaimed);
  DeleteAccountController* c = loaded();
  fk::cloudRoutes(cloud_).reauthRequiredTimes[uid_] = 1;
  // The exception has to pass through confirmedOrFalse() and confirm() up to the caller, where an
  // ordinary failure would have become a no.
  EXPECT_THROW(test::runTask(c->confirm([]() -> QCoro::Task<bool> { return brokenReauth(); })), std::logic_error);
  EXPECT_NE(c->value()->error, QString::fromUtf8(DeleteAccountController::kNotConfirmed));
  EXPECT_EQ(signOuts_, 0);
}

TEST_F(DeleteAccountControllerTest, ChoiceRequiredReloadsQuietlyAndClearsOnlyTheNamedChoices) {
  preview(kTwoUnclaimed);
  pool(homeNas_, R"({"items":[{"path":"a"}]})");
  pool(officeNas_, R"({"items":[{"path":"b"}]})");
  DeleteAccountController* c = loaded();
  c->choose("reg-home", PoolChoice::delete_);
  c->choose("reg-office", PoolChoice::keep);
  // The cloud refuses one DELETE and names reg-home, so the choice for reg-office must survive.
  fk::cloudRoutes(cloud_).choiceRequiredOnce[uid_] = {"reg-home"};
  bool sawLoading = false;
  // Looks at each change on the way, as a short loading state would be over by the time confirm()
  // returns.
  QObject::connect(c, &DeleteAccountController::stateChanged, [&] { sawLoading = sawLoading || c->loading(); });
  confirm(c);
  EXPECT_FALSE(sawLoading);
  ASSERT_TRUE(c->value());
  EXPECT_FALSE(c->value()->deleting);
  EXPECT_EQ(c->value()->error, QString::fromUtf8(DeleteAccountController::kChoose));
  EXPECT_EQ(c->value()->choices, (QMap<QString, PoolChoice>{{"reg-office", PoolChoice::keep}}));
  // Home still has a file and its choice was cleared, so the user has to pick again.
  EXPECT_FALSE(c->value()->canDelete());
  EXPECT_EQ(homeNas_.server().requestCount("GET", fk::kPoolFilesPath), 2) << "the pools were listed again";

  // A reload that fails keeps the earlier preview.
  c->choose("reg-home", PoolChoice::keep);
  // This time reg-office is named and the preview fails too: the listings stay as they were, but
  // the named choice is still cleared.
  fk::cloudRoutes(cloud_).choiceRequiredOnce[uid_] = {"reg-office"};
  cloud_.server().setFault("GET", "/v1/account/deletion-preview", fk::Fault{.status = 500, .body = "{}", .times = 1});
  const QList<PoolListing> before = c->value()->poolFiles;
  confirm(c);
  EXPECT_EQ(c->value()->poolFiles, before);
  EXPECT_EQ(c->value()->choices, (QMap<QString, PoolChoice>{{"reg-home", PoolChoice::keep}}));
  EXPECT_EQ(c->value()->error, QString::fromUtf8(DeleteAccountController::kChoose));
}

TEST_F(DeleteAccountControllerTest, AFailedDeletionKeepsThePreviewAndIgnoresChoicesWhileDeleting) {
  preview(kTwoUnclaimed);
  pool(homeNas_, R"({"items":[{"path":"a"}]})");
  DeleteAccountController* c = loaded();
  c->choose("reg-home", PoolChoice::keep);
  c->choose("reg-home", QStringLiteral("shred"));  // no such choice
  EXPECT_EQ(c->value()->choices.value("reg-home"), PoolChoice::keep);
  cloud_.server().setFault("DELETE", "/v1/account", fk::Fault{.status = 500, .body = "{}", .hold = true, .times = 1});
  // Runs at once up to the held DELETE. The task is kept so that it can be awaited after the
  // release.
  auto running = c->confirm({});
  ASSERT_TRUE(test::waitUntil([&] { return cloud_.server().heldCount("DELETE", "/v1/account") == 1; }));
  EXPECT_TRUE(c->value()->deleting);
  EXPECT_FALSE(c->value()->error);
  c->choose("reg-home", PoolChoice::delete_);
  EXPECT_EQ(c->value()->choices.value("reg-home"), PoolChoice::keep) << "no choice while deleting";
  test::runTask(c->confirm({}));  // a second confirmation is ignored
  cloud_.server().release("DELETE", "/v1/account");
  test::runTask(std::move(running));
  // One request in all: the confirmation made while deleting sent nothing.
  EXPECT_EQ(cloud_.server().requestCount("DELETE", "/v1/account"), 1);
  EXPECT_FALSE(c->value()->deleting);
  EXPECT_EQ(c->value()->error, QString::fromUtf8(DeleteAccountController::kFailed));
  EXPECT_EQ(c->value()->poolFiles.size(), 2);
  EXPECT_FALSE(deleted());
}

TEST_F(DeleteAccountControllerTest, TheScreenGoingAwayDuringTheDeletionStillEndsInTheSignOut) {
  DeleteAccountController* c = loaded();
  // The fault has no status of its own, so after the release the deletion goes through.
  cloud_.server().setFault("DELETE", "/v1/account", fk::Fault{.hold = true, .times = 1});
  c->confirmFromScreen();
  ASSERT_TRUE(test::waitUntil([&] { return cloud_.server().heldCount("DELETE", "/v1/account") == 1; }));
  watch_.release();  // the screen closed
  // Lets a disposal that was due take place before the size is read.
  test::drainEvents();
  EXPECT_EQ(family_->size(), 1) << "kept while the confirmation runs";
  cloud_.server().release("DELETE", "/v1/account");
  ASSERT_TRUE(test::waitUntil([&] { return signOuts_ == 1; }));
  // confirm() still holds its keepAlive handle while it calls signOut, so the family may empty a
  // little after the sign-out is counted.
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return family_->size() == 0;
  }));
  EXPECT_TRUE(deleted());
}

TEST_F(DeleteAccountControllerTest, TheScreensReconfirmationIsAnsweredThroughTheController) {
  DeleteAccountController* c = loaded();
  fk::cloudRoutes(cloud_).reauthRequiredTimes[uid_] = 1;
  int requests = 0;
  QObject::connect(c, &DeleteAccountController::reauthRequested, [&] { ++requests; });
  c->confirmFromScreen();
  // The confirmation has sent its DELETE, been refused and now waits in askScreen().
  ASSERT_TRUE(test::waitUntil([c] { return c->reauthPending(); }));
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(c->value()->deleting) << "the state stays deleting while the modal is open";
  c->answerReauth(false);
  // The answer only wakes the waiting coroutine, so the outcome is waited for and not read
  // straight away.
  ASSERT_TRUE(test::waitUntil([c] { return !c->value()->deleting; }));
  EXPECT_FALSE(c->reauthPending());
  EXPECT_EQ(c->value()->error, QString::fromUtf8(DeleteAccountController::kNotConfirmed));
  // The earlier state is back with its text, so the user can try again without a reload.
  EXPECT_TRUE(c->view().value("canDelete").toBool());
}

}  // namespace
}  // namespace lk
