// The deletion screen through LarkspenApp, offscreen: the desktop's browser identity
// on the fake web login, the real cloud client, card store and data plane over the
// fake cloud and two fake NAS, and the phone re-confirmation modal.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/account/account_card_store.h"
#include "core/account/device_registry.h"
#include "core/api/cloud_api_client.h"
#include "core/http/http_client.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "core/utils/controller_family.h"
#include "fakes/browser_driver.h"
#include "fakes/cloud_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "fakes/fake_nas.h"
#include "fakes/pool_files_routes.h"
#include "features/account_deletion/delete_account_controller.h"
#include "features/auth/auth_controller.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/phone_otp_service.h"
#include "features/auth/signin/sign_in_errors.h"
#include "features/auth/signin/sign_in_test_support.h"
#include "module/app_entry.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

// Drives the account deletion page, its link and the phone re-confirmation panel through QML and
// checks the text, the routes and the requests that result. The page fixture starts fakes for the
// login, the cloud and two NAS, builds an app graph over them and hands it to the QML engine. A
// test signs in, scripts previews, listings and faults, loads the screen, then taps items found by
// object name. Progress comes from polling with settle(), so state is read after events and a
// frame have run. The second fixture covers the texted-code variant with a much smaller graph.
void qml_register_types_Larkspen();

namespace lk {
namespace {

namespace fk = lk::fakes;

// Each fake NAS gets its own loopback host, so two can listen side by side. The device id also
// ends up in the registry key, so it must differ between them.
fk::FakeNas::Options nasAt(const char* host, const char* id, const char* name) {
  fk::FakeNas::Options o;
  o.host = host;
  o.deviceId = id;
  o.name = name;
  return o;
}

// Sets up one signed-out user who owns both NAS, plus a second user who exists only to answer a
// confirmation with the wrong account. Signing in is left to the tests, because the link test runs
// without it.
class DeleteAccountPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Storing the address in a volatile forces a reference to the registration function that the
    // compiler can't drop, so the linker keeps the QML module. The function isn't called here.
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }

  // The order matters: the uid comes first because the phone number, the memberships and the card
  // are all filed under it, and makeGraph() comes last because it reads the base URLs of the fakes
  // and the storage.
  DeleteAccountPageTest() {
    uid_ = cloud_.addUser("ada@example.test", "Ada Lovelace").uid;
    otherUid_ = cloud_.addUser("bo@example.test", "Bo").uid;
    cloud_.withState([&](fk::CloudState& st) { st.users[uid_].phoneNumber = "+15555550123"; });
    fk::installCloudRoutes(cloud_);
    for (fk::FakeNas* nas : {&home_, &office_}) {
      fk::installDataPlaneRoutes(*nas);
      fk::installPoolFilesRoutes(*nas);
      // The member id returned by each NAS is kept, because setPoolFiles() later needs it to file
      // a listing under the right user of that NAS.
      nasUsers_[nas] = fk::addMembership(*nas, uid_, "ada@example.test", "owner");
    }
    // The card lists the NAS by device id, while the deletion preview and the choices sent back
    // use registry keys. See key() for the step from one to the other.
    fk::putAccountCard(cloud_, uid_,
                       {{home_.deviceId(), fk::cardEntryJson(home_, "owner")},
                        {office_.deviceId(), fk::cardEntryJson(office_, "owner")}});
    makeGraph();
  }
  // Pending events are run while the fakes, the timers and the graph still exist, since the
  // members are destroyed only after this body.
  ~DeleteAccountPageTest() override { test::drainEvents(); }

  // Wires one identity service into the graph, the cloud client's token source and the card
  // store's uid source, so all three agree on who is signed in. The same storage and virtual
  // timers are shared in the same way.
  void makeGraph() {
    identityService_ = test::browserIdentityFor(identity_.baseUrl(), browser_, *storage_, *timers_);
    std::shared_ptr<BrowserLoopbackAuthService> service = identityService_;
    // The lambda holds its own shared_ptr to the service, so a token can still be fetched if the
    // client outlives the fixture's pointer.
    auto cloudApi = CloudApiClient::create(
        QString::fromStdString(cloud_.baseUrl()), [service] { return service->getIdToken(); }, *timers_);
    auto store = std::make_shared<RestAccountCardStore>(
        RestAccountCardStore::Deps{[service] { return signedInUidOf(service); }, cloudApi, storage_});
    AppGraph::Overrides overrides;
    overrides.timers = timers_;
    overrides.messenger = &messenger_;
    overrides.secureStorage = storage_;
    overrides.paths = std::make_shared<FixedAppPaths>(dir_.path());
    overrides.firebaseAuth = identityService_;
    overrides.urlOpener = [this](QUrl url) { return openedUrl(std::move(url)); };
    overrides.cloudApi = cloudApi;
    overrides.accountCardStore = store;
    overrides.deviceRegistry = std::make_shared<CardDeviceRegistry>(store, *timers_);
    AppSeams seams;
    // Counts the gate and lets the logout through at once. A count of zero after a sign-out
    // therefore shows that it didn't pass through the gate.
    seams.presentLogoutGate = [this](std::function<void()> proceed) {
      ++logoutGates_;
      proceed();
    };
    overrides.seams = std::move(seams);
    auto graph = std::make_unique<AppGraph>(std::move(overrides));
    // graph_ only observes. Ownership moves to provideGraph() on the next line, so the raw pointer
    // has to be taken before the move.
    graph_ = graph.get();
    AppEntry::provideGraph(harness_.engine(), std::move(graph));
  }
  // Records the URL instead of opening a browser. This is a member coroutine that the lambda
  // calls, not a coroutine lambda, so nothing here depends on the lifetime of the lambda's
  // captures.
  QCoro::Task<bool> openedUrl(QUrl url) {
    opened_ << url;
    co_return true;
  }
  // The service is taken by value so that the coroutine frame keeps it alive across the co_await.
  // A reference could dangle while the call is suspended. With nobody signed in the result is
  // nullopt, not an empty string.
  static QCoro::Task<std::optional<QString>> signedInUidOf(std::shared_ptr<BrowserLoopbackAuthService> service) {
    const std::optional<FirebaseAuthUser> user = co_await service->getCurrentUser();
    if (!user) co_return std::nullopt;
    co_return user->uid;
  }

  // Starts the browser sign-in, answers it with the user's handoff and waits twice: first for the
  // credential, then for the auth controller to leave unauthenticated. The second wait is needed
  // because the controller follows the service's change through events.
  void signIn() {
    test::Started<FirebaseAuthCredential> run(identityService_->signInWithBrowser());
    post(identity_.handoffPayload(uid_));
    ASSERT_TRUE(test::waitUntil([&] { return run.done(); }));
    ASSERT_FALSE(run.failed());
    ASSERT_TRUE(test::waitUntil([&] {
      settle();
      return graph_->auth().authController().state().status != AuthStatus::unauthenticated;
    }));
  }
  // Answers the next browser opening. The running count ties each answer to its own opening: in
  // the re-confirmation test sign-in is 1, the wrong account 2 and the right one 3. Because the
  // comparison is for equality, an extra opening makes the wait fail, and so does a post() without
  // a new opening.
  void post(nlohmann::json payload) {
    const size_t opened = ++browserOpened_;
    ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() == opened; }));
    auto answer = browser_.post(std::move(payload));
    test::awaitFuture(answer);
  }

  // Loads the screen on its own, without the router, and settles it in light mode. EXPECT is used
  // because gtest's ASSERT macros need a void function; callers assert on the returned root.
  QObject* load(int width = 1280, int height = 800) {
    root_ =
        harness_.load("import Larkspen.AccountDeletion\nDeleteAccountScreen { anchors.fill: parent }\n", width, height);
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    harness_.setThemeMode(1);
    settle();
    return root_;
  }
  // Looked up afresh on each call, because the controller goes away with the screen. The result is
  // null if the screen isn't there or its property holds another type.
  DeleteAccountController* controller() const {
    QObject* screen = harness_.findObject(QStringLiteral("delete-account-screen"));
    QObject* c = screen ? screen->property("controller").value<QObject*>() : nullptr;
    return qobject_cast<DeleteAccountController*>(c);
  }
  // Waits for the end of loading, not for success: a failed preview also satisfies it. Tests check
  // afterwards which view is shown.
  bool loaded() {
    return test::waitUntil([&] {
      settle();
      return controller() && !controller()->loading();
    });
  }
  // Events first, then a frame, so that changes delivered by the events are already laid out when
  // items are measured or clicked.
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // Like label(), this dereferences the item unchecked, so the name must exist. Use shown() when
  // the item may be missing.
  QString text(const QString& name) const { return item(name)->property("text").toString(); }
  QString label(const QString& name) const { return item(name)->property("label").toString(); }
  // Clicks the centre of a visible item as a user would, so the tap runs through the item's own
  // input handling. The item must be visible; it may still lie outside the scrolled part.
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    ASSERT_TRUE(target->isVisible()) << name.toStdString();
    // Brought into view first: the content scrolls.
    if (auto* flick = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("delete-account-scroll")))) {
      // The position is relative to the visible part of the scroll area. In a 700 high area at
      // contentY 0, an item at y 900 with height 40 ends at 940, so contentY becomes 876 and the
      // item lands 24 below the top. An item above the view gives a negative y and scrolls back,
      // never below 0.
      const QPointF inFlick = target->mapToItem(flick, QPointF(0, 0));
      if (inFlick.y() + target->height() > flick->height() || inFlick.y() < 0) {
        const qreal contentY = flick->property("contentY").toReal() + inFlick.y() - 24;
        flick->setProperty("contentY", std::max<qreal>(0, contentY));
        settle();
      }
    }
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // Returns a copy made under the routes' mutex, so the caller can inspect the bodies without
  // holding the lock while further requests arrive.
  std::vector<std::string> deleteBodies() {
    std::lock_guard lock(fk::cloudRoutes(cloud_).mutex);
    return fk::cloudRoutes(cloud_).deleteBodies;
  }
  void preview(const std::string& json) { fk::cloudRoutes(cloud_).previewEntries[uid_] = nlohmann::json::parse(json); }
  // The registry key that goes with a fake NAS: device id "nas-home" gives "reg-nas-home". Item
  // names, preview entries and the request's choices all use this form.
  std::string key(fk::FakeNas& nas) { return "reg-" + nas.deviceId(); }
  QString qkey(fk::FakeNas& nas) { return QString::fromStdString(key(nas)); }
  // Removed, promoted without a successor, and the two NAS going back to unclaimed.
  void fullPreview() {
    // One entry per outcome, with unclaim twice. The two unclaim entries carry the keys of the
    // fakes, so their files can be listed; the other two name no running NAS. The markup in the
    // home name checks that names are shown as plain text.
    preview(R"([{"registryKey":"reg-gone","nasName":"Cabin","outcome":"remove"},
                {"registryKey":"reg-shared","nasName":"Studio","outcome":"promote_then_remove"},
                {"registryKey":")" +
            key(home_) + R"(","nasName":"Home <b>NAS</b>","outcome":"unclaim"},
                {"registryKey":")" +
            key(office_) + R"(","nasName":"Office","outcome":"unclaim"}])");
    // The four items stand for 10 + 1 + 1 + 2 = 14 files out of 25, which leaves the 11 that the
    // first test expects in the trailing line.
    fk::setPoolFiles(home_, nasUsers_[&home_], nlohmann::json::parse(R"({"items":[
        {"path":"Photos/2023","isDir":true,"fileCount":10},{"path":"notes.txt"},{"path":"cv.pdf"},
        {"path":"Vault","isDir":true,"encrypted":true,"fileCount":2}],"totalFiles":25,"truncated":true})"));
    fk::setPoolFiles(office_, nasUsers_[&office_], nlohmann::json::parse(R"({"items":[{"path":"report.docx"}],
        "totalFiles":1})"));
  }
  // Saves four images, light and dark at a wide and a narrow size, then restores light mode at
  // 1280x800 so that later taps meet the usual layout. It needs root_ set by an earlier load, and
  // that root must be an item.
  void screenshots(const QString& name) {
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      for (const QSize size : {QSize(1280, 800), QSize(480, 900)}) {
        harness_.window()->resize(size);
        qobject_cast<QQuickItem*>(root_)->setSize(size);
        settle();
        const QString path =
            harness_.saveScreenshot(QStringLiteral("delete-account-%1-%2-%3x%4")
                                        .arg(name, mode == 1 ? QStringLiteral("light") : QStringLiteral("dark"))
                                        .arg(size.width())
                                        .arg(size.height()));
        EXPECT_FALSE(path.isEmpty());
      }
    }
    harness_.setThemeMode(1);
    harness_.window()->resize(1280, 800);
    qobject_cast<QQuickItem*>(root_)->setSize(QSizeF(1280, 800));
    settle();
  }
  // The open "Confirm your phone" modal, or null.
  QObject* modal() const { return harness_.findObject(QStringLiteral("appModal")); }

  // The order of these members is a rule, since they are destroyed in reverse. The messenger and
  // the fakes used by the graph come before the harness whose engine receives that graph, so they
  // outlive the harness.
  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  fk::FakeCloud cloud_;
  // Takes cloud_ in its initializer, so it must stay declared after it.
  fk::FakeIdentity identity_{cloud_};
  fk::BrowserDriver browser_;
  fk::FakeNas home_{nasAt("127.0.51.1", "nas-home", "Home")};
  fk::FakeNas office_{nasAt("127.0.52.1", "nas-office", "Office")};
  // Keyed by the address of the fake, which is stable because both are direct members of the
  // fixture.
  std::map<fk::FakeNas*, std::string> nasUsers_;
  std::string uid_, otherUid_;
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<BrowserLoopbackAuthService> identityService_;
  AppGraph* graph_ = nullptr;
  QList<QUrl> opened_;
  int logoutGates_ = 0;
  size_t browserOpened_ = 0;
  test::KitHarness harness_;
  QObject* root_ = nullptr;
};

TEST_F(DeleteAccountPageTest, ThePreviewShowsEveryLineAndThePoolChoicesOverTheRealDataPlane) {
  signIn();
  fullPreview();
  // Both faults apply once and must be set before load(), because loading the screen starts the
  // listings.
  office_.server().setFault("GET", fk::kPoolFilesPath, fk::Fault{.status = 500, .body = "{}", .times = 1});
  home_.server().setFault("GET", fk::kPoolFilesPath, fk::Fault{.hold = true, .times = 1});
  ASSERT_TRUE(load());
  // Both listings are asked at once: the office one is answered while home's is held.
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    // If the listings were asked one after the other with home first, office would never see its
    // request while home's is held, and this wait would fail.
    return home_.server().heldCount("GET", fk::kPoolFilesPath) == 1 &&
           office_.server().requestCount("GET", fk::kPoolFilesPath) == 1;
  }));
  settle();
  // One answer is in and one is still open, so the page has to keep loading: it shows the preview
  // only when both listings are settled.
  EXPECT_TRUE(shown("delete-account-loading"));
  EXPECT_FALSE(shown("delete-account-confirm"));
  home_.server().release("GET", fk::kPoolFilesPath);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(text("delete-account-line-reg-gone"),
            QStringLiteral("You'll be removed from Cabin. Your files there stay."));
  EXPECT_EQ(text("delete-account-line-reg-shared"),
            QStringLiteral("Another member becomes Admin of Studio, then you're removed. Files stay."));
  EXPECT_EQ(text("delete-account-line-" + qkey(home_)),
            QStringLiteral("Home <b>NAS</b> goes back to unclaimed. Normal files on its drives stay."));
  EXPECT_EQ(item("delete-account-line-" + qkey(home_))->property("textFormat").toInt(), int(Qt::PlainText));
  // A listing that fails costs only that NAS its file list. The rest of the preview still appears.
  EXPECT_TRUE(shown("pool-unreachable-" + qkey(office_)));
  EXPECT_FALSE(shown("pool-unreachable-" + qkey(home_)));
  QQuickItem* list = item("pool-files-list-" + qkey(home_));
  ASSERT_TRUE(list && list->isVisible());
  // The folder shows its file count, while the encrypted item shows neither its path "Vault" nor
  // its count.
  EXPECT_EQ(list->property("lines").toStringList(),
            (QStringList{"Photos/2023 (10 files)", "notes.txt", "cv.pdf", "Encrypted item"}));
  EXPECT_EQ(list->property("trailingLine").toString(), QStringLiteral("and 11 more"));
  // Neither option is preselected, so deleting or keeping files is always an explicit choice, and
  // the confirm button stays disabled until it is made.
  EXPECT_FALSE(item("pool-choice-delete-" + qkey(home_))->property("checked").toBool());
  EXPECT_FALSE(item("pool-choice-keep-" + qkey(home_))->property("checked").toBool());
  EXPECT_EQ(label("delete-account-confirm"), QStringLiteral("Delete my account"));
  EXPECT_FALSE(item("delete-account-confirm")->isEnabled()) << "waits for the choice";
  EXPECT_TRUE(shown("delete-account-cancel"));

  tap("pool-choice-delete-" + qkey(home_));
  EXPECT_TRUE(shown("pool-delete-note-" + qkey(home_)));
  EXPECT_EQ(
      text("pool-delete-note-" + qkey(home_)),
      QStringLiteral("Everything in this list is deleted from Home <b>NAS</b>, encrypted items and files in photo "
                     "albums included. This can't be undone."));
  // Only home needed a choice. Office couldn't be listed, so it offers none and doesn't hold up
  // the button.
  EXPECT_TRUE(item("delete-account-confirm")->isEnabled());
  screenshots(QStringLiteral("preview-delete"));
  tap("pool-choice-keep-" + qkey(home_));
  EXPECT_FALSE(shown("pool-delete-note-" + qkey(home_)));
  screenshots(QStringLiteral("preview-keep"));

  // The harness loaded the screen directly, so the router is placed on the page's route by hand.
  // Without that, the later move to the login route wouldn't start from the deletion page.
  graph_->router().go(QStringLiteral("/settings/profile/delete-account"));
  ASSERT_EQ(graph_->router().location(), QStringLiteral("/settings/profile/delete-account"));
  tap("delete-account-confirm");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return graph_->auth().authController().state().status == AuthStatus::unauthenticated;
  }));
  ASSERT_EQ(deleteBodies().size(), 1u);
  // Compared as parsed JSON, so key order and spacing don't matter. Office is sent as "keep"
  // although the user never chose: an unreachable NAS falls back to keeping the files.
  EXPECT_EQ(nlohmann::json::parse(deleteBodies()[0]),
            nlohmann::json::parse(R"({"choices":{")" + key(home_) + R"(":"keep",")" + key(office_) + R"(":"keep"}})"));
  EXPECT_EQ(logoutGates_, 0) << "a direct sign-out";
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return graph_->router().location() == QStringLiteral("/login");
  }));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/login"));
}

TEST_F(DeleteAccountPageTest, ThePreviewFailingShowsTheErrorViewAndTryAgainLoads) {
  signIn();
  // Fails only the first request, so the retry reaches the normal route. No preview was scripted
  // for this user, which is why the second load has no entries.
  cloud_.server().setFault("GET", "/v1/account/deletion-preview", fk::Fault{.status = 503, .body = "{}", .times = 1});
  ASSERT_TRUE(load());
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(shown("delete-account-load-failed"));
  EXPECT_FALSE(shown("delete-account-confirm"));
  screenshots(QStringLiteral("load-failed"));
  tap("delete-account-retry-preview");
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(shown("delete-account-load-failed"));
  EXPECT_FALSE(shown("delete-account-nas-card")) << "no entries, no card";
  // With no entries there is no choice to wait for, so confirming is possible at once.
  EXPECT_TRUE(item("delete-account-confirm")->isEnabled());
  EXPECT_FALSE(shown("delete-account-cancel"));
}

TEST_F(DeleteAccountPageTest, ReauthInTheBrowserDismissedOtherAccountAndConfirmed) {
  signIn();
  fullPreview();
  ASSERT_TRUE(load());
  ASSERT_TRUE(loaded());
  tap("pool-choice-delete-" + qkey(office_));
  tap("pool-choice-keep-" + qkey(home_));
  // The first two DELETE requests ask for the phone confirmation and the third goes through. The
  // first is spent on the dismissed modal, the second on the modal that sees the wrong and then
  // the right account, and the third is the repeat after success.
  fk::cloudRoutes(cloud_).reauthRequiredTimes[uid_] = 2;

  // Dismissed: the not-confirmed text and "Try again".
  tap("delete-account-confirm");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return modal() != nullptr;
  }));
  EXPECT_EQ(modal()->property("title").toString(), QStringLiteral("Confirm your phone"));
  EXPECT_TRUE(root_->property("deleting").toBool()) << "deleting while the modal is open";
  QVariant canPop;
  // Calls the screen's QML function, which hands its result back as a QVariant.
  QMetaObject::invokeMethod(root_, "canPop", Q_RETURN_ARG(QVariant, canPop));
  EXPECT_FALSE(canPop.toBool()) << "leaving is refused while deleting";
  EXPECT_FALSE(item("delete-account-back")->isEnabled());
  EXPECT_EQ(label("reauth-browser"), QStringLiteral("Continue in browser"));
  screenshots(QStringLiteral("reauth-browser-idle"));
  // Closing without confirming ends the attempt. The screen returns to an error with a retry, and
  // the body count below shows that nothing was sent again.
  QMetaObject::invokeMethod(modal(), "close");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("delete-account-error");
  }));
  EXPECT_EQ(text("delete-account-error"), QString::fromUtf8(DeleteAccountController::kNotConfirmed));
  EXPECT_EQ(label("delete-account-confirm"), QStringLiteral("Try again"));
  EXPECT_TRUE(item("delete-account-confirm")->isEnabled());
  EXPECT_EQ(deleteBodies().size(), 1u);

  // Another account's phone: the text, the modal stays, the button comes back.
  tap("delete-account-confirm");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return modal() != nullptr;
  }));
  tap("reauth-browser");
  EXPECT_EQ(label("reauth-browser"), QStringLiteral("Waiting\u2026"));
  screenshots(QStringLiteral("reauth-browser-busy"));
  // The browser flow itself succeeds, but for the other user, so the refusal comes from comparing
  // accounts and not from a failed login.
  post(identity_.handoffPayload(otherUid_));
  EXPECT_EQ(browser_.purpose(), "phone-reauth");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("reauth-error");
  }));
  EXPECT_EQ(text("reauth-error"), QString::fromUtf8(PhoneReauthException::kText));
  EXPECT_TRUE(item("reauth-browser")->isEnabled());
  EXPECT_TRUE(modal());
  screenshots(QStringLiteral("reauth-browser-failed"));

  // The same account: the modal closes and the same body goes again.
  tap("reauth-browser");
  post(identity_.handoffPayload(uid_));
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return graph_->auth().authController().state().status == AuthStatus::unauthenticated;
  }));
  const std::vector<std::string> bodies = deleteBodies();
  ASSERT_EQ(bodies.size(), 3u);
  // The raw strings are compared: the request after the confirmation repeats the one that asked
  // for it exactly, office's "delete" included.
  EXPECT_EQ(bodies[1], bodies[2]);
  EXPECT_EQ(nlohmann::json::parse(bodies[2]), nlohmann::json::parse(R"({"choices":{")" + key(home_) + R"(":"keep",")" +
                                                                    key(office_) + R"(":"delete"}})"));
}

TEST_F(DeleteAccountPageTest, ChoiceRequiredClearsTheNamedChoiceAndAFailureKeepsThePreview) {
  signIn();
  fullPreview();
  fk::setPoolFiles(office_, nasUsers_[&office_], nlohmann::json::parse(R"({"items":[{"path":"b"}],"totalFiles":1})"));
  ASSERT_TRUE(load());
  ASSERT_TRUE(loaded());
  tap("pool-choice-delete-" + qkey(home_));
  tap("pool-choice-keep-" + qkey(office_));
  // The cloud rejects the next deletion once and names home as lacking a choice, although one was
  // sent. The page must then drop that choice alone and keep office's.
  fk::cloudRoutes(cloud_).choiceRequiredOnce[uid_] = {key(home_)};
  bool loadingShown = false;
  // Listens to every state change, because a loading state that came and went between two polls
  // would be missed by checking after the fact.
  QObject::connect(controller(), &DeleteAccountController::stateChanged,
                   [&] { loadingShown = loadingShown || controller()->loading(); });
  tap("delete-account-confirm");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("delete-account-error");
  }));
  EXPECT_FALSE(loadingShown) << "the reload shows no loading view";
  EXPECT_EQ(text("delete-account-error"), QString::fromUtf8(DeleteAccountController::kChoose));
  EXPECT_FALSE(item("pool-choice-delete-" + qkey(home_))->property("checked").toBool());
  EXPECT_TRUE(item("pool-choice-keep-" + qkey(office_))->property("checked").toBool());
  EXPECT_FALSE(item("delete-account-confirm")->isEnabled());
  EXPECT_EQ(label("delete-account-confirm"), QStringLiteral("Try again"));
  screenshots(QStringLiteral("choice-required"));

  tap("pool-choice-keep-" + qkey(home_));
  cloud_.server().setFault("DELETE", "/v1/account", fk::Fault{.status = 500, .body = "{}", .times = 1});
  tap("delete-account-confirm");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    // Waits for the text and not just for the item, since the error from the previous attempt was
    // already on screen.
    return text("delete-account-error") == QString::fromUtf8(DeleteAccountController::kFailed);
  }));
  // An ordinary failure leaves the preview and both choices in place, so the button is ready for
  // another try and the user stays signed in.
  EXPECT_TRUE(shown("pool-files-list-" + qkey(home_)));
  EXPECT_TRUE(item("delete-account-confirm")->isEnabled());
  EXPECT_NE(graph_->auth().authController().state().status, AuthStatus::unauthenticated);
}

TEST_F(DeleteAccountPageTest, TheScreenClosedWhileTheDeletionIsHeldStillEndsInTheSignOut) {
  signIn();
  // A Loader wraps the screen so that the test can destroy it through screenShown while the engine
  // and the graph live on. No preview is scripted, so confirming needs no choice.
  root_ = harness_.load(R"(
import QtQuick
import Larkspen.AccountDeletion
Item {
    property alias screenShown: screen.active
    Loader { id: screen; anchors.fill: parent; sourceComponent: DeleteAccountScreen {} }
}
)",
                        1280, 800);
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  ASSERT_TRUE(loaded());
  cloud_.server().setFault("DELETE", "/v1/account", fk::Fault{.hold = true, .times = 1});
  tap("delete-account-confirm");
  // Makes sure the request has reached the cloud before the screen goes. Closing earlier would
  // test a deletion that hadn't started.
  ASSERT_TRUE(test::waitUntil([&] { return cloud_.server().heldCount("DELETE", "/v1/account") == 1; }));
  EXPECT_TRUE(item("delete-account-confirm")->property("busy").toBool());
  root_->setProperty("screenShown", false);
  settle();
  settle();
  ASSERT_FALSE(harness_.findObject(QStringLiteral("delete-account-screen")));
  // The family still holds one controller although no screen uses it. If it were dropped here,
  // nobody would be left to handle the answer and sign the user out.
  EXPECT_EQ(graph_->accountDeletion().deleteAccount().size(), 1) << "the running confirmation keeps the controller";
  cloud_.server().release("DELETE", "/v1/account");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return graph_->auth().authController().state().status == AuthStatus::unauthenticated;
  }));
  // The controller is let go only after the work has ended, so this needs its own wait after the
  // sign-out.
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return graph_->accountDeletion().deleteAccount().size() == 0;
  }));
  EXPECT_EQ(logoutGates_, 0);
}

// Runs signed out, so the link doesn't depend on a session. The URL lands in opened_ through the
// graph's opener, and only its path is checked, which leaves the host free to change.
TEST_F(DeleteAccountPageTest, TheDeletionLinkOpensTheDeletionPage) {
  QObject* link = harness_.load("import Larkspen.AccountDeletion\nDeleteAccountLink { width: 400 }\n", 480, 200);
  ASSERT_TRUE(link) << harness_.lastError().toStdString();
  settle();
  tap("delete-account-link");
  ASSERT_TRUE(test::waitUntil([&] { return opened_.size() == 1; }));
  EXPECT_EQ(opened_[0].path(), QStringLiteral("/delete-account"));
  EXPECT_EQ(label("delete-account-link"), QStringLiteral("Request deletion"));
}

// The panel with the test run's identity substitute: the texted code.
class PhoneReauthCodePanelTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }
  PhoneReauthCodePanelTest() {
    AppGraph::Overrides overrides;
    overrides.timers = timers_;
    overrides.messenger = &messenger_;
    overrides.secureStorage = std::make_shared<MemorySecureStorage>();
    overrides.paths = std::make_shared<FixedAppPaths>(dir_.path());
    AppEntry::provideGraph(harness_.engine(), std::make_unique<AppGraph>(std::move(overrides)));
  }
  ~PhoneReauthCodePanelTest() override { test::drainEvents(); }
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  QQuickItem* item(const char* name) const {
    return qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(name)));
  }
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // Doesn't scroll, unlike the page fixture's tap(), so the target must already lie within the
  // loaded window.
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target && target->isVisible()) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  void screenshots(QObject* root, const QString& name) {
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      settle();
      EXPECT_FALSE(harness_
                       .saveScreenshot(QStringLiteral("delete-account-reauth-code-%1-%2")
                                           .arg(name, mode == 1 ? QStringLiteral("light") : QStringLiteral("dark")))
                       .isEmpty());
    }
    harness_.setThemeMode(1);
    Q_UNUSED(root);
  }

  // As in the page fixture, the harness comes last so that it is destroyed before the messenger,
  // to which the graph holds a raw pointer.
  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  test::KitHarness harness_;
};

TEST_F(PhoneReauthCodePanelTest, SendThenAWrongCodeShowsItsTextAndTheTestCodeConfirms) {
  // The wrapper counts the model's confirmed signal in a property, which lets the test read from
  // C++ how often it fired.
  QObject* root = harness_.load(R"(
import QtQuick
import Larkspen.AccountDeletion
import Larkspen.Theme
Rectangle {
    color: Theme.colors.surface
    PhoneReauthPanel { id: panel; x: 24; y: 24; width: 432 }
    property int confirmations: 0
    Connections { target: panel.model; function onConfirmed() { confirmations++ } }
}
)",
                                480, 320);
  ASSERT_TRUE(root) << harness_.lastError().toStdString();
  settle();
  EXPECT_FALSE(shown("reauth-browser"));
  EXPECT_TRUE(shown("reauth-send"));
  EXPECT_EQ(item("reauth-explanation")->property("text").toString(),
            QStringLiteral("To delete your account we will text a code to the phone number on your account."));
  screenshots(root, QStringLiteral("idle"));
  tap("reauth-send");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("reauth-code");
  }));
  EXPECT_FALSE(shown("reauth-send"));
  EXPECT_EQ(item("reauth-explanation")->property("text").toString(),
            QStringLiteral("Enter the code from the text message."));
  // The code entry wraps an inner field, and it is that field which takes the keyboard focus, so
  // the check has to go one level down.
  QQuickItem* field = qobject_cast<QQuickItem*>(item("reauth-code")->property("field").value<QObject*>());
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->hasActiveFocus()) << "the code entry is focused at once";
  item("reauth-code")->setProperty("text", QStringLiteral("111111"));
  tap("reauth-confirm");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("reauth-error");
  }));
  // The expected text comes from the same function that maps error codes to messages, so rewording
  // the message doesn't break the test.
  EXPECT_EQ(item("reauth-error")->property("text").toString(),
            PhoneOtpException::textFor(QStringLiteral("OTP_INVALID"), std::nullopt));
  screenshots(root, QStringLiteral("failed"));
  // Entered in the same code view after the failure: a wrong code doesn't force the user to send a
  // new one.
  item("reauth-code")->setProperty("text", QStringLiteral("907431"));
  tap("reauth-confirm");
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return root->property("confirmations").toInt() == 1;
  }));
  // The button keeps its busy label after the confirmation. The panel doesn't reset itself; what
  // happens next is up to whoever listens to the signal.
  EXPECT_EQ(item("reauth-confirm")->property("label").toString(), QStringLiteral("Checking\u2026"));
  screenshots(root, QStringLiteral("busy"));
}

}  // namespace
}  // namespace lk
