// The TOTP set-up and verification screens through LarkspenApp, offscreen, against a
// fake NAS made the active one: forced and unforced enrolment, the backup codes, the
// final sign-in code, the verification screen's two modes, and their failure texts.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "module/app_entry.h"
#include "support/memory_clipboard.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "module/sign_in_page_test_driver.h"
#include "ui/kit_test_support.h"

// Qt generates this function for the QML module in the global namespace, so it is declared here,
// outside lk.
void qml_register_types_Larkspen();

namespace lk {
namespace {

namespace fk = lk::fakes;

// The same token has to be known to the NAS and to the auth controller: the constructor files it
// under the user, and enterForced hands it to the controller.
constexpr char kToken[] = "totp-pending-1";
const char* const kConnectionText = "Could not start setup. Check your connection.";

// With exceptions off, a body that is no JSON gives a discarded value, which equals no expected
// object, so the comparison fails instead of the test throwing.
nlohmann::json bodyOf(const fk::HttpRequest& request) { return nlohmann::json::parse(request.body, nullptr, false); }

class TotpScreensTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Taking the address makes this binary refer to the registration function, so the linker keeps
    // it when the module is linked statically. The volatile stops the compiler from dropping the
    // unused variable.
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }

  TotpScreensTest() {
    fk::FakeNas::Options options;
    // Host and device id are repeated in the connection profile further down; the two places must
    // agree for the graph to find this NAS.
    options.host = "127.0.43.1";
    options.deviceId = "nas-totp-1";
    nas_ = std::make_unique<fk::FakeNas>(options);
    fk::installNasAuthRoutes(*nas_);
    userId_ = nas_->addUser("owner@example.test", "Owner", "owner").id;
    {
      fk::DataPlaneNasState& st = fk::dataPlaneState(*nas_);
      // The token map is guarded by the state's mutex. The braces release it before the graph
      // below connects to the NAS.
      std::lock_guard lock(st.mutex);
      st.totpTokens[kToken] = userId_;
    }
    AppGraph::Overrides overrides;
    overrides.timers = timers_;
    overrides.messenger = &messenger_;
    overrides.secureStorage = std::make_shared<MemorySecureStorage>();
    overrides.paths = std::make_shared<FixedAppPaths>(dir_.path());
    overrides.clipboard = clipboard_;
    // These two seams only count. The gate drops its callback, so a tap on sign-out leaves the
    // auth state alone and the test can go on with the same screen.
    overrides.seams.refreshTotpStatus = [this] { ++statusRefreshes_; };
    overrides.seams.presentLogoutGate = [this](std::function<void()>) { ++logoutGates_; };
    auto graph = std::make_unique<AppGraph>(std::move(overrides));
    // The pointer is taken before ownership moves to the provider; graph_ is only borrowed from
    // here on.
    graph_ = graph.get();
    AppEntry::provideGraph(harness_.engine(), std::move(graph));
    ConnectionProfile profile;
    profile.deviceId = QStringLiteral("nas-totp-1");
    profile.lan.ips = {QStringLiteral("127.0.43.1")};
    profile.lan.port = nas_->port();
    test::runTaskVirtual(graph_->connectionManager().configure(profile), *timers_, 300);
    // An expectation and not an assertion, because a fatal assertion returns from its function and
    // cannot be used in a constructor.
    EXPECT_FALSE(graph_->connectionManager().activeUrl().isEmpty());
    // LarkspenApp made and the start-up's work run out before a test sets its own state.
    EXPECT_TRUE(
        harness_.load("import QtQuick\nimport Larkspen\nItem { readonly property var auth: LarkspenApp.auth }\n"));
    // Passes 10,000 virtual milliseconds in 100 steps of 100. Draining events after each step lets
    // work started by one timer finish and set the next, which a single jump could miss.
    for (int passed = 0; passed < 10'000; passed += 100) {
      timers_->advance(100);
      test::drainEvents();
    }
  }
  // Pending events run here while all members still exist.
  ~TotpScreensTest() override { test::drainEvents(); }

  // Forced: the sign-in's TOTP step asks for the set-up (or the code). Otherwise a
  // signed-in user with a NAS session turns two-factor authentication on.
  void enterForced(bool setup = true) {
    // With setup true the gate asks for enrolment, with false for a code alone, as the
    // verification screen needs it.
    graph_->auth().authController().enterTotpGate(setup, QString::fromLatin1(kToken));
  }
  void enterSignedIn() {
    // The token pair comes from the NAS itself, so requests made with the saved tokens are
    // accepted as this user's.
    const fk::TokenPair pair = nas_->signIn(userId_);
    test::runTaskVirtual(
        graph_->tokenStore()->save(QString::fromStdString(pair.accessToken), QString::fromStdString(pair.refreshToken)),
        *timers_);
    // Changes a copy and sets it back whole, so the fields not named here keep their values.
    AuthState state = graph_->auth().authController().state();
    state.status = AuthStatus::fullyAuthenticated;
    state.phoneVerified = true;
    graph_->auth().authController().setState(state);
  }

  // A type name is enough: "TotpSetupScreen" becomes a document with the import and
  // "TotpSetupScreen {}".
  QQuickItem* loadScreen(const char* type) {
    return ui_.load(QByteArray("import Larkspen.Auth.Totp\n") + type + " {}\n");
  }
  QString phase() const { return ui_.root()->property("phase").toString(); }
  // Records its own failure with the wanted and the actual phase. A test can therefore simply
  // return on false without reporting anything more.
  bool waitPhase(const char* name) {
    const bool reached = ui_.waitFor([&] { return phase() == QLatin1String(name); });
    EXPECT_TRUE(reached) << "phase " << name << ", is " << phase().toStdString();
    return reached;
  }
  // A QML function returns its value as a QVariant. If the call fails, the variant stays invalid
  // and reads as false.
  bool canPop() const {
    QVariant allowed;
    QMetaObject::invokeMethod(ui_.root(), "canPop", Q_RETURN_ARG(QVariant, allowed));
    return allowed.toBool();
  }
  // Counts from the last clearRequests, or from the start of the test if there was none.
  int requests(const char* path) const { return nas_->server().requestCount("POST", path); }
  nlohmann::json lastBody(const char* path) const {
    const auto seen = nas_->server().requests("POST", path);
    return seen.empty() ? nlohmann::json() : bodyOf(seen.back());
  }
  // The scripted answer holds for every POST to the path until clearFaults or another fault for
  // it, not just for the next one.
  void answer(const char* path, int status, nlohmann::json body) {
    fk::Fault fault;
    fault.status = status;
    fault.body = body.dump();
    nas_->server().setFault("POST", path, fault);
  }
  // Takes the body as it is, with status 200, for replies that arrive well but have the wrong
  // shape.
  void answerRaw(const char* path, std::string body) {
    fk::Fault fault;
    fault.status = 200;
    fault.body = std::move(body);
    nas_->server().setFault("POST", path, fault);
  }
  void drop(const char* path) {
    fk::Fault fault;
    fault.drop = true;
    nas_->server().setFault("POST", path, fault);
  }
  // The QR code as drawn, decoded.
  QByteArray scannedQr() {
    QQuickItem* qr = ui_.item("totp-setup-qr");
    if (!qr) return {};
    const QImage shot = harness_.window()->grabWindow();
    // The 24 px added on each side keep a margin around the code, since QR readers need a quiet
    // zone to find it. Scene units are used as image pixels here, which presumes a device pixel
    // ratio of 1.
    const QRectF box = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height())).adjusted(-24, -24, 24, 24);
    const QString path = dir_.path() + QStringLiteral("/qr.png");
    shot.copy(box.toRect()).save(path);
    return test::decodeQr(path);
  }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  std::unique_ptr<fk::FakeNas> nas_;
  std::string userId_;
  AppGraph* graph_ = nullptr;
  int statusRefreshes_ = 0;
  std::shared_ptr<test::MemoryClipboard> clipboard_ = std::make_shared<test::MemoryClipboard>();
  int logoutGates_ = 0;
  test::KitHarness harness_;
  // Built from harness_, so it has to stay declared after it.
  test::SignInPageDriver ui_{harness_};
};

// One enrolment each way: what goes to the NAS, the QR code, the copies, the backup
// codes' tick and the way out.
TEST_F(TotpScreensTest, EnrolmentCarriesThePendingTokenOnlyWhenForcedAndEndsItsOwnWay) {
  // The picture of the QR code is decoded only where the zbarimg tool is installed; elsewhere that
  // one check is left out and the rest still runs.
  const bool zbar = !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty();
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "forced" : "unforced");
    // Both turns share the NAS and the graph, so requests, notices and the refresh count start
    // from zero in each.
    nas_->server().clearRequests();
    graph_->notices().clearAll();
    statusRefreshes_ = 0;
    if (forced) {
      enterForced();
    } else {
      enterSignedIn();
      // /files goes underneath the pushed screen, so that Done has a page to return to and the
      // last check can name it.
      graph_->router().go(QStringLiteral("/files"));
      graph_->router().push(QStringLiteral("/totp-setup"));
      ASSERT_EQ(graph_->router().location(), QStringLiteral("/totp-setup"));
    }
    ASSERT_TRUE(loadScreen("TotpSetupScreen"));
    if (!waitPhase("enterCode")) return;
    EXPECT_EQ(requests("/api/v1/auth/totp/setup"), 1);
    const auto setup = nas_->server().requests("POST", "/api/v1/auth/totp/setup");
    // Fatal, because the checks below index the first request.
    ASSERT_EQ(setup.size(), 1u);
    if (forced) {
      EXPECT_EQ(bodyOf(setup[0]), nlohmann::json({{"totp_token", kToken}}));
    } else {
      // With a session, the Authorization header says who enrols, so the body stays an empty
      // object; the forced enrolment has no session and names its pending token instead.
      EXPECT_EQ(setup[0].body, "{}");
      EXPECT_FALSE(setup[0].header("Authorization").empty());
    }
    EXPECT_EQ(ui_.text("totp-setup-manual-key"), QStringLiteral("JBSWY3DPEHPK3PXP"));
    const std::string otpauth = fk::nasAuthState(*nas_).totpOtpauthUrl;
    if (zbar) {
      EXPECT_EQ(scannedQr().toStdString(), otpauth);
    }
    if (forced) ui_.screenshots(QStringLiteral("totp"), QStringLiteral("enter-code"));

    ui_.tap("totp-setup-copy-key");
    EXPECT_EQ(clipboard_->text(), QStringLiteral("JBSWY3DPEHPK3PXP"));
    EXPECT_EQ(graph_->notices().message(), QStringLiteral("Key copied"));
    graph_->notices().clearAll();

    ui_.type("totp-setup-confirm-field", QStringLiteral("123456"));
    ui_.tap("totp-setup-confirm-submit");
    if (!waitPhase("backupCodes")) return;
    const nlohmann::json confirm = lastBody("/api/v1/auth/totp/confirm");
    const nlohmann::json expected =
        forced ? nlohmann::json({{"totp_token", kToken}, {"code", "123456"}}) : nlohmann::json({{"code", "123456"}});
    EXPECT_EQ(confirm, expected);
    // A signed-in user is done with enrolment once the code is confirmed, so the status is
    // refreshed once. The forced user still has to finish signing in, and the count stays 0 to the
    // end.
    EXPECT_EQ(statusRefreshes_, forced ? 0 : 1);

    // The way on and back navigation wait for the tick; unticking takes them back.
    EXPECT_EQ(ui_.label("totp-setup-backup-codes-continue"),
              forced ? QStringLiteral("Continue") : QStringLiteral("Done"));
    EXPECT_FALSE(ui_.enabled("totp-setup-backup-codes-continue"));
    EXPECT_FALSE(canPop());
    if (forced) ui_.screenshots(QStringLiteral("totp"), QStringLiteral("backup-codes"));
    // Three taps in all: tick, untick and tick again. The last one leaves the box ticked, without
    // which the way on below would be disabled.
    ui_.tap("totp-setup-saved-confirm");
    EXPECT_TRUE(ui_.enabled("totp-setup-backup-codes-continue"));
    EXPECT_TRUE(canPop());
    ui_.tap("totp-setup-saved-confirm");
    EXPECT_FALSE(ui_.enabled("totp-setup-backup-codes-continue"));
    EXPECT_FALSE(canPop());
    ui_.tap("totp-setup-saved-confirm");

    ui_.tap("totp-setup-copy-backup-codes");
    EXPECT_EQ(clipboard_->text(), QStringLiteral("7KQ2-M9XD\n3PLW-8RTC\nZ4NB-6HJE\nQ1VF-2YSA"));
    EXPECT_EQ(graph_->notices().message(), QStringLiteral("Backup codes copied"));

    ui_.tap("totp-setup-backup-codes-continue");
    if (!forced) {
      // Done closes the screen.
      EXPECT_EQ(graph_->router().location(), QStringLiteral("/files"));
      continue;
    }
    // The forced way asks for one more code after the backup codes. It goes to the verify route
    // with the pending token, and only its success makes the user fully authenticated.
    if (!waitPhase("finishLogin")) return;
    EXPECT_TRUE(ui_.shown("totp-setup-finish-sign-out"));
    ui_.screenshots(QStringLiteral("totp"), QStringLiteral("finish-login"));
    ui_.type("totp-setup-finish-field", QStringLiteral("123456"));
    ui_.tap("totp-setup-finish-submit");
    ASSERT_TRUE(
        ui_.waitFor([&] { return graph_->auth().authController().state().status == AuthStatus::fullyAuthenticated; }));
    EXPECT_EQ(nas_->server().requestCount("POST", "/api/v1/auth/totp/verify"), 1);
    EXPECT_EQ(lastBody("/api/v1/auth/totp/verify"), nlohmann::json({{"totp_token", kToken}, {"code", "123456"}}));
    EXPECT_EQ(statusRefreshes_, 0);
  }
}

// The failures of each step and what the screen says for them.
TEST_F(TotpScreensTest, EachFailureShowsItsTextAndLeavesThePhase) {
  struct Case {
    const char* name;
    std::function<void()> script;  // the NAS's answer
    const char* step;              // "setup", "confirm", "finish"
    const char* code;              // typed at the step
    std::function<void(const QString&)> check;
    // Requests that reach the NAS: none for a local refusal; a dropped one may be
    // sent again by the network stack itself.
    int sent = 1;
  };
  // Builds a check for one exact text. The text is read as UTF-8 because one of them contains a
  // dash outside Latin-1.
  const auto is = [](const char* expected) {
    return [expected](const QString& shown) { EXPECT_EQ(shown, QString::fromUtf8(expected)); };
  };
  const std::vector<Case> cases = {
      {"a setup reply that is no object", [&] { answerRaw("/api/v1/auth/totp/setup", "[1, 2]"); }, "setup", "",
       is(kConnectionText)},
      {"a dropped setup", [&] { drop("/api/v1/auth/totp/setup"); }, "setup", "",
       [](const QString& shown) {
         // The transport's own message (RUNTIME_NETWORK), not the connection text.
         EXPECT_FALSE(shown.isEmpty());
         EXPECT_NE(shown, QString::fromLatin1(kConnectionText));
       }},
      {"an expired token at setup",
       [&] {
         // The screen goes by the error code: its own sentence appears, and the "x" sent as the
         // message does not.
         answer("/api/v1/auth/totp/setup", 401, {{"error_code", "AUTH_INVALID_TOKEN"}, {"message", "x"}});
       },
       "setup", "", is("Your session expired. Please sign in again.")},
      {"a wrong first code", [] {}, "confirm", "000000", is("Incorrect code. Try again.")},
      {"an unlisted code",
       [&] {
         // For a code the screen has no text for, the NAS's message is shown unchanged, with the
         // tags in it kept as plain characters.
         answer("/api/v1/auth/totp/confirm", 409,
                {{"error_code", "CONFLICT_ENROLMENT_PAUSED"}, {"message", "Enrolment is paused <b>now</b>"}});
       },
       "confirm", "123456", is("Enrolment is paused <b>now</b>")},
      {"five digits", [] {}, "confirm", "12345", is("Enter the 6-digit code"), 0},
      {"a letter", [] {}, "confirm", "12a456", is("Enter the 6-digit code"), 0},
      {"a dropped confirm", [&] { drop("/api/v1/auth/totp/confirm"); }, "confirm", "123456",
       [](const QString& shown) {
         EXPECT_FALSE(shown.isEmpty());
         // As with the dropped setup, the transport's message is expected in place of the screen's
         // connection text. The dropped finish, in contrast, does show the screen's own text.
         EXPECT_NE(shown, QStringLiteral("Could not confirm code. Check your connection."));
       },
       -1},
      {"a used final code",
       [&] {
         // At the final step this error code is worded as a code already used; on the verification
         // screen the same one reads "Incorrect code. Try again."
         answer("/api/v1/auth/totp/verify", 400, {{"error_code", "VALIDATION_TOTP_CODE"}, {"message", "used"}});
       },
       "finish", "123456", is("That code was already used \u2014 wait for your app to show the next one.")},
      {"a dropped finish", [&] { drop("/api/v1/auth/totp/verify"); }, "finish", "123456",
       is("Could not verify code. Check your connection."), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults outlast a case, so the previous one has to go before the new screen sends its setup
    // request.
    nas_->server().clearFaults();
    nas_->server().clearRequests();
    enterForced();
    const QString step = QString::fromLatin1(c.step);
    // Loading the screen sends the setup request, so a fault for that step must be in place
    // beforehand. For the other steps the script waits until just before the code is typed, which
    // lets the earlier steps succeed.
    if (step == QLatin1String("setup")) c.script();
    ASSERT_TRUE(loadScreen("TotpSetupScreen"));
    if (step != QLatin1String("setup")) {
      ASSERT_TRUE(waitPhase("enterCode"));
    }
    if (step == QLatin1String("finish")) {
      ui_.type("totp-setup-confirm-field", QStringLiteral("123456"));
      ui_.tap("totp-setup-confirm-submit");
      ASSERT_TRUE(waitPhase("backupCodes"));
      ui_.tap("totp-setup-saved-confirm");
      ui_.tap("totp-setup-backup-codes-continue");
      ASSERT_TRUE(waitPhase("finishLogin"));
    }
    if (step == QLatin1String("setup")) {
      ASSERT_TRUE(waitPhase("error"));
      c.check(ui_.text("totp-setup-load-error"));
      EXPECT_TRUE(ui_.shown("totp-setup-retry"));
      EXPECT_TRUE(ui_.shown("totp-setup-sign-out"));
      // One picture is enough for the error phase, so the other setup failures take none.
      if (std::string(c.name) == "a setup reply that is no object")
        ui_.screenshots(QStringLiteral("totp"), QStringLiteral("error"));
      continue;
    }
    const bool confirm = step == QLatin1String("confirm");
    const char* field = confirm ? "totp-setup-confirm-field" : "totp-setup-finish-field";
    const char* submit = confirm ? "totp-setup-confirm-submit" : "totp-setup-finish-submit";
    const char* error = confirm ? "totp-setup-error" : "totp-setup-finish-error";
    const char* path = confirm ? "/api/v1/auth/totp/confirm" : "/api/v1/auth/totp/verify";
    c.script();
    // Taken after the steps that lead here, so the difference counts this submission alone.
    const int before = requests(path);
    ui_.type(field, QString::fromLatin1(c.code));
    ui_.tap(submit);
    ASSERT_TRUE(ui_.waitFor([&] { return ui_.shown(error); }));
    c.check(ui_.text(error));
    // "five digits" has sent = 0 and must leave the count as it was; a refused code has the
    // default 1 and must raise it by exactly one. The dropped requests have -1, which asks for at
    // least one more.
    if (c.sent >= 0) {
      EXPECT_EQ(requests(path), before + c.sent);
    } else {
      EXPECT_GE(requests(path), before + 1);
    }
    // A failure keeps the user at the same step with the button enabled, so the code can be tried
    // again without starting over.
    EXPECT_EQ(phase(), confirm ? QStringLiteral("enterCode") : QStringLiteral("finishLogin"));
    EXPECT_TRUE(ui_.enabled(submit));
    // Typing clears the error.
    ui_.type(field, QStringLiteral("1"));
    EXPECT_FALSE(ui_.shown(error));
  }
}

TEST_F(TotpScreensTest, TheLoadErrorOffersSignOutOnlyWhenForcedAndTryAgainReloads) {
  // Valid JSON, but a string where an object is needed. It is set once and answers the loads of
  // both turns.
  answerRaw("/api/v1/auth/totp/setup", "\"text\"");
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "forced" : "unforced");
    if (forced)
      enterForced();
    else
      enterSignedIn();
    ASSERT_TRUE(loadScreen("TotpSetupScreen"));
    ASSERT_TRUE(waitPhase("error"));
    EXPECT_EQ(ui_.text("totp-setup-load-error"), QString::fromLatin1(kConnectionText));
    // A forced user has no other way off this screen, while a signed-in one can simply leave it.
    EXPECT_EQ(ui_.shown("totp-setup-sign-out"), forced);
    if (forced) {
      ui_.tap("totp-setup-sign-out");
      EXPECT_EQ(logoutGates_, 1);
    }
  }
  // The screen of the unforced turn is still loaded in its error phase. With the fault gone, its
  // retry sends a new setup request and gets the regular answer.
  nas_->server().clearFaults();
  ui_.tap("totp-setup-retry");
  ASSERT_TRUE(waitPhase("enterCode"));
}

// The load waits for the first frame; an answer after the screen closed goes nowhere.
TEST_F(TotpScreensTest, TheLoadShowsItsIndicatorAndAnAnswerAfterTheScreenClosedChangesNothing) {
  fk::Fault hold;
  // A held request reaches the NAS but gets no answer until release, which stops the screen in its
  // loading phase for as long as the checks need.
  hold.hold = true;
  nas_->server().setFault("POST", "/api/v1/auth/totp/setup", hold);
  enterForced();
  ASSERT_TRUE(loadScreen("TotpSetupScreen"));
  ASSERT_TRUE(ui_.waitFor([&] { return nas_->server().heldCount("POST", "/api/v1/auth/totp/setup") == 1; }));
  EXPECT_EQ(phase(), QStringLiteral("loading"));
  EXPECT_TRUE(ui_.shown("totp-setup-loading"));
  ui_.screenshots(QStringLiteral("totp"), QStringLiteral("loading"));

  // The guarded pointer turns null when the object is deleted, which later shows that the flow
  // went away together with its screen.
  QPointer<QObject> flow = ui_.root()->property("flow").value<QObject*>();
  ASSERT_TRUE(flow);
  // The harness keeps only its last root: the screen is ours to close.
  QQuickItem* screen = ui_.root();
  ASSERT_TRUE(harness_.load("import QtQuick\nItem {}\n"));
  // Deleted while the NAS still holds the request, so the answer will find no flow; the events
  // drained next carry out any deferred deletion.
  delete screen;
  test::drainEvents();
  ASSERT_TRUE(flow.isNull());
  nas_->server().clearFaults();
  nas_->server().release("POST", "/api/v1/auth/totp/setup");
  EXPECT_TRUE(test::waitUntil([&] { return nas_->server().heldCount("POST", "/api/v1/auth/totp/setup") == 0; }));
  test::drainEvents();
  // The state is still the one enterForced set, so the late answer has not moved the sign-in on.
  EXPECT_EQ(graph_->auth().authController().state().status, AuthStatus::totpSetupRequired);
}

TEST_F(TotpScreensTest, TheVerifyScreenChecksEachModeAndSendsTheBackupCodeTrimmed) {
  enterForced(false);
  ASSERT_TRUE(loadScreen("TotpVerifyScreen"));
  EXPECT_EQ(ui_.text("totp-verify-lead"), QStringLiteral("Enter the 6-digit code from your authenticator app."));
  EXPECT_TRUE(ui_.shown("totp-verify-code-field"));
  EXPECT_FALSE(ui_.shown("totp-verify-backup-field"));
  EXPECT_EQ(ui_.label("totp-verify-toggle-backup"), QStringLiteral("Use a backup code instead"));

  // Nothing is typed yet. The empty field and, below, the five digits are both refused on the
  // spot, one through the button and one through the field's own submit, so the request count
  // stays 0.
  ui_.tap("totp-verify-submit");
  EXPECT_EQ(ui_.text("totp-verify-error"), QStringLiteral("Enter the 6-digit code"));
  ui_.type("totp-verify-code-field", QStringLiteral("12345"));
  EXPECT_FALSE(ui_.shown("totp-verify-error"));
  ui_.submit("totp-verify-code-field");
  EXPECT_EQ(ui_.text("totp-verify-error"), QStringLiteral("Enter the 6-digit code"));
  EXPECT_EQ(requests("/api/v1/auth/totp/verify"), 0);

  // A refused code at the NAS.
  answer("/api/v1/auth/totp/verify", 400, {{"error_code", "VALIDATION_TOTP_CODE"}, {"message", "no"}});
  ui_.type("totp-verify-code-field", QStringLiteral("654321"));
  ui_.tap("totp-verify-submit");
  // Waits for the text itself and not for any error, because the answer has to come back from the
  // NAS first.
  ASSERT_TRUE(
      ui_.waitFor([&] { return ui_.text("totp-verify-error") == QStringLiteral("Incorrect code. Try again."); }));
  ui_.screenshots(QStringLiteral("totp"), QStringLiteral("verify-code"));

  // Backup mode: the error goes, both texts stay.
  ui_.tap("totp-verify-toggle-backup");
  EXPECT_FALSE(ui_.shown("totp-verify-error"));
  EXPECT_TRUE(ui_.shown("totp-verify-backup-field"));
  EXPECT_FALSE(ui_.shown("totp-verify-code-field"));
  EXPECT_EQ(ui_.text("totp-verify-lead"), QStringLiteral("Enter one of your saved backup codes."));
  EXPECT_EQ(ui_.label("totp-verify-toggle-backup"), QStringLiteral("Use my authenticator app instead"));
  ui_.tap("totp-verify-submit");
  EXPECT_EQ(ui_.text("totp-verify-error"), QStringLiteral("Enter a backup code"));
  ui_.screenshots(QStringLiteral("totp"), QStringLiteral("verify-backup"));

  // Held: everything that acts waits; the code goes out trimmed, unchecked.
  fk::Fault hold;
  hold.hold = true;
  // Takes the place of the refusal scripted for this path above.
  nas_->server().setFault("POST", "/api/v1/auth/totp/verify", hold);
  ui_.type("totp-verify-backup-field", QStringLiteral("  abcd-1234  "));
  ui_.tap("totp-verify-submit");
  // Once the NAS holds the request it is certainly under way, so the busy label and the disabled
  // controls can be read without a race.
  ASSERT_TRUE(ui_.waitFor([&] { return nas_->server().heldCount("POST", "/api/v1/auth/totp/verify") == 1; }));
  EXPECT_EQ(ui_.label("totp-verify-submit"), QStringLiteral("Verifying\u2026"));
  for (const char* control : {"totp-verify-submit", "totp-verify-toggle-backup", "totp-verify-sign-out"})
    EXPECT_FALSE(ui_.enabled(control)) << control;
  EXPECT_EQ(lastBody("/api/v1/auth/totp/verify"), nlohmann::json({{"totp_token", kToken}, {"code", "abcd-1234"}}));
  nas_->server().clearFaults();
  nas_->server().release("POST", "/api/v1/auth/totp/verify");
  // Released with no fault set, the code is refused all the same, and the controls come back along
  // with the error.
  ASSERT_TRUE(ui_.waitFor([&] { return ui_.enabled("totp-verify-submit"); }));
  EXPECT_EQ(ui_.text("totp-verify-error"), QStringLiteral("The code is not valid"));

  // Back to the code: what was typed there is still there.
  ui_.tap("totp-verify-toggle-backup");
  EXPECT_EQ(ui_.item("totp-verify-code-field")->property("text").toString(), QStringLiteral("654321"));
  // Asks the gate, which only counts, so the sign-in is still pending and can be completed with a
  // good code below.
  ui_.tap("totp-verify-sign-out");
  EXPECT_EQ(logoutGates_, 1);

  ui_.type("totp-verify-code-field", QStringLiteral("123456"));
  ui_.submit("totp-verify-code-field");
  ASSERT_TRUE(
      ui_.waitFor([&] { return graph_->auth().authController().state().status == AuthStatus::fullyAuthenticated; }));
}

}  // namespace
}  // namespace lk
