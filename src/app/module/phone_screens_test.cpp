// The phone entry form, the code screen, the phone verification screen and the
// profile completion screen through LarkspenApp, offscreen: on the desktop identity
// against the fake cloud's phone-code routes, and on the test run's substitutes.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include <functional>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/api/token_store.h"
#include "core/http/http_client.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_config.h"
#include "core/utils/app_paths.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/browser_driver.h"
#include "fakes/cloud_otp_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/phone_number_rules.h"
#include "features/auth/signin/sign_in_test_support.h"
#include "module/app_entry.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "module/sign_in_page_test_driver.h"
#include "ui/kit_test_support.h"

// Types and taps into the QML screens, then checks the outcome on three sides: what the screen
// shows, what the graph's auth state, router and notices hold, and which requests reached the fake
// servers. The shared fixture owns the fakes and a virtual clock. makeGraph has to come first,
// because graph_ is null until then, and the screen is loaded after it. Faults and queued answers
// set on the fakes choose between refusal, delay and success. The profile tests derive from the
// same fixture and do the graph, the browser sign-in and the auth state in SetUp.
void qml_register_types_Larkspen();

namespace lk {
namespace {

namespace fk = lk::fakes;

// The masked number without its last two digits: for +919876543210 the tests append "10" and
// expect four dots, three dots, then one dot and "10". The escapes sit in a narrow literal, so it
// has to be read with QString::fromUtf8.
const char* const kMasked = "\u2022\u2022\u2022\u2022 \u2022\u2022\u2022 \u2022";

class PhoneScreensTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The volatile read of the function's address keeps a reference to the registration, so the
    // linker cannot drop the module that the QML imports need.
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }

  PhoneScreensTest() {
    fk::installCloudOtpRoutes(cloud_);
    uid_ = cloud_.addUser("jane@example.test", "").uid;
  }
  // Runs what is still queued while the members it may touch are alive; they are destroyed only
  // after this body.
  ~PhoneScreensTest() override { test::drainEvents(); }

  // desktop: the browser sign-in's identity and the phone-code service over the fake
  // cloud. Otherwise the test run's substitute identity and its mock phone codes.
  void makeGraph(bool desktop) {
    AppGraph::Overrides overrides;
    overrides.timers = timers_;
    overrides.messenger = &messenger_;
    overrides.secureStorage = storage_;
    overrides.paths = std::make_shared<FixedAppPaths>(dir_.path());
    if (desktop) {
      BrowserLoopbackAuthService::Options options;
      options.webLoginBase = QUrl(QStringLiteral("https://login.larkspen.test/signin?from=desktop"));
      options.tokenBase = QUrl(QString::fromStdString(identity_.baseUrl()));
      options.accountBase = options.tokenBase;
      options.openUrl = test::openerFor(browser_);
      // The service is given the same storage and clock as the graph, by reference, so both
      // members have to outlive it.
      identityService_ =
          std::make_shared<BrowserLoopbackAuthService>(options, *storage_, HttpClient::create({}, *timers_), *timers_);
      overrides.firebaseAuth = identityService_;
      overrides.urlOpener = test::openerFor(browser_);
      AppConfig config = AppConfig::defaults();
      // Phone-code requests go to the fake cloud through this address, which is what lets
      // otpRequests count them.
      config.cloudBaseUrl = QString::fromStdString(cloud_.baseUrl());
      overrides.config = config;
    }
    auto graph = std::make_unique<AppGraph>(std::move(overrides));
    // The raw pointer is taken before the graph is moved away; from provideGraph on, this fixture
    // no longer owns it.
    graph_ = graph.get();
    // The graph has to be provided before the load below, whose QML is the first to name
    // LarkspenApp.
    AppEntry::provideGraph(harness_.engine(), std::move(graph));
    // LarkspenApp made and the start-up's work run out; then signed out.
    EXPECT_TRUE(
        harness_.load("import QtQuick\nimport Larkspen\nItem { readonly property var auth: LarkspenApp.auth }\n"));
    // Ten virtual seconds in 100 steps of 100 ms. Events are drained after each step, so work
    // started by one timer can set the next before the clock moves on.
    for (int passed = 0; passed < 10'000; passed += 100) {
      timers_->advance(100);
      test::drainEvents();
    }
    // Set last, so that nothing the start-up did to the auth state is left when a test begins.
    graph_->auth().authController().setState(AuthState::signedOut());
  }
  // The desktop identity signed in through the (fake) browser.
  void signInToCloud() {
    // The sign-in is started but not awaited yet: it needs the browser's answer, which is posted
    // below once the page has been opened. Needs makeGraph(true), as identityService_ is null
    // otherwise.
    auto signIn = identityService_->signInWithBrowser();
    ASSERT_TRUE(test::waitUntil([&] { return browser_.openedCount() >= 1; }));
    auto answer = browser_.post(identity_.handoffPayload(uid_));
    test::awaitFuture(answer);
    test::runTaskVirtual(std::move(signIn), *timers_);
  }

  // Counts the requests the cloud has noted for this path since the fixture was made, so sends
  // from a test's preparation count too. The list is read under the fake's own mutex.
  size_t otpRequests(const char* path) {
    fk::CloudOtpState& st = fk::cloudOtp(cloud_);
    std::lock_guard lock(st.mutex);
    size_t count = 0;
    for (const nlohmann::json& seen : st.seen)
      if (seen.value("path", "") == path) ++count;
    return count;
  }

  // The order matters, since members are destroyed in reverse: ui_ and harness_ go before the
  // clock, messenger, storage and fakes that the graph was given. identity_ needs cloud_ made
  // before it, and ui_ needs harness_.
  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  fk::FakeCloud cloud_;
  fk::FakeIdentity identity_{cloud_};
  fk::BrowserDriver browser_;
  std::string uid_;
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<BrowserLoopbackAuthService> identityService_;
  AppGraph* graph_ = nullptr;
  test::KitHarness harness_;
  test::SignInPageDriver ui_{harness_};
};

constexpr char kForm[] = R"(
import QtQuick
import Larkspen.Theme
import Larkspen.Auth.Phone
Item {
    Rectangle { anchors.fill: parent; color: Theme.colors.surface }
    PhoneEntryForm { x: 40; y: 40; width: 420 }
}
)";

TEST_F(PhoneScreensTest, TheFormChecksRecutsAndSendsThenOpensTheCodeScreen) {
  makeGraph(true);
  ASSERT_TRUE(ui_.load(kForm));
  EXPECT_EQ(ui_.text("country-code-field"), QStringLiteral("+91"));
  EXPECT_EQ(ui_.label("phone-submit"), QStringLiteral("Send code"));

  // Nine digits do not make an Indian number: the field says so, nothing is sent.
  ui_.type("phone-field", QStringLiteral("987654321"), true);
  ui_.tap("phone-submit");
  EXPECT_EQ(ui_.fieldError("phone-field"), QStringLiteral("Enter a valid phone number"));
  // Runs pending events first, so that a send wrongly started by the tap has a chance to show up
  // in the count.
  test::drainEvents();
  EXPECT_EQ(otpRequests("/v1/otp/send"), 0u);

  // Typing is held to the code's limit; a new code re-cuts at once.
  ui_.type("phone-field", QStringLiteral("98765432109"), true);
  // Eleven digits were typed; +91 allows ten, so the last one, 9, is dropped. The new text also
  // clears the earlier error.
  EXPECT_EQ(ui_.text("phone-field"), QStringLiteral("9876543210"));
  EXPECT_EQ(ui_.fieldError("phone-field"), QString());
  ui_.type("country-code-field", QStringLiteral("+123456"));
  // The expected text comes from the clamping rule itself. The ASSERT_NE makes sure the rule
  // really shortens this number, or the check after it would pass without any re-cut.
  const QString recut = clampPhoneNational(QStringLiteral("+123456"), QStringLiteral("9876543210"));
  ASSERT_NE(recut, QStringLiteral("9876543210"));
  EXPECT_EQ(ui_.text("phone-field"), recut);
  // The code goes back first: under +123456 the ten digits would be cut again as they are typed.
  ui_.type("country-code-field", QStringLiteral("+91"));
  ui_.type("phone-field", QStringLiteral("9876543210"), true);

  // The cloud's rate limit answers with its own text.
  {
    // The block ends the lock before the tap, so the mutex is free while the cloud answers.
    fk::CloudOtpState& st = fk::cloudOtp(cloud_);
    std::lock_guard lock(st.mutex);
    // One queued answer, for one send. Its 61 seconds are announced as 2 minutes: the wait is
    // rounded up, as rounding to the nearest minute would promise 1.
    st.sendAnswers.push_back(fk::HttpResponse::json(429, {{"code", "RATE_LIMITED"}, {"retryAfterSec", 61}}));
  }
  ui_.tap("phone-submit");
  ASSERT_TRUE(ui_.waitFor([&] { return graph_->notices().showing(); }));
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Too many codes. Try again in 2 minutes."));
  EXPECT_EQ(ui_.label("phone-submit"), QStringLiteral("Send code"));
  EXPECT_NE(graph_->router().location(), QStringLiteral("/otp"));

  // Enter in the number field sends; success opens the code screen.
  ui_.submit("phone-field");
  ASSERT_TRUE(ui_.waitFor([&] { return graph_->router().location() == QStringLiteral("/otp"); }));
  EXPECT_EQ(graph_->auth().authController().otpMaskedPhone().value_or(QString()), QString::fromUtf8(kMasked) + "10");
  EXPECT_EQ(graph_->auth().authController().state().phoneText(), QStringLiteral("+919876543210"));
  // The refused send and the accepted one; the nine-digit try added none.
  EXPECT_EQ(otpRequests("/v1/otp/send"), 2u);
}

TEST_F(PhoneScreensTest, TheCodeScreenChecksHoldsAndEndsInvalidOnTheDesktop) {
  makeGraph(true);
  // Sends the code through the controller, without the form, so that the screen opens with a phone
  // to show. This is the first of the two sends counted at the end.
  test::runTaskVirtual(graph_->auth().authController().sendOtp(QStringLiteral("+919876543210")), *timers_);
  ASSERT_TRUE(ui_.load("import Larkspen.Auth.Phone\nOtpScreen {}\n"));
  EXPECT_FALSE(ui_.shown("otp-back"));  // reached without anything to go back to
  EXPECT_EQ(ui_.text("otp-lead"), QStringLiteral("We sent a 6-digit code to "));
  EXPECT_EQ(ui_.text("otp-masked-phone"), QString::fromUtf8(kMasked) + "10");

  ui_.type("otp-field", QStringLiteral("24681"));
  ui_.tap("otp-submit");
  EXPECT_EQ(ui_.text("otp-error"), QStringLiteral("Enter the 6-digit code"));
  // Five digits are turned down on the screen itself, before any request.
  EXPECT_EQ(otpRequests("/v1/otp/verify"), 0u);
  // Any edit takes the error away, even to a code that is still too short.
  ui_.type("otp-field", QStringLiteral("2468"));
  EXPECT_FALSE(ui_.shown("otp-error"));

  // A held verification disables the boxes, the button and the link.
  fk::Fault hold;
  hold.hold = true;
  cloud_.server().setFault("POST", "/v1/otp/verify", hold);
  ui_.type("otp-field", QStringLiteral("246810"));
  ui_.tap("otp-submit");
  // Waits until the request is parked at the server, so the checks below surely look at a
  // verification in progress.
  ASSERT_TRUE(ui_.waitFor([&] { return cloud_.server().heldCount("POST", "/v1/otp/verify") == 1; }));
  EXPECT_EQ(ui_.label("otp-submit"), QStringLiteral("Verifying\u2026"));
  for (const char* control : {"otp-field", "otp-submit", "otp-resend"}) EXPECT_FALSE(ui_.enabled(control)) << control;
  // The fault is cleared before the release, so that only the parked request was ever held and
  // later ones pass straight through.
  cloud_.server().clearFaults();
  cloud_.server().release("POST", "/v1/otp/verify");

  // The cloud took the code, but the desktop identity refuses what it yields.
  ASSERT_TRUE(ui_.waitFor([&] { return ui_.shown("otp-error"); }));
  EXPECT_EQ(ui_.text("otp-error"), QStringLiteral("Invalid code. Try again."));
  // A refused code leaves the screen usable: the button is enabled again for another try.
  EXPECT_TRUE(ui_.enabled("otp-submit"));
  EXPECT_FALSE(graph_->auth().authController().state().phoneVerified);
  ui_.screenshots(QStringLiteral("phone"), QStringLiteral("code-error"));

  ui_.tap("otp-resend");
  ASSERT_TRUE(ui_.waitFor([&] { return graph_->notices().message() == QStringLiteral("Verification code resent"); }));
  // The send made before the screen was loaded, and the resend.
  EXPECT_EQ(otpRequests("/v1/otp/send"), 2u);
  EXPECT_EQ(ui_.label("otp-resend"), QStringLiteral("Resend Code"));
}

TEST_F(PhoneScreensTest, ResendWithoutAPhoneDoesNothingAndBackShowsOnlyWithSomethingBelow) {
  makeGraph(true);
  // go sets the base and push puts the code screen on top, which gives the back button somewhere
  // to return to. The canPop check confirms this before the button is judged.
  graph_->router().go(QStringLiteral("/verify-phone"));
  graph_->router().push(QStringLiteral("/otp"));
  ASSERT_TRUE(graph_->router().canPop());
  ASSERT_TRUE(ui_.load("import Larkspen.Auth.Phone\nOtpScreen {}\n"));
  EXPECT_TRUE(ui_.shown("otp-back"));
  // No code was sent in this graph, so there is no number to show and none for the resend to use.
  EXPECT_FALSE(ui_.shown("otp-masked-phone"));
  ui_.tap("otp-resend");
  test::drainEvents();
  EXPECT_EQ(otpRequests("/v1/otp/send"), 0u);
  EXPECT_FALSE(graph_->notices().showing());
  ui_.tap("otp-back");
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/verify-phone"));
}

TEST_F(PhoneScreensTest, TheTestRunsMockCodeVerifiesThePhoneAndTheRouterMovesOn) {
  makeGraph(false);
  test::runTaskVirtual(graph_->auth().authController().sendOtp(QStringLiteral("+919876543210")), *timers_);
  graph_->router().go(QStringLiteral("/otp"));
  // Makes sure the router really rests on the code screen, as the last check only asks that it has
  // left.
  ASSERT_EQ(graph_->router().location(), QStringLiteral("/otp"));
  ASSERT_TRUE(ui_.load("import Larkspen.Auth.Phone\nOtpScreen {}\n"));
  ui_.type("otp-field", QStringLiteral("907431"));
  ui_.submit("otp-field");
  // The state is awaited before the route, so a failure tells whether the verification or the
  // router's move went missing.
  ASSERT_TRUE(ui_.waitFor([&] { return graph_->auth().authController().state().phoneVerified; }));
  ASSERT_TRUE(ui_.waitFor([&] { return graph_->router().location() != QStringLiteral("/otp"); }));
}

// An identity that does not sign in through the browser: the login screen's phone
// mode holds the phone form; the desktop's does not.
TEST_F(PhoneScreensTest, TheLoginScreensPhoneModeShowsTheFormOnlyWithoutTheBrowserSignIn) {
  makeGraph(false);
  ASSERT_TRUE(ui_.load("import Larkspen.Auth\nLoginScreen {}\n"));
  EXPECT_TRUE(ui_.shown("login-phone-mode"));
  EXPECT_TRUE(ui_.shown("phone-field"));
  EXPECT_EQ(ui_.text("country-code-field"), QStringLiteral("+91"));
}

TEST_F(PhoneScreensTest, TheDesktopLoginScreenHasNoPhoneForm) {
  makeGraph(true);
  ASSERT_TRUE(ui_.load("import Larkspen.Auth\nLoginScreen {}\n"));
  EXPECT_FALSE(ui_.shown("login-phone-mode"));
  // The item must not exist at all, which is stricter than being hidden.
  EXPECT_EQ(ui_.item("phone-field"), nullptr);
}

TEST_F(PhoneScreensTest, ThePhoneVerificationScreenHoldsTheFormInACardAndTheDeletionLinkBelow) {
  makeGraph(true);
  ASSERT_TRUE(ui_.load("import Larkspen.Auth.Phone\nPhoneVerificationScreen {}\n"));
  EXPECT_TRUE(ui_.shown("phone-verification-card"));
  EXPECT_TRUE(ui_.shown("phone-field"));
  EXPECT_TRUE(ui_.shown("delete-account-link"));
  QQuickItem* card = ui_.item("phone-verification-card");
  QQuickItem* link = ui_.item("delete-account-link");
  // Compares the card's bottom edge with the link's top edge in scene coordinates: a card at y 100
  // with height 300 needs the link to start below 400.
  EXPECT_GT(link->mapToScene(QPointF(0, 0)).y(), card->mapToScene(QPointF(0, card->height())).y());
  ui_.screenshots(QStringLiteral("phone"), QStringLiteral("verification"));
}

// Profile completion on the desktop identity, signed in to the cloud.
class ProfileScreenTest : public PhoneScreensTest {
protected:
  void SetUp() override {
    makeGraph(true);
    signInToCloud();
    // Copied after the sign-in, so whatever it put in the state is kept and just these three
    // fields change. The screen is loaded last because it fills its fields when it opens. No last
    // name is set here.
    AuthState state = graph_->auth().authController().state();
    state.status = AuthStatus::needsProfile;
    state.email = QStringLiteral("jane@example.test");
    state.firstName = QStringLiteral("Jane");
    graph_->auth().authController().setState(state);
    ASSERT_TRUE(ui_.load("import Larkspen.Auth.Profile\nProfileCompletionScreen {}\n"));
  }
};

TEST_F(ProfileScreenTest, TheFormOpensFilledChecksEachFieldAndSendsTheTrimmedValues) {
  EXPECT_EQ(ui_.text("profile-first-name"), QStringLiteral("Jane"));
  EXPECT_EQ(ui_.text("profile-last-name"), QString());
  EXPECT_EQ(ui_.text("profile-email"), QStringLiteral("jane@example.test"));
  EXPECT_TRUE(ui_.shown("profile-email-tick"));

  // Later changes of the state never overwrite what is typed.
  ui_.type("profile-first-name", QStringLiteral("   "));
  AuthState changed = graph_->auth().authController().state();
  changed.firstName = QStringLiteral("Janet");
  graph_->auth().authController().setState(changed);
  // Lets bindings react to the new state first; otherwise an overwrite could come after the check
  // and go unseen.
  ui_.settle();
  EXPECT_EQ(ui_.text("profile-first-name"), QStringLiteral("   "));

  // The tick follows the address's validity.
  ui_.type("profile-email", QStringLiteral("jane@"));
  EXPECT_FALSE(ui_.shown("profile-email-tick"));
  // The spaces around the address do not count against it: it is trimmed before it is judged, and
  // again when sent.
  ui_.type("profile-email", QStringLiteral("  jane.doe@example.test "));
  EXPECT_TRUE(ui_.shown("profile-email-tick"));

  ui_.tap("profile-submit");
  // The three spaces typed above count as empty, and both names are marked by the same tap.
  EXPECT_EQ(ui_.item("profile-first-name")->property("shownError").toString(), QStringLiteral("Required"));
  EXPECT_EQ(ui_.item("profile-last-name")->property("shownError").toString(), QStringLiteral("Required"));
  EXPECT_TRUE(identity_.profileUpdates().empty());
  ui_.type("profile-first-name", QStringLiteral(" Jane "));
  ui_.type("profile-last-name", QStringLiteral("Doe "));
  ui_.screenshots(QStringLiteral("phone"), QStringLiteral("profile"));

  // Held: the button waits and Enter in the e-mail field does nothing more.
  fk::Fault hold;
  hold.hold = true;
  identity_.server().setFault("POST", "/v1/accounts:update", hold);
  ui_.tap("profile-submit");
  // From here the first save is surely under way, so the Enter below is a second attempt during
  // it.
  ASSERT_TRUE(ui_.waitFor([&] { return identity_.server().heldCount("POST", "/v1/accounts:update") == 1; }));
  EXPECT_FALSE(ui_.enabled("profile-submit"));
  ui_.submit("profile-email");
  test::drainEvents();
  // Still 1, the held request itself.
  EXPECT_EQ(identity_.server().requestCount("POST", "/v1/accounts:update"), 1);
  identity_.server().clearFaults();
  identity_.server().release("POST", "/v1/accounts:update");
  // back() below needs a non-empty list, so the arrival of the update is awaited first.
  ASSERT_TRUE(ui_.waitFor([&] { return !identity_.profileUpdates().empty(); }));
  const nlohmann::json update = identity_.profileUpdates().back();
  // Each name is trimmed, then joined with one space; " Jane " and "Doe " joined as typed would
  // give two spaces in the middle and one at each end.
  EXPECT_EQ(update.value("displayName", ""), "Jane Doe");
  EXPECT_EQ(update.value("email", ""), "jane.doe@example.test");
  ASSERT_TRUE(ui_.waitFor([&] { return ui_.enabled("profile-submit"); }));
}

// With a NAS session the NAS profile is updated too; the NAS refuses it here.
TEST_F(ProfileScreenTest, ARefusalShowsTheSnackBarAndKeepsTheForm) {
  fk::FakeNas::Options options;
  // Host and device id have to match the connection profile below, or the graph would not find
  // this NAS.
  options.host = "127.0.44.1";
  options.deviceId = "nas-profile-1";
  fk::FakeNas nas(options);
  fk::installNasAuthRoutes(nas);
  const std::string userId = nas.addUser("jane@example.test", "", "owner").id;
  ConnectionProfile profile;
  profile.deviceId = QStringLiteral("nas-profile-1");
  profile.lan.ips = {QStringLiteral("127.0.44.1")};
  profile.lan.port = nas.port();
  // The connection is set up before the tokens are saved; the save itself names no device.
  test::runTaskVirtual(graph_->connectionManager().configure(profile), *timers_, 300);
  const fk::TokenPair pair = nas.signIn(userId);
  test::runTaskVirtual(
      graph_->tokenStore()->save(QString::fromStdString(pair.accessToken), QString::fromStdString(pair.refreshToken)),
      *timers_);
  // Refuses just the profile update. The message in the body is what the notice repeats after its
  // own opening words.
  nas.server().setFault(
      "PUT", "/api/v1/me",
      fk::Fault{.status = 409, .body = R"({"error_code":"CONFLICT_EMAIL","message":"That e-mail is taken"})"});

  // The first name and e-mail were filled in from the state in SetUp, so the last name is all the
  // form lacks.
  ui_.type("profile-last-name", QStringLiteral("Doe"));
  ui_.tap("profile-submit");
  ASSERT_TRUE(ui_.waitFor([&] { return graph_->notices().showing(); }));
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Could not save your profile: That e-mail is taken"));
  // The refusal leaves the typed text and an enabled button, so the user can correct and send
  // again.
  EXPECT_EQ(ui_.text("profile-last-name"), QStringLiteral("Doe"));
  EXPECT_TRUE(ui_.enabled("profile-submit"));
}

}  // namespace
}  // namespace lk
