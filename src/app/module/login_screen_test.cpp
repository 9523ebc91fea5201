// The login screen through LarkspenApp, offscreen: the desktop's browser sign-in on
// the fake web login and identity, and single sign-on at a fake NAS.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <functional>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/account/account_card.h"
#include "core/account/account_card_store.h"
#include "core/account/device_registry.h"
#include "core/api/cloud_api_client.h"
#include "core/api/token_store.h"
#include "fakes/cloud_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/nas_auth_routes.h"
#include "core/http/http_client.h"
#include "core/identity/firebase_token.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "core/network/local_nas_port.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "fakes/browser_driver.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "fakes/fake_nas.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/sign_in_test_support.h"
#include "module/app_entry.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

// Runs the login screen against fakes of the cloud, the identity, the NAS and the browser, from
// the idle card to a full sign-in and sign-out. A test first sets up what the graph has to find,
// then load() makes the graph if makeGraph() has not done so and shows the screen. A tap starts a
// flow, browser_ records the address that was opened, and post() answers as that page, which
// carries the result back into the app. The timers are virtual, so a wait that hangs on a timeout
// has to move them on with passUntil() or pass().
void qml_register_types_Larkspen();

namespace lk {
namespace {

namespace fk = lk::fakes;

// The graph is made late and not in the constructor, so a test can still set checkedWebLogin_,
// fill storage_ or write an account card before anything reads them.
class LoginScreenTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Storing the function's address in a volatile keeps the reference from being optimised away,
    // so the linker has to keep the QML module's registration code.
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }

  LoginScreenTest() { uid_ = cloud_.addUser("ada@example.test", "Ada Lovelace").uid; }

  // The graph on the desktop's browser sign-in; with the account, the real card store
  // and device registry over the fake cloud.
  void makeGraph(bool withAccount = false) {
    // The first call decides: load() asks for a graph without the account, so a test that wants
    // the account calls makeGraph(true) before load(), whose own call then changes nothing.
    if (graph_) return;
    BrowserLoopbackAuthService::Options options;
    options.webLoginBase = QUrl(QStringLiteral("https://login.larkspen.test/signin?from=desktop"));
    if (checkedWebLogin_) {
      options.webLoginBase = *checkedWebLogin_;
      options.checkPageFirst = true;
    }
    options.tokenBase = QUrl(QString::fromStdString(identity_.baseUrl()));
    options.accountBase = options.tokenBase;
    options.openUrl = test::openerFor(browser_);
    identityService_ =
        std::make_shared<BrowserLoopbackAuthService>(options, *storage_, HttpClient::create({}, *timers_), *timers_);
    AppGraph::Overrides overrides;
    overrides.timers = timers_;
    overrides.messenger = &messenger_;
    overrides.secureStorage = storage_;
    overrides.paths = std::make_shared<FixedAppPaths>(dir_.path());
    overrides.firebaseAuth = identityService_;
    // The same driver takes the sign-in pages and the app's other links, so openedCount() runs
    // over both.
    overrides.urlOpener = test::openerFor(browser_);
    if (withAccount) {
      // The callbacks below capture this copy by value, so they share ownership of the service and
      // do not reach back into the fixture.
      std::shared_ptr<BrowserLoopbackAuthService> service = identityService_;
      auto cloudApi = CloudApiClient::create(
          QString::fromStdString(cloud_.baseUrl()), [service] { return service->getIdToken(); }, *timers_);
      auto store = std::make_shared<RestAccountCardStore>(
          RestAccountCardStore::Deps{[service] { return signedInUidOf(service); }, cloudApi, storage_});
      // The graph and the card store get the same client, and the registry below gets the same
      // store as the graph, so all of them work on one account card.
      overrides.cloudApi = cloudApi;
      overrides.accountCardStore = store;
      overrides.deviceRegistry = std::make_shared<CardDeviceRegistry>(store, *timers_);
    }
    auto graph = std::make_unique<AppGraph>(std::move(overrides));
    // Taken before the move: provideGraph() receives the ownership, and graph_ is a borrowed
    // pointer from then on.
    graph_ = graph.get();
    AppEntry::provideGraph(harness_.engine(), std::move(graph));
  }
  // A coroutine copies its by-value parameters into its frame, so the service stays alive across
  // the co_await even if the lambda that started it is gone. With nobody signed in the result is
  // nullopt, not an empty uid.
  static QCoro::Task<std::optional<QString>> signedInUidOf(std::shared_ptr<BrowserLoopbackAuthService> service) {
    const std::optional<FirebaseAuthUser> user = co_await service->getCurrentUser();
    if (!user) co_return std::nullopt;
    co_return user->uid;
  }
  // Events still queued are delivered here, before the fakes and timers they may use are
  // destroyed.
  ~LoginScreenTest() override { test::drainEvents(); }

  QObject* load(int width = 1280, int height = 800) {
    makeGraph();
    QObject* root = harness_.load("import Larkspen.Auth\nLoginScreen {}\n", width, height);
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    // Mode 1 is the light theme, as the names in screenshots() show.
    harness_.setThemeMode(1);
    settle();
    return root;
  }
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  QQuickItem* item(const char* name) const {
    return qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(name)));
  }
  // False for a missing item as well as a hidden one, so the checks for hidden parts do not depend
  // on whether the screen creates them.
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  QString label(const char* name) const { return item(name)->property("label").toString(); }
  // Checks that the target exists and is visible, not that it is enabled. A failed ASSERT_TRUE
  // returns from this helper alone, so the calling test goes on.
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name;
    ASSERT_TRUE(target->isVisible()) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // Waits for the browser to open the address number `opened`, then posts as its page.
  fk::RawAnswer post(size_t opened, nlohmann::json payload) {
    EXPECT_TRUE(test::waitUntil([&] { return browser_.openedCount() == opened; }));
    auto answer = browser_.post(std::move(payload));
    return test::awaitFuture(answer);
  }
  // Lets virtual time pass, a little at each turn of the event loop, until pred holds.
  bool passUntil(const std::function<bool()>& pred, qint64 limitMs) {
    qint64 passed = 0;
    return test::waitUntil(
        [&] {
          if (pred()) return true;
          if (passed >= limitMs) return false;
          timers_->advance(50);
          passed += 50;
          return false;
        },
        30'000);
  }
  // Small steps with the events drained in between let work that one timer starts arm the next
  // within the same span; 2'000 makes 40 steps.
  void pass(qint64 ms) {
    for (qint64 passed = 0; passed < ms; passed += 50) {
      timers_->advance(50);
      test::drainEvents();
    }
  }
  // Both themes at both sizes.
  void screenshots(QObject* root, const QString& name) {
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      for (const QSize size : {QSize(1280, 800), QSize(800, 900)}) {
        harness_.window()->resize(size);
        qobject_cast<QQuickItem*>(root)->setSize(size);
        harness_.frame();
        const QString path =
            harness_.saveScreenshot(QStringLiteral("login-%1-%2-%3x%4")
                                        .arg(name, mode == 1 ? QStringLiteral("light") : QStringLiteral("dark"))
                                        .arg(size.width())
                                        .arg(size.height()));
        EXPECT_FALSE(path.isEmpty());
      }
    }
    // Back to the light theme and the size load() starts with, so the taps after a round of
    // pictures meet the same layout as before it.
    harness_.setThemeMode(1);
    harness_.window()->resize(1280, 800);
    qobject_cast<QQuickItem*>(root)->setSize(QSizeF(1280, 800));
    harness_.frame();
  }
  // A fake NAS offering company sign-in, made the active one.
  void activateSsoNas(const char* displayName) {
    // The connection manager belongs to the graph, so the graph has to exist before the NAS can be
    // configured. Tests call this before load(), so the screen comes up with the NAS already
    // active.
    makeGraph();
    fk::FakeNas::Options options;
    options.host = "127.0.41.1";
    options.deviceId = "nas-sso-1";
    nas_ = std::make_unique<fk::FakeNas>(options);
    // Set before configure() below, so the first request to the NAS already finds the offer.
    nas_->withState([&](fk::NasState& s) { s.sso = nlohmann::json{{"enabled", true}, {"display_name", displayName}}; });
    ConnectionProfile profile;
    profile.deviceId = QStringLiteral("nas-sso-1");
    profile.lan.ips = {QStringLiteral("127.0.41.1")};
    // The port is read from the running fake, since the options above do not fix one.
    profile.lan.port = nas_->port();
    test::runTaskVirtual(graph_->connectionManager().configure(profile), *timers_, 300);
    ASSERT_FALSE(graph_->connectionManager().activeUrl().isEmpty());
  }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  fk::FakeCloud cloud_;
  fk::FakeIdentity identity_{cloud_};
  fk::BrowserDriver browser_;
  std::string uid_;
  // Shared with the graph and the identity service, so a test can prepare stored values, make
  // writes fail and look at what is left after a sign-out.
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<BrowserLoopbackAuthService> identityService_;
  // Null until a test makes a NAS, either itself or through activateSsoNas().
  std::unique_ptr<fk::FakeNas> nas_;
  // The web login page the identity asks before it opens the browser; none: not asked.
  std::optional<QUrl> checkedWebLogin_;
  // Not owned here; null until makeGraph() has run.
  AppGraph* graph_ = nullptr;
  // Declared last and so destroyed first, while the fakes, the timers and the messenger it works
  // with still exist.
  test::KitHarness harness_;
};

TEST_F(LoginScreenTest, WithoutSingleSignOnTheCardHoldsTheBrowserButtonTheNoteAndThePrivacyLink) {
  QObject* root = load();
  ASSERT_TRUE(root);
  EXPECT_EQ(label("login-browser"), QStringLiteral("Sign in with your browser"));
  EXPECT_TRUE(item("login-browser")->isEnabled());
  EXPECT_EQ(item("login-browser-note")->property("text").toString(),
            QStringLiteral("A browser window will open to verify your identity and phone number."));
  EXPECT_TRUE(shown("login-privacy-policy"));
  // These belong to a running or failed browser attempt or to single sign-on, and with no NAS made
  // and nothing tapped neither applies.
  for (const char* hidden : {"login-browser-restart", "login-browser-error", "login-sso-section", "login-sso",
                             "login-sso-message", "login-sso-otp", "login-sso-otp-submit"})
    EXPECT_FALSE(shown(hidden)) << hidden;
  EXPECT_EQ(item("auth-headline")->property("text").toString(), QStringLiteral("Your files, on your own hardware."));
  EXPECT_TRUE(shown("auth-features"));
  EXPECT_TRUE(shown("login-welcome"));
  screenshots(root, QStringLiteral("idle"));

  // The privacy policy opens in the browser.
  tap("login-privacy-policy");
  ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() == 1; }));
}

TEST_F(LoginScreenTest, StartAgainSupersedesSilentlyAndTheLatestAttemptSignsIn) {
  QObject* root = load();
  ASSERT_TRUE(root);
  tap("login-browser");
  ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() == 1; }));
  settle();
  EXPECT_EQ(label("login-browser"), QStringLiteral("Waiting for your browser\u2026"));
  EXPECT_FALSE(item("login-browser")->isEnabled());
  EXPECT_EQ(label("login-browser-restart"), QStringLiteral("Start again"));
  screenshots(root, QStringLiteral("waiting"));

  tap("login-browser-restart");
  ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() == 2; }));
  settle();
  EXPECT_EQ(label("login-browser"), QStringLiteral("Waiting for your browser\u2026"));
  EXPECT_FALSE(shown("login-browser-error"));

  // Answers the second opening. The first attempt is left without an answer, and its end must not
  // show up as an error.
  EXPECT_EQ(post(2, identity_.handoffPayload(uid_)).status, 200);
  // The button's idle label marks the end of the attempt, so the checks below do not look at a
  // screen that is still changing.
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return label("login-browser") == QStringLiteral("Sign in with your browser");
  }));
  EXPECT_FALSE(shown("login-browser-error"));
  EXPECT_FALSE(shown("login-browser-restart"));
  // No NAS is set up here, so leaving the unauthenticated state is enough; the last test follows a
  // sign-in to fullyAuthenticated.
  ASSERT_TRUE(
      test::waitUntil([&] { return graph_->auth().authController().state().status != AuthStatus::unauthenticated; }));
}

// A start without the cloud: the screen says at once that the sign-in service cannot
// be reached, and the button never sends the browser to the dead page.
TEST_F(LoginScreenTest, AnUnreachableSignInServiceIsNamedAndTheBrowserStaysClosed) {
  // Nothing listens on this port, so the check of the page fails. It has to be set before load(),
  // because makeGraph() reads it once.
  checkedWebLogin_ = QUrl(QStringLiteral("http://127.0.0.1:%1/login").arg(fk::closedLoopbackPort()));
  QObject* root = load();
  ASSERT_TRUE(root);
  const QString text = QStringLiteral("Can't reach the Larkspen sign-in service. Check your connection and try again.");
  // Nothing has been tapped yet: the error has to come from the screen's own check. Virtual time
  // is moved on because that check may wait on timers.
  ASSERT_TRUE(passUntil(
      [&] {
        settle();
        return shown("login-browser-error");
      },
      10'000));
  EXPECT_EQ(item("login-browser-error")->property("text").toString(), text);
  EXPECT_TRUE(item("login-browser")->isEnabled());
  screenshots(root, QStringLiteral("service-unreachable"));

  tap("login-browser");
  // Waits for the idle label, so the opening count below is read after the attempt has ended and
  // not while it runs.
  ASSERT_TRUE(passUntil(
      [&] {
        settle();
        return label("login-browser") == QStringLiteral("Sign in with your browser");
      },
      10'000));
  EXPECT_EQ(item("login-browser-error")->property("text").toString(), text);
  EXPECT_FALSE(shown("login-browser-restart"));
  EXPECT_EQ(browser_.openedCount(), 0u);
}

// When the browser hands the sign-in back, the window behind it comes forward.
TEST_F(LoginScreenTest, TheHandBackBringsTheWindowToTheFront) {
  // The engine must have the graph before Main is created. The window is made here and not through
  // load(), because the test is about the app's own window and its focus.
  makeGraph();
  QQmlComponent component(&harness_.engine());
  component.setData("import Larkspen\nMain {}\n", QUrl(QStringLiteral("qrc:/test/LoginMain.qml")));
  std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_TRUE(window) << component.errorString().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  ASSERT_TRUE(test::waitUntil([&] { return graph_->router().location() == QStringLiteral("/login"); }));
  QQuickItem* button = nullptr;
  // A width above zero means the button has been laid out, not just created.
  ASSERT_TRUE(test::waitUntil([&] {
    button = test::findItem(window->contentItem(), QStringLiteral("login-browser"));
    return button && button->isVisible() && button->width() > 0;
  }));
  // The browser takes the focus, as it does when it opens.
  QWindow browserWindow;
  browserWindow.resize(400, 300);
  browserWindow.show();
  browserWindow.requestActivate();
  // The focus has to be seen to move away first; without this the check at the end could pass with
  // the login window never having lost it.
  ASSERT_TRUE(test::waitUntil([&] { return QGuiApplication::focusWindow() == &browserWindow; }));

  // Calls the flow directly, since tap() looks its items up through harness_ and this window was
  // created outside it.
  QMetaObject::invokeMethod(
      test::findItem(window->contentItem(), QStringLiteral("login-screen"))->property("flow").value<QObject*>(),
      "signInWithBrowser");
  ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() == 1; }));
  test::drainEvents();
  // Opening the browser must not pull the window forward; the hand-back below is what may do that.
  EXPECT_EQ(QGuiApplication::focusWindow(), &browserWindow);
  EXPECT_EQ(post(1, identity_.handoffPayload(uid_)).status, 200);
  EXPECT_TRUE(test::waitUntil([&] { return QGuiApplication::focusWindow() == window.get(); }));
  EXPECT_TRUE(window->isActive());
  browserWindow.close();
  window.reset();
  // The bug report is reached through static calls and would outlast this fixture, so it is reset
  // while timers_ still exists, after the window is gone.
  if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
}

TEST_F(LoginScreenTest, KeyringFailuresShowTheirOwnTexts) {
  struct Case {
    int status;
    const char* text;
  };
  const std::vector<Case> cases = {
      {secure_storage_status::kLocked,
       "Larkspen keeps your sign-in in this computer's keyring, and it is locked. Unlock it, then try again."},
      {secure_storage_status::kNoService,
       "Larkspen keeps your sign-in in this computer's keyring, and none is available. Install one with \"sudo apt "
       "install gnome-keyring\", then try again."},
  };
  ASSERT_TRUE(load());
  size_t opened = 0;
  // Both cases run on one loaded screen, so the opening count goes on: the first case answers
  // opening 1, the second opening 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Just writes fail, so the browser part of the sign-in goes through and the error comes from
    // storing its result.
    storage_->failWith(c.status, MemorySecureStorage::kWrite);
    tap("login-browser");
    post(++opened, identity_.handoffPayload(uid_));
    ASSERT_TRUE(test::waitUntil([&] {
      settle();
      return shown("login-browser-error");
    }));
    EXPECT_EQ(item("login-browser-error")->property("text").toString(), QString::fromUtf8(c.text));
    EXPECT_EQ(label("login-browser"), QStringLiteral("Sign in with your browser"));
  }
}

TEST_F(LoginScreenTest, AnAccessRequestShowsTheCodeFieldAndACodeStartsASignOnCarryingIt) {
  activateSsoNas("Acme");
  QObject* root = load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("login-sso");
  }));
  EXPECT_EQ(label("login-sso"), QStringLiteral("Sign in with Acme"));

  tap("login-sso");
  // The page reports a request that waits for approval. This is no finished sign-on, so the button
  // returns to its first label and the code field appears.
  post(1, nlohmann::json{{"status", "pending"}});
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("login-sso-otp");
  }));
  EXPECT_EQ(
      item("login-sso-message")->property("text").toString(),
      QStringLiteral("Access requested \u2014 ask your admin for a confirmation code, then try signing in again."));
  EXPECT_EQ(label("login-sso-otp-submit"), QStringLiteral("Confirm code"));
  EXPECT_EQ(label("login-sso"), QStringLiteral("Sign in with Acme"));
  screenshots(root, QStringLiteral("sso-code"));

  // An empty code does nothing; a code starts a new sign-on that carries it.
  tap("login-sso-otp-submit");
  test::drainEvents();
  EXPECT_EQ(browser_.openedCount(), 1u);
  // The text goes into the inner input of the code field, found by its own object name.
  QQuickItem* input = item("login-sso-otp")->findChild<QQuickItem*>(QStringLiteral("textInput"));
  ASSERT_TRUE(input);
  input->setProperty("text", QStringLiteral("481516"));
  tap("login-sso-otp-submit");
  // Two openings in all: the first sign-on and this one. The empty submit before it added none.
  ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() == 2; }));
  EXPECT_EQ(fk::urlQueryValue(browser_.url(), "otp"), "481516");
  EXPECT_EQ(fk::urlPath(browser_.url()), "/api/v1/auth/oidc/login");
  settle();
  EXPECT_FALSE(shown("login-sso-message"));
  EXPECT_EQ(label("login-sso"), QStringLiteral("Signing in\u2026"));
  // A refusal replaces the earlier message with the one the page sent, and the code field goes
  // away because no code is being waited for.
  post(2, nlohmann::json{{"status", "error"}, {"message", "Your organization refused the sign-in."}});
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("login-sso-message");
  }));
  EXPECT_EQ(item("login-sso-message")->property("text").toString(),
            QStringLiteral("Your organization refused the sign-in."));
  EXPECT_FALSE(shown("login-sso-otp"));
}

TEST_F(LoginScreenTest, AnEmptySingleSignOnNameReadsAsYourOrganization) {
  // Single sign-on is still enabled, just without a name, so the button must appear with its
  // fallback wording and not with a gap after "with".
  activateSsoNas("");
  ASSERT_TRUE(load());
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("login-sso");
  }));
  EXPECT_EQ(label("login-sso"), QStringLiteral("Sign in with your organization"));
  EXPECT_FALSE(shown("login-sso-message"));
  EXPECT_FALSE(shown("login-sso-otp"));
}

TEST_F(LoginScreenTest, SignInFromTheScreenReachesTheRegisteredNasAndSignOutLogsOutThere) {
  fk::installCloudRoutes(cloud_);
  fk::FakeNas::Options home;
  // Another loopback address than the local NAS below, so the address in use tells which of the
  // two the app talks to.
  home.host = "127.0.42.1";
  home.deviceId = "nas-home-1";
  nas_ = std::make_unique<fk::FakeNas>(home);
  fk::installNasAuthRoutes(*nas_);
  // Ties the cloud account to a member of this NAS; the id is used again below to make a session
  // for the same member.
  const std::string member = fk::addMembership(*nas_, uid_, "ada@example.test");
  // Where the main client falls back once the route is reset: nothing may go there.
  fk::FakeNas::Options localOptions;
  localOptions.host = "127.0.0.1";
  fk::FakeNas local(localOptions);
  fk::installNasAuthRoutes(local);
  // Any free port, stored as this computer's NAS port: a fixed one may be taken.
  test::runTaskVirtual(
      storage_->write(QString::fromLatin1(SecureLocalNasPortStore::kPortKey), QString::number(local.port())), *timers_,
      20);

  // The account card lists the NAS on its LAN address, active.
  AccountCard card;
  CardNasEntry entry;
  entry.deviceId = QStringLiteral("nas-home-1");
  entry.name = QStringLiteral("Home");
  entry.role = QStringLiteral("owner");
  entry.lan.ips = {QStringLiteral("127.0.42.1")};
  entry.lan.port = nas_->port();
  entry.lastSeen = CardTime::fromMicros(1'767'225'600'000'000);
  card.nases = {entry};
  card.activeDeviceId = entry.deviceId;
  // The card goes through its own serialisation, so the fake cloud holds the document form that
  // the app's code produces.
  const std::string doc = card.toDocJson().toText().toStdString();
  cloud_.withState(
      [&](fk::CloudState& st) { st.writeCard(uid_, nlohmann::ordered_json::parse(doc), std::nullopt, false); });

  // Has to come before load(), which would otherwise make a graph without the card store and the
  // registry.
  makeGraph(true);
  ASSERT_TRUE(load());
  // The NAS service on this computer answers its claim information: its panel shows.
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown("login-claim-panel");
  }));
  // The panel starts where the brand column's text does.
  QQuickItem* panel = item("login-claim-panel");
  QQuickItem* headline = item("auth-headline");
  ASSERT_TRUE(panel && headline);
  EXPECT_DOUBLE_EQ(panel->mapToScene(QPointF(0, 0)).x(), headline->mapToScene(QPointF(0, 0)).x());
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("login-claim-panel")).isEmpty());
  AuthController& auth = graph_->auth().authController();
  tap("login-browser");
  EXPECT_EQ(post(1, identity_.handoffPayload(uid_)).status, 200);
  // No start-up ran, so no auto-login either: the sign-in itself adopts the NAS.
  const bool signedIn = passUntil(
      [&] {
        const auto profile = graph_->connectionManager().profile();
        return auth.state().status == AuthStatus::fullyAuthenticated && profile &&
               profile->deviceId == QStringLiteral("nas-home-1");
      },
      30'000);
  ASSERT_TRUE(signedIn) << auth.state().statusText().toStdString();
  EXPECT_EQ(graph_->connectionManager().activeUrl(), QString::fromStdString(nas_->baseUrl()));
  // The session the NAS hands out when it recognises the user, under its device id.
  const fk::TokenPair pair = nas_->signIn(member);
  const std::optional<QString> access = QString::fromStdString(pair.accessToken);
  const std::optional<QString> refresh = QString::fromStdString(pair.refreshToken);
  test::runTaskVirtual(graph_->nasTokenStore()->save(QStringLiteral("nas-home-1"), *access, *refresh), *timers_, 20);
  settle();

  // Sign-out: the state first, in the same call; the logout at the NAS signed out of.
  graph_->signOut();
  // Read with no turn of the event loop after signOut(), so the state must have changed within the
  // call and not after the NAS has answered.
  EXPECT_EQ(auth.state(), AuthState::signedOut());
  ASSERT_TRUE(test::waitUntil([&] { return nas_->server().requestCount("POST", "/api/v1/auth/logout") == 1; }));
  // Gives a repeated logout two virtual seconds to turn up before the count is fixed at one.
  pass(2'000);
  const auto logouts = nas_->server().requests("POST", "/api/v1/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].body, "{\"refresh_token\":\"" + refresh->toStdString() + "\"}");
  // The request still carries the old access token although sign-out also clears the stored ones,
  // so the pair has to be taken before it is removed.
  EXPECT_EQ(logouts[0].header("Authorization"), "Bearer " + access->toStdString());
  EXPECT_EQ(local.server().requestCount("POST", "/api/v1/auth/logout"), 0);
  // Checks by prefix, so a leftover for any device id is found. Keys outside these groups may
  // stay.
  for (const QString& key : storage_->values().keys()) {
    EXPECT_FALSE(key.startsWith(QStringLiteral("nas_")) || key.startsWith(QStringLiteral("fb_")) ||
                 key.startsWith(QStringLiteral("cached_account_card")) ||
                 key == QStringLiteral("cached_connection_profile"))
        << key.toStdString();
  }
  // A second sign-out is harmless.
  graph_->signOut();
  pass(1'000);
  EXPECT_EQ(auth.state(), AuthState::signedOut());
  // Still the one logout from before: the second sign-out has no session left to end at the NAS.
  EXPECT_EQ(nas_->server().requestCount("POST", "/api/v1/auth/logout"), 1);
}

}  // namespace
}  // namespace lk
