// The discovery and connect screens through LarkspenApp, offscreen, over the real
// discovery controller: a fake NAS with the sign-in endpoints on an address of its
// own, a cloud user whose ID tokens it accepts, and the router the screens drive.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/channels/method_channel.h"
#include "core/identity/scripted_auth_service_test_fake.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "core/network/connection_profile.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "features/auth/auth_controller.h"
#include "features/discovery/device_connect_flow.h"
#include "features/discovery/discovery_controller.h"
#include "module/app_entry.h"
#include "module/sign_in_page_test_driver.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

// Declared at global scope because the function it names is global; the same declaration inside lk
// would name a different function and fail to link.
void qml_register_types_Larkspen();

namespace lk {
namespace {

namespace fk = lk::fakes;

constexpr const char* kNasId = "nas-cellar";
constexpr const char* kHost = "127.0.86.20";
constexpr const char* kClaimCode = "731052";

// Builds a one-shot error answer: times = 1 limits it to a single request. The tests expect the
// app to choose its message by the error_code in the body, for instance 400 with
// VALIDATION_BAD_CODE giving the badCode text.
fk::Fault refusal(int status, const char* code) {
  fk::Fault fault;
  fault.status = status;
  fault.body = nlohmann::json{{"error_code", code}, {"message", "refused"}, {"request_id", ""}}.dump();
  fault.times = 1;
  return fault;
}

class DiscoveryScreensTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Taking the function's address gives the linker a reference it must resolve, which keeps the
    // QML type registration in the test binary. The pointer is volatile so that the otherwise
    // unused value is not optimised away.
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }

  void SetUp() override { start(kHost); }

  // The fake NAS on host, which is where this computer's NAS service is looked for.
  void start(const char* host) {
    host_ = host;
    fk::FakeNas::Options options;
    options.host = host;
    options.deviceId = kNasId;
    options.name = "Cellar";
    // The NAS has to exist before the graph is configured, because the port it got goes into the
    // localNas override below.
    nas_ = std::make_unique<fk::FakeNas>(options);
    fk::installNasAuthRoutes(*nas_);
    // Fixes the claim code, so that tests can compare the code the app posts with kClaimCode.
    nas_->withState([](fk::NasState& s) { s.device.claimCode = kClaimCode; });
    // One uid ties the parts together: the cloud user, the signed-in identity, the ID token, and
    // later the membership and the access code are all keyed by it.
    uid_ = cloud_.addUser("ada@example.com", "Ada").uid;
    identity_->user = test::cloudUser(uid_.c_str(), "Ada");
    identity_->token = QString::fromStdString(cloud_.issueIdToken(uid_));
    AppGraph::Overrides overrides;
    overrides.timers = timers_;
    // The graph gets a bare pointer to the fixture's messenger, so messenger_ must outlive the
    // graph.
    overrides.messenger = &messenger_;
    overrides.secureStorage = std::make_shared<MemorySecureStorage>();
    overrides.paths = std::make_shared<FixedAppPaths>(dir_.path());
    overrides.firebaseAuth = identity_;
    // This computer's NAS service: the fake, behind a port nothing answers on.
    overrides.localNas = LocalNasEndpoint{QString::fromLatin1(host), {fk::closedLoopbackPort(host), nas_->port()}};
    auto graph = std::make_unique<AppGraph>(std::move(overrides));
    // The raw pointer is taken before the move empties the unique_ptr. From then on graph_ is
    // borrowed and must not be deleted here.
    graph_ = graph.get();
    AppEntry::provideGraph(harness_.engine(), std::move(graph));
    graph_->auth().authController();
    EXPECT_TRUE(
        harness_.load("import QtQuick\nimport Larkspen\nItem { readonly property var auth: LarkspenApp.auth }\n"));
    // Runs 50 steps of 100 ms, five seconds of virtual time, so that start-up work is over before
    // a test begins. Events are drained after each step, which lets work posted by one timer run
    // before the next step.
    for (int passed = 0; passed < 5'000; passed += 100) {
      timers_->advance(100);
      test::drainEvents();
    }
  }
  // The destructor body runs while the members are still alive, so pending events that refer to
  // them are delivered before anything is torn down.
  ~DiscoveryScreensTest() override { test::drainEvents(); }

  // Changes the sign-in status on a copy of the current state, so the rest of that state, such as
  // the user, is kept. Tests call it before opening a screen.
  void setStatus(AuthStatus status) {
    AuthState state = graph_->auth().authController().state();
    state.status = status;
    state.phoneVerified = true;  // else the router's redirect asks for the phone first
    graph_->auth().authController().setState(state);
  }
  DiscoveryController& discovery() { return graph_->discovery().discoveryController(); }
  // The fake as a found device; "local" shows it at 127.0.0.1 (its LAN address the fake's).
  NasDevice device(bool claimed, bool local = false) const {
    NasDevice d;
    d.id = QString::fromLatin1(kNasId);
    d.name = QStringLiteral("Cellar");
    d.ip = local ? QStringLiteral("127.0.0.1") : QString::fromStdString(host_);
    // Dereferences nas_, so a device cannot be made once a test has reset the fake.
    d.port = nas_->port();
    d.claimed = claimed;
    d.online = true;
    if (local) d.lanIp = QString::fromStdString(host_);
    return d;
  }
  // Selects the device first and then loads the screen, which shows just a notice when nothing is
  // selected. Loading again replaces the root item that panel() and idle() read.
  QQuickItem* openConnect(const NasDevice& chosen) {
    discovery().select(chosen);
    return ui_.load("import Larkspen.Discovery\nDeviceConnectScreen {}\n");
  }
  QString panel() const { return ui_.root()->property("panel").toString(); }
  QString location() const { return graph_->router().location(); }
  // Counts the POSTs to a path since the server began or since clearRequests(), so a second
  // request is expected as 2, not 1.
  int posts(const char* path) const { return nas_->server().requestCount("POST", path); }
  // Returns a string field of the latest POST to path. No request, a body that is not a JSON
  // object, a missing key or a value of another type all give an empty string, so a comparison
  // fails rather than the test crashing.
  std::string lastCode(const char* path, const char* key) const {
    const auto seen = nas_->server().requests("POST", path);
    if (seen.empty()) return {};
    // The false turns off exceptions: malformed JSON gives a discarded value, for which
    // is_object() is false.
    const auto body = nlohmann::json::parse(seen.back().body, nullptr, false);
    // The order of the checks matters, because indexing a const JSON object with a key it lacks is
    // undefined; contains() has to come first.
    return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
  }
  // Waits until nothing of the panel is busy.
  void idle() {
    // Each poll moves virtual time by 50 ms and then reads the flags. The result of the wait is
    // dropped, so a timeout here does not fail the test by itself; the expectations after the call
    // have to catch it.
    ui_.waitFor([&] {
      timers_->advance(50);
      const QVariant state = ui_.root()->property("flowState");
      // A property the root lacks reads as an invalid QVariant, and toBool() turns that into
      // false, which would pass for not busy. The isValid() check on flowState keeps a wrong root
      // from counting as idle.
      return !ui_.root()->property("connecting").toBool() && !ui_.root()->property("requesting").toBool() &&
             !ui_.root()->property("confirming").toBool() && state.isValid();
    });
  }

  // Members are destroyed in reverse order: ui_ before the harness_ it drives, and harness_ with
  // its engine before messenger_, the timers and the fakes. Keep this order when adding members.
  std::string host_;
  QTemporaryDir dir_;
  fk::FakeCloud cloud_;
  std::unique_ptr<fk::FakeNas> nas_;
  std::string uid_;
  std::shared_ptr<test::ScriptedAuthService> identity_ = std::make_shared<test::ScriptedAuthService>();
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  AppGraph* graph_ = nullptr;
  test::KitHarness harness_;
  test::SignInPageDriver ui_{harness_};
};

// Covers the three forms of the message: a refusal with its code in brackets, a refusal without
// one, and the general text when no failure kind is known.
TEST(ClaimFailureMessage, TheCodeOfARefusalOnlyWhenThereIsOne) {
  EXPECT_EQ(claimFailureMessage(ClaimFailure::serverRefused, QStringLiteral("E_X")),
            QStringLiteral("The NAS refused the request (E_X). Please try again."));
  EXPECT_EQ(claimFailureMessage(ClaimFailure::serverRefused),
            QStringLiteral("The NAS refused the request. Please try again."));
  EXPECT_EQ(claimFailureMessage(std::nullopt), QStringLiteral("Could not connect to the NAS. Please try again."));
}

TEST_F(DiscoveryScreensTest, TheUnclaimedNasOnThisComputerIsClaimedWithoutACode) {
  setStatus(AuthStatus::firebaseOnly);
  ASSERT_TRUE(openConnect(device(false, true)));
  ASSERT_TRUE(ui_.waitFor([&] { return panel() == QLatin1String("local"); }));
  EXPECT_EQ(nas_->server().requestCount("GET", "/api/v1/device/claim-info"), 1);
  EXPECT_TRUE(ui_.shown("local-claim-btn"));
  EXPECT_FALSE(ui_.shown("claim-pin-field"));
  ui_.screenshots(QStringLiteral("device-connect"), QStringLiteral("local-claim"));
  ui_.tap("local-claim-btn");
  ASSERT_TRUE(ui_.waitFor([&] { return posts("/api/v1/device/claim") == 1; }));
  idle();
  // The test types no code, so the one posted must have been obtained by the app itself.
  EXPECT_EQ(lastCode("/api/v1/device/claim", "claim_code"), kClaimCode);
  ASSERT_TRUE(ui_.waitFor([&] { return location() == QLatin1String("/"); }));
}

TEST_F(DiscoveryScreensTest, AWrongLocalCodeFallsBackToTheCodePanelWithItsText) {
  setStatus(AuthStatus::firebaseOnly);
  // The fault is in place before the screen opens, so the first claim is refused although the code
  // sent is the right one.
  nas_->server().setFault("POST", "/api/v1/device/claim", refusal(400, "VALIDATION_BAD_CODE"));
  ASSERT_TRUE(openConnect(device(false, true)));
  ASSERT_TRUE(ui_.waitFor([&] { return panel() == QLatin1String("local"); }));
  ui_.tap("local-claim-btn");
  ASSERT_TRUE(ui_.waitFor([&] { return panel() == QLatin1String("code"); }));
  idle();
  EXPECT_EQ(ui_.text("claim-pin-error"), claimFailureMessage(ClaimFailure::badCode));
  EXPECT_TRUE(ui_.shown("claim-pin-field"));
  ui_.screenshots(QStringLiteral("device-connect"), QStringLiteral("code-bad-code"));
}

TEST_F(DiscoveryScreensTest, TheClaimedOrRemoteNasReadsNoClaimInformation) {
  // Each case breaks one of the two conditions for the local panel: the first device is on this
  // computer but already claimed, the second is unclaimed but remote.
  for (const bool local : {true, false}) {
    // Both rounds share one server, so its log is emptied to let the count start from zero for
    // each device.
    nas_->server().clearRequests();
    ASSERT_TRUE(openConnect(local ? device(true, true) : device(false)));
    // There is no event to wait for when a request must not happen, so the screen gets 5 steps of
    // 100 ms, half a second of virtual time, in which a wrong request could appear.
    for (int i = 0; i < 5; ++i) {
      timers_->advance(100);
      ui_.settle();
    }
    EXPECT_EQ(panel(), QStringLiteral("code")) << local;
    EXPECT_EQ(nas_->server().requestCount("GET", "/api/v1/device/claim-info"), 0) << local;
  }
}

TEST_F(DiscoveryScreensTest, TheCodeIsCheckedAndSentTrimmed) {
  setStatus(AuthStatus::firebaseOnly);
  ASSERT_TRUE(openConnect(device(false)));
  // Five digits are one short, so the error must come from the app's own check, with no request
  // reaching the NAS.
  ui_.type("claim-pin-field", QStringLiteral("73105"));
  ui_.tap("claim-submit");
  EXPECT_EQ(ui_.text("claim-pin-error"), QStringLiteral("Enter the 6-digit code"));
  EXPECT_EQ(posts("/api/v1/device/claim"), 0);
  // Typing clears the error; at six digits the boxes give up the focus.
  QQuickItem* field = ui_.input("claim-pin-field");
  // Focus is forced on first, so that its absence after the sixth digit shows that it was given up
  // and not that it was never there.
  field->forceActiveFocus();
  ui_.type("claim-pin-field", QStringLiteral("731052"));
  EXPECT_FALSE(ui_.shown("claim-pin-error"));
  EXPECT_FALSE(field->hasActiveFocus());

  // The flow refuses a code with a space inside and sends one with spaces around trimmed.
  auto* flow = qobject_cast<DeviceConnectFlow*>(ui_.root()->property("flow").value<QObject*>());
  ASSERT_TRUE(flow);
  // Trimming does not remove an inner space, so "731 052" stays seven characters long and is
  // refused, while " 731052 " trims to the six digits that are sent.
  flow->connect(QStringLiteral("731 052"));
  ui_.settle();
  EXPECT_EQ(ui_.text("claim-pin-error"), QStringLiteral("Enter the 6-digit code"));
  EXPECT_EQ(posts("/api/v1/device/claim"), 0);
  flow->connect(QStringLiteral(" 731052 "));
  ASSERT_TRUE(ui_.waitFor([&] { return posts("/api/v1/device/claim") == 1; }));
  idle();
  EXPECT_EQ(lastCode("/api/v1/device/claim", "claim_code"), kClaimCode);
  ASSERT_TRUE(ui_.waitFor([&] { return location() == QLatin1String("/"); }));
}

TEST_F(DiscoveryScreensTest, EachFailureKindHasItsText) {
  // The path also decides the device: join rows need a claimed NAS, claim rows an unclaimed one.
  // The status of the dropped row is not used.
  const struct {
    const char* path;
    int status;
    const char* code;  // nullptr: the connection is dropped
    std::optional<ClaimFailure> kind;
  } rows[] = {
      {"/api/v1/device/claim", 400, "VALIDATION_BAD_CODE", ClaimFailure::badCode},
      {"/api/v1/device/claim", 409, "CONFLICT_DEVICE_CLAIMED", ClaimFailure::alreadyClaimed},
      {"/api/v1/device/claim", 403, "PERMISSION_PHONE_UNVERIFIED", ClaimFailure::phoneNotVerified},
      {"/api/v1/device/join", 410, "GONE_INVITE_LINK", ClaimFailure::inviteExpired},
      {"/api/v1/device/join", 404, "NOT_FOUND_MEMBERSHIP", ClaimFailure::notMember},
      {"/api/v1/device/join", 403, "AUTH_INVALID_INVITE", ClaimFailure::serverRefused},
      {"/api/v1/device/claim", 0, nullptr, ClaimFailure::signInOrNetwork},
  };
  setStatus(AuthStatus::firebaseOnly);
  for (const auto& row : rows) {
    const bool join = std::string(row.path).find("join") != std::string::npos;
    if (row.code) {
      nas_->server().setFault("POST", row.path, refusal(row.status, row.code));
    } else {
      // A drop has no status or body; the connection ends without an answer, which the app is
      // expected to report as signInOrNetwork.
      fk::Fault cut;
      cut.drop = true;
      nas_->server().setFault("POST", row.path, cut);
    }
    // The screen is loaded anew for each row, so an error text left by the row before cannot
    // satisfy the check. device(join) gives the NAS the claimed state that makes the app use the
    // row's path.
    ASSERT_TRUE(openConnect(device(join)));
    ui_.type("claim-pin-field", QStringLiteral("123456"));
    ui_.tap("claim-submit");
    idle();
    // The code is passed on just for serverRefused, the one kind here whose text shows it: the
    // AUTH_INVALID_INVITE row expects "The NAS refused the request (AUTH_INVALID_INVITE). Please
    // try again."
    const QString expected = claimFailureMessage(
        row.kind, row.kind == ClaimFailure::serverRefused ? std::optional<QString>(row.code) : std::nullopt);
    EXPECT_EQ(ui_.text("claim-pin-error"), expected) << row.path << " " << (row.code ? row.code : "drop");
    EXPECT_EQ(location() == QLatin1String("/"), false);
    // Removes what is left of the row's fault, so that the next row meets its own fault alone.
    nas_->server().clearFaults();
  }
}

TEST_F(DiscoveryScreensTest, ANonMemberAsksForLiveAccessAndConfirmsTheAdminsCode) {
  // Another user owns the NAS, so the signed-in user starts as a non-member and has to ask for
  // access.
  nas_->claim(nas_->addUser("owner@example.test", "Owner", "owner").id);
  setStatus(AuthStatus::firebaseOnly);
  nas_->server().setFault("POST", "/api/v1/device/join", refusal(404, "NOT_FOUND_MEMBERSHIP"));
  ASSERT_TRUE(openConnect(device(true)));
  ui_.type("claim-pin-field", QStringLiteral("123456"));
  ui_.tap("claim-submit");
  idle();
  EXPECT_EQ(ui_.text("claim-pin-error"), claimFailureMessage(ClaimFailure::notMember));
  ui_.screenshots(QStringLiteral("device-connect"), QStringLiteral("code-not-member"));

  ui_.tap("request-access-button");
  ASSERT_TRUE(ui_.waitFor([&] { return panel() == QLatin1String("live"); }));
  idle();
  EXPECT_EQ(posts("/api/v1/device/request-access"), 1);
  // Confirming needs six digits: the button is off for the empty field and for "12345", and on for
  // "111111", although that code was never granted.
  EXPECT_FALSE(ui_.enabled("live-access-confirm"));
  ui_.type("live-access-otp-field", QStringLiteral("12345"));
  EXPECT_FALSE(ui_.enabled("live-access-confirm"));
  ui_.type("live-access-otp-field", QStringLiteral("111111"));
  EXPECT_TRUE(ui_.enabled("live-access-confirm"));

  // No code granted yet: AUTH_BAD_CODE, its text and "Request again".
  ui_.tap("live-access-confirm");
  idle();
  EXPECT_EQ(ui_.text("live-access-error"),
            QStringLiteral("That code is wrong or has expired \u2014 ask the admin to approve you again."));
  EXPECT_TRUE(ui_.shown("request-access-again"));
  EXPECT_EQ(panel(), QStringLiteral("live"));  // the mode stays on
  ui_.screenshots(QStringLiteral("device-connect"), QStringLiteral("live-bad-code"));

  // Another failure of the NAS: the generic text; a dropped confirmation: unreachable.
  nas_->server().setFault("POST", "/api/v1/device/confirm-access", refusal(500, "INTERNAL_ERROR"));
  ui_.tap("live-access-confirm");
  idle();
  EXPECT_EQ(ui_.text("live-access-error"), QStringLiteral("Something went wrong. Try again."));
  // A dropped connection must read differently from the 500 before it: the NAS gave no answer at
  // all, so the text says the admin could not be reached.
  fk::Fault cut;
  cut.drop = true;
  nas_->server().setFault("POST", "/api/v1/device/confirm-access", cut);
  ui_.tap("live-access-confirm");
  idle();
  EXPECT_EQ(ui_.text("live-access-error"), QStringLiteral("Could not reach the admin. Try again."));
  nas_->server().clearFaults();

  {
    // Plays the admin's approval by writing the granted code into the fake's state. The block ends
    // the lock before the next tap makes the NAS serve requests.
    fk::NasAuthState& st = fk::nasAuthState(*nas_);
    std::lock_guard lock(st.mutex);
    st.accessCodes[uid_] = "246810";
  }
  // Asking again sends a second request and empties the field, so the granted code has to be typed
  // afresh.
  ui_.tap("request-access-again");
  idle();
  EXPECT_EQ(posts("/api/v1/device/request-access"), 2);
  EXPECT_EQ(ui_.text("live-access-otp-field"), QString());  // emptied by the new request
  ui_.type("live-access-otp-field", QStringLiteral("246810"));
  ui_.tap("live-access-confirm");
  idle();
  EXPECT_EQ(lastCode("/api/v1/device/confirm-access", "otp"), "246810");
  ASSERT_TRUE(ui_.waitFor([&] { return location() == QLatin1String("/"); }));
}

TEST_F(DiscoveryScreensTest, EveryWayBackCancelsToTheRightPlace) {
  const struct {
    AuthStatus status;
    const char* landing;
  } rows[] = {{AuthStatus::firebaseOnly, "/discovery"}, {AuthStatus::fullyAuthenticated, "/"}};
  // Runs six combinations, two sign-in states by three ways back. A user who is not fully signed
  // in lands on the discovery list, a fully signed-in one on the home page.
  for (const auto& row : rows) {
    setStatus(row.status);
    for (const int way : {0, 1, 2}) {
      // Starts from a page that is neither landing place, so a way back that does nothing cannot
      // pass with the location left by the round before.
      graph_->router().go(QStringLiteral("/settings"));
      ASSERT_TRUE(openConnect(device(true)));
      if (way == 0) ui_.tap("device-connect-back");
      if (way == 1) {
        QVariant allowed;
        QMetaObject::invokeMethod(ui_.root(), "canPop", Q_RETURN_ARG(QVariant, allowed));
        // The screen answers false and moves the router itself, as the location check below
        // confirms for this way too; a caller that popped as well would go one step too far.
        EXPECT_FALSE(allowed.toBool());
      }
      if (way == 2) {
        harness_.key(Qt::Key_Escape);
        ui_.settle();
      }
      EXPECT_EQ(location(), QString::fromLatin1(row.landing)) << row.landing << " way " << way;
    }
  }
}

TEST_F(DiscoveryScreensTest, NoSelectionShowsOnlyTheNotice) {
  // Loads the screen directly and not through openConnect(), which would select a device first.
  ASSERT_TRUE(ui_.load("import Larkspen.Discovery\nDeviceConnectScreen {}\n"));
  EXPECT_TRUE(ui_.shown("device-connect-none"));
  EXPECT_FALSE(ui_.shown("device-connect-back"));
  EXPECT_FALSE(ui_.shown("claim-pin-field"));
  EXPECT_FALSE(ui_.shown("claim-submit"));
  ui_.screenshots(QStringLiteral("device-connect"), QStringLiteral("no-selection"));
}

// The discovery screen: this computer's NAS service is the fake at 127.0.0.1 (a port of
// its own), found by the real local probe of the scan.
class DiscoveryScreenTest : public DiscoveryScreensTest {
protected:
  // Replaces the base SetUp() without calling it, since start() must run once per test; a second
  // call would build another NAS and graph.
  void SetUp() override { start("127.0.0.1"); }

  QQuickItem* openDiscovery() { return ui_.load("import Larkspen.Discovery\nDiscoveryScreen {}\n"); }
  bool scanning() const { return ui_.root()->property("scanning").toBool(); }
  // Lets the scan run out on virtual time.
  bool scanned() {
    // Returns true at once when no scan is running, so a caller that needs proof of a new scan has
    // to check scanning() first. A scan that does not end makes the wait give up and return false.
    return ui_.waitFor([&] {
      timers_->advance(100);
      return !scanning();
    });
  }
  // Counts the items on screen under a shared name. isVisible() is false as well for an item whose
  // parent is hidden, so leftovers in a hidden section are not counted.
  int visibleNamed(const char* name) const {
    int count = 0;
    for (QQuickItem* each : test::findItems(harness_.window()->contentItem(), QString::fromLatin1(name)))
      if (each->isVisible()) ++count;
    return count;
  }
  // A missing banner and a banner without a message both give an empty string.
  QString bannerText() const {
    QQuickItem* banner = ui_.item("discovery-local-banner");
    return banner ? banner->property("message").toString() : QString();
  }
  void makeMember() { fk::addMembership(*nas_, uid_, "ada@example.com", "member"); }
  // The cached profile of a second NAS nothing answers for.
  void cacheUnreachableNas() {
    ConnectionProfile profile;
    profile.deviceId = QStringLiteral("nas-attic");
    profile.deviceName = QStringLiteral("Attic");
    profile.lan.ips = {QStringLiteral("127.0.86.21")};
    profile.lan.port = fk::closedLoopbackPort("127.0.86.21");
    // Stores the profile in the graph's own secure storage, where the scan can find it, so this
    // must be done before the screen opens. The task runs on the virtual timers.
    test::runTaskVirtual(ConnectionProfile::persist(*graph_->secureStorage(), profile), *timers_);
  }
  // Builds the item names of the fake's card: "-claim" gives "device-nas-cellar-claim". The result
  // is a temporary, so c_str() on it may be used within the same expression but not stored.
  std::string card(const char* suffix) const { return std::string("device-") + kNasId + suffix; }
};

TEST_F(DiscoveryScreenTest, OpeningScansAtOnceWithSkeletonsAndNoScanButtons) {
  // Holding the device's answer keeps the scan running for as long as the test looks at the
  // scanning state. The fault has to be set before the screen opens, because the scan begins at
  // once.
  nas_->server().setFault("GET", "/api/v1/device/info", fk::Fault{.hold = true});
  ASSERT_TRUE(openDiscovery());
  ASSERT_TRUE(ui_.waitFor([&] { return scanning(); }));
  EXPECT_TRUE(ui_.shown("discovery-scanning"));
  EXPECT_TRUE(ui_.shown("discovery-radar-ring"));
  EXPECT_EQ(visibleNamed("discovery-skeleton"), 3);
  EXPECT_FALSE(ui_.shown("discovery-scan"));
  EXPECT_FALSE(ui_.shown("discovery-rescan"));
  EXPECT_FALSE(ui_.shown("discovery-local-banner"));
  ui_.screenshots(QStringLiteral("discovery"), QStringLiteral("scanning"));
  // A second scan while one runs starts nothing.
  QObject* flow = ui_.root()->property("flow").value<QObject*>();
  QMetaObject::invokeMethod(flow, "performScan");
  // The hold is lifted for later requests and the waiting one is then released, so the scan can
  // end.
  nas_->server().clearFaults();
  nas_->server().release("GET", "/api/v1/device/info");
  ASSERT_TRUE(scanned());
  EXPECT_FALSE(ui_.shown("discovery-radar-ring"));
  EXPECT_EQ(visibleNamed("discovery-skeleton"), 0);
  // The total is still one, which shows that the second performScan sent no request of its own.
  EXPECT_EQ(nas_->server().requestCount("GET", "/api/v1/device/info"), 1);
}

TEST_F(DiscoveryScreenTest, ALoneClaimedNasTheUserBelongsToConnectsWithoutATap) {
  // Claiming by another user and then adding this one as a member gives the case for connecting by
  // itself: one device, claimed, with the user belonging to it.
  nas_->claim(nas_->addUser("owner@example.test", "Owner", "owner").id);
  makeMember();
  setStatus(AuthStatus::firebaseOnly);
  ASSERT_TRUE(openDiscovery());
  ASSERT_TRUE(ui_.waitFor([&] {
    timers_->advance(100);
    return location() == QLatin1String("/");
  }));
  EXPECT_GE(posts("/api/v1/auth/recognize"), 1);
}

TEST_F(DiscoveryScreenTest, TwoDevicesOrAnUnclaimedOneAreListed) {
  // One unclaimed NAS: no auto-connect; it is claimable, first, on this computer.
  setStatus(AuthStatus::firebaseOnly);
  ASSERT_TRUE(openDiscovery());
  ASSERT_TRUE(scanned());
  EXPECT_EQ(posts("/api/v1/auth/recognize"), 0);
  EXPECT_EQ(bannerText(), QStringLiteral("Larkspen backend is running on this computer"));
  EXPECT_EQ(ui_.text("discovery-found-count"), QStringLiteral("1 found"));
  EXPECT_TRUE(ui_.shown(card("-claim").c_str()));
  EXPECT_TRUE(ui_.shown("discovery-rescan"));
  EXPECT_TRUE(ui_.shown("discovery-delete-account"));
  EXPECT_FALSE(ui_.shown("discovery-back"));
  ui_.screenshots(QStringLiteral("discovery"), QStringLiteral("list-claimable"));
  ui_.tap(card("-claim").c_str());
  ASSERT_TRUE(ui_.waitFor([&] { return location() == QLatin1String("/discovery/connect"); }));
  // The tap must also set the selection, as the connect screen takes its device from there.
  ASSERT_TRUE(discovery().state().selected);
  EXPECT_EQ(discovery().state().selected->id, kNasId);

  // Two claimed devices, one of them offline: still no auto-connect.
  nas_->claim(nas_->addUser("owner@example.test", "Owner", "owner").id);
  makeMember();
  cacheUnreachableNas();
  graph_->router().go(QStringLiteral("/discovery"));
  ASSERT_TRUE(openDiscovery());
  ASSERT_TRUE(scanned());
  // The log was not cleared in between, so this zero covers both halves of the test.
  EXPECT_EQ(posts("/api/v1/auth/recognize"), 0);
  ASSERT_EQ(discovery().state().devices.size(), 2);
  EXPECT_EQ(discovery().state().devices[0].id, kNasId);  // this computer's first
  EXPECT_EQ(ui_.text("discovery-found-count"), QStringLiteral("2 found"));
  EXPECT_TRUE(ui_.shown(card("-row").c_str()));
  EXPECT_FALSE(ui_.shown(card("-claim").c_str()));
  EXPECT_TRUE(ui_.text(card("-claimed-by").c_str()).startsWith(QStringLiteral("Claimed by ")));
  EXPECT_TRUE(ui_.text(card("-claimed-by").c_str()).contains(QStringLiteral(" since ")));
  EXPECT_EQ(ui_.text(card("-device-id").c_str()), QStringLiteral("Device ID: ") + kNasId);
  QQuickItem* offline = ui_.item("device-nas-attic-row");
  ASSERT_TRUE(offline);
  EXPECT_DOUBLE_EQ(offline->opacity(), 0.5);
  EXPECT_TRUE(ui_.shown("device-nas-attic-offline"));
  EXPECT_FALSE(ui_.shown("device-nas-attic-claimed-by"));  // no owner known
  ui_.screenshots(QStringLiteral("discovery"), QStringLiteral("list"));
}

TEST_F(DiscoveryScreenTest, AFullySignedInTapOpensTheConnectScreenWithoutRecognition) {
  nas_->claim(nas_->addUser("owner@example.test", "Owner", "owner").id);
  makeMember();
  setStatus(AuthStatus::fullyAuthenticated);
  graph_->router().go(QStringLiteral("/settings"));
  // The push on top of /settings leaves a page to go back to, which is why the back button is
  // expected below.
  graph_->router().push(QStringLiteral("/discovery"));
  ASSERT_TRUE(openDiscovery());
  ASSERT_TRUE(scanned());
  EXPECT_TRUE(ui_.shown("discovery-back"));
  EXPECT_FALSE(ui_.shown("discovery-delete-account"));
  ui_.tap(card("-row").c_str());
  ASSERT_TRUE(ui_.waitFor([&] { return location() == QLatin1String("/discovery/connect"); }));
  EXPECT_EQ(posts("/api/v1/auth/recognize"), 0);
}

// The back button follows the router's stacks while the screen is shown.
TEST_F(DiscoveryScreenTest, TheBackButtonFollowsTheStack) {
  setStatus(AuthStatus::fullyAuthenticated);
  graph_->router().go(QStringLiteral("/settings"));
  // go() leaves nothing to pop and push() adds an entry, so the test can switch the button on and
  // off while the screen stays loaded.
  ASSERT_FALSE(graph_->router().canPop());
  ASSERT_TRUE(openDiscovery());
  ASSERT_TRUE(scanned());
  EXPECT_FALSE(ui_.shown("discovery-back"));
  graph_->router().push(QStringLiteral("/discovery"));
  ASSERT_TRUE(graph_->router().canPop());
  // The screen is not loaded again; settling gives it the chance to follow the router's change.
  ui_.settle();
  EXPECT_TRUE(ui_.shown("discovery-back"));
  graph_->router().go(QStringLiteral("/settings"));
  ui_.settle();
  EXPECT_FALSE(ui_.shown("discovery-back"));
}

TEST_F(DiscoveryScreenTest, NothingFoundShowsTheEmptyCardAndItsScanButton) {
  // The graph still holds the address and port of the stopped fake, so the probe finds no answer
  // there. Helpers that use nas_, such as posts() and device(), must not be called after this.
  nas_.reset();  // no NAS service on this computer
  setStatus(AuthStatus::firebaseOnly);
  ASSERT_TRUE(openDiscovery());
  ASSERT_TRUE(scanned());
  EXPECT_TRUE(ui_.shown("discovery-empty"));
  EXPECT_TRUE(ui_.shown("discovery-scan"));
  EXPECT_FALSE(ui_.shown("discovery-rescan"));
  EXPECT_EQ(bannerText(), QStringLiteral("Larkspen backend not detected on this computer"));
  ui_.screenshots(QStringLiteral("discovery"), QStringLiteral("empty"));
  ui_.tap("discovery-scan");
  // Checked before scanned(), which would also succeed if the tap had started nothing.
  EXPECT_TRUE(scanning());
  ASSERT_TRUE(scanned());
}

}  // namespace
}  // namespace lk
