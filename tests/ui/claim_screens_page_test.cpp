// The claim panel on the real login screen against a fake NAS service of this
// computer on the test's own 127.0.196.1, on virtual time: every state, its texts and
// keys, the QR code zbar reads back, and the polling cadence at the fake. The QR scan
// screen over scripted scanners and over the real channel with no handler.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/channels/method_channel.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "core/network/recovery_acknowledgement.h"
#include "fakes/fake_nas.h"
#include "features/discovery/claim/qr_scan_flow.h"
#include "features/discovery/claim/qr_scanner_test_fixture.h"
#include "features/discovery/discovery_module.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

constexpr char kHost[] = "127.0.196.1";
constexpr char kClaimInfo[] = "/api/v1/device/claim-info";

// Sleeps on the given timers and does nothing else. Run through runTaskVirtual it stands for a
// stretch of virtual time, so a test that waits a minute does not take one.
QCoro::Task<void> pass(test::VirtualTimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

// No status and no body, just the connection dropped. This is what silence() uses unless a test
// passes another fault.
fk::Fault dropped() {
  fk::Fault fault;
  fault.drop = true;
  return fault;
}

// Answers with an error at once: nothing usable, and (unlike a dropped GET, which Qt
// sends again by itself) one request per ask.
fk::Fault failing() {
  fk::Fault fault;
  fault.status = 500;
  fault.body = R"({"error":{"code":"UNAVAILABLE","message":"down"}})";
  return fault;
}

// Shared ground of both page fixtures: the harness that shows a page, the virtual clock and the
// helpers that find, read and tap items by name. A derived constructor builds the graph and sets
// graph_, and its load() shows the screen; the helpers are of use after that.
class PageTestBase : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }
  // Runs once the derived fixture's members are gone but before harness_, dir_ and timers_ are, so
  // events still queued at the end of a test are handled while the engine exists.
  ~PageTestBase() override { test::drainEvents(); }

  // Events come first, then a frame: what a handler changes is laid out and drawn before the next
  // lookup or screenshot.
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  QQuickItem* item(const char* name) const {
    return test::visibleItemNamed(harness_.window(), QString::fromLatin1(name));
  }
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  QString text(const char* name, const char* property = "text") const {
    QQuickItem* found = item(name);
    return found ? found->property(property).toString() : QStringLiteral("<none>");
  }
  // Clicks the middle of the item, mapped to the window. The ASSERT leaves this helper, not the
  // calling test, so after a failed tap the test's later checks still run.
  void tap(const char* name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target && target->isVisible()) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // Moves the virtual clock, then settles, so a check right after it sees what the timers in that
  // span brought about.
  void passMs(qint64 ms) {
    test::runTaskVirtual(pass(*timers_, ms), *timers_);
    settle();
  }
  void shots(QQuickItem* root, const QString& name, const QList<QSize>& sizes) {
    test::pageShots(
        harness_, root, name, [this] { settle(); }, sizes);
  }

  // Declared first and so destroyed last of these members: dir_ and timers_ go before the engine
  // does.
  test::KitHarness harness_;
  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  // Not deleted here. Null until a derived constructor stores what providePageGraph returns.
  AppGraph* graph_ = nullptr;
};

// The login screen with this computer's NAS service at the fake (after a port nothing
// answers on, as the probe meets it on a real computer).
class ClaimPanelPageTest : public PageTestBase {
protected:
  ClaimPanelPageTest() {
    fk::FakeNas::Options options;
    options.host = kHost;
    options.deviceId = "nas-here";
    options.name = "Study NAS";
    // The fake has to exist before the overrides are filled in, because its port is known from
    // then on and becomes the second port of localNas.
    local_ = std::make_unique<fk::FakeNas>(options);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.localNas =
        LocalNasEndpoint{QString::fromLatin1(kHost), {fk::closedLoopbackPort(kHost), static_cast<int>(local_->port())}};
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }

  QQuickItem* load() {
    // The harness keeps a page loaded before: the screen shown anew goes first, and
    // the panel's watch with it.
    delete page_.data();
    // Handles what deleting the old page left queued before the new one is loaded, so the two do
    // not overlap in the request counts.
    settle();
    auto* root = qobject_cast<QQuickItem*>(
        harness_.loadKit("import Larkspen.Auth\nLoginScreen { anchors.fill: parent }\n", 1280, 800));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    // A QPointer turns null if the page is destroyed elsewhere, so the delete at the next load()
    // cannot hit a dead object. On the first load it is null and the delete does nothing.
    page_ = root;
    settle();
    return root;
  }
  // Replaces the whole body, so a key left out is absent from the answer and not kept from the one
  // before. The panel learns of it at its next read: tests pass time after calling this.
  void answer(nlohmann::json body) {
    local_->withState([&](fk::NasState& s) { s.claimInfoBody = std::move(body); });
  }
  // Puts the fault on three GET paths of the local fake. Other servers of a test keep answering,
  // and clearFaults() brings this one back.
  void silence(const fk::Fault& fault = dropped()) {
    for (const char* path : {"/api/v1/health", "/api/v1/device/info", kClaimInfo})
      local_->server().setFault("GET", path, fault);
  }
  // Running totals since the fake was started, with requests met by a fault included. Tests
  // therefore remember a count and compare with it later, which also holds across a second load().
  int reads() const { return local_->server().requestCount("GET", kClaimInfo); }
  int probes() const { return local_->server().requestCount("GET", "/api/v1/device/info"); }
  // The panel takes the scaffold's claim slot only while it has something to show.
  bool inSlot() const {
    QObject* scaffold = harness_.findObject(QStringLiteral("login-scaffold"));
    return scaffold && scaffold->property("claimPanel").value<QObject*>() != nullptr;
  }
  // Reads the code from the pixels on screen, not from the item's data. The crop takes 24 pixels
  // more on each side because a QR reader needs a quiet border around the code. Empty when the
  // item is not found.
  QByteArray scannedQr() {
    QQuickItem* qr = item("claim-panel-qr");
    if (!qr) return {};
    const QImage shot = harness_.window()->grabWindow();
    const QRectF box = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height())).adjusted(-24, -24, 24, 24);
    const QString path = dir_.path() + QStringLiteral("/qr.png");
    shot.copy(box.toRect()).save(path);
    return test::decodeQr(path);
  }
  QList<QSize> sizes() const { return {QSize(1280, 800), QSize(800, 900)}; }

  ChannelMessenger messenger_;
  std::unique_ptr<fk::FakeNas> local_;
  QPointer<QQuickItem> page_;
};

TEST_F(ClaimPanelPageTest, UnclaimedShowsQrAndPinPollsEveryTenSecondsAndClaimedEndsIt) {
  // The port is a string here and a number in the answer without a LAN address below. The QR text
  // must carry the number either way: "7071" becomes "port":7071.
  answer({{"status", "unclaimed"},
          {"name", "Study NAS"},
          {"device_id", "d1"},
          {"lan_ip", "192.168.1.5"},
          {"port", "7071"},
          {"claim_code", "123456"}});
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // The first answer comes over a socket, so the test waits for its effect and not for a fixed
  // time.
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return shown("claim-panel-qr"); }));
  EXPECT_TRUE(inSlot());
  EXPECT_EQ(text("claim-panel-name"), QStringLiteral("Study NAS"));
  EXPECT_EQ(text("claim-panel-pin-label"), QStringLiteral("Claim PIN"));
  EXPECT_EQ(text("claim-pin"), QStringLiteral("123456"));
  EXPECT_TRUE(text("claim-panel-hint").startsWith(QStringLiteral("Scan the QR code")));
  EXPECT_FALSE(shown("claim-panel-claimed"));
  // zbar-tools comes with scripts/install-deps.
  if (!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
    EXPECT_EQ(scannedQr(), QByteArray(R"({"device_id":"d1","ip":"192.168.1.5","port":7071,"claim_code":"123456"})"));
  }
  shots(root, QStringLiteral("claim-panel-unclaimed"), sizes());

  // Unclaimed: read again after 10 s, not before.
  const int first = reads();
  // The two steps close in on the 10 s mark: at 9.9 s no new read, at 10.1 s exactly one. A
  // shorter interval fails the first check, a longer one the second.
  passMs(9'900);
  EXPECT_EQ(reads(), first);
  passMs(200);
  EXPECT_EQ(reads(), first + 1);

  // Without a LAN address: the PIN and no QR code.
  answer({{"status", "unclaimed"}, {"name", "Study NAS"}, {"port", 7071}, {"claim_code", "654321"}});
  // The last read was about 0.1 s ago, so 10 s more holds exactly one read, the one that brings
  // the new body.
  passMs(10'000);
  EXPECT_FALSE(shown("claim-panel-qr"));
  EXPECT_EQ(text("claim-pin"), QStringLiteral("654321"));
  EXPECT_TRUE(text("claim-panel-hint").startsWith(QStringLiteral("Enter the PIN")));
  shots(root, QStringLiteral("claim-panel-unclaimed-no-qr"), sizes());

  // The service stops answering: still unclaimed, asked every 10 s.
  silence(failing());
  // Failing and not dropped, as the counts below must be exact: a request that Qt repeats by
  // itself would be counted twice.
  const int beforeSilence = reads();
  passMs(10'100);
  EXPECT_EQ(reads(), beforeSilence + 1);
  passMs(10'000);
  EXPECT_EQ(reads(), beforeSilence + 2);
  EXPECT_EQ(text("claim-pin"), QStringLiteral("654321"));
  EXPECT_TRUE(inSlot());

  // Claimed (by a name): the line with it, and no further reads.
  local_->server().clearFaults();
  // The name holds markup characters, and the line must carry them unchanged.
  answer({{"status", "claimed"}, {"name", "Study NAS"}, {"claimed_by", "Ada <b>L</b>"}});
  passMs(10'100);
  EXPECT_EQ(text("claim-panel-claimed"), QStringLiteral("This device is already claimed by Ada <b>L</b>."));
  EXPECT_FALSE(shown("claim-panel-unclaimed"));
  shots(root, QStringLiteral("claim-panel-claimed"), sizes());
  const int claimed = reads();
  // Long enough for six more reads at the 10 s interval, so an equal count shows that polling has
  // ended.
  passMs(60'000);
  EXPECT_EQ(reads(), claimed);

  // Shown anew: a fresh watch reads again; an empty claimer reads as the short line.
  answer({{"status", "claimed"}, {"name", "Study NAS"}, {"claimed_by", ""}});
  root = load();
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return shown("claim-panel-claimed"); }));
  EXPECT_EQ(text("claim-panel-claimed"), QStringLiteral("This device is already claimed."));
  // Exactly one more: the new page's first read. A watch left over from the deleted page would add
  // to it.
  EXPECT_EQ(reads(), claimed + 1);
}

TEST_F(ClaimPanelPageTest, AnEmptyAnswerHidesThePanelAndEndsThePolling) {
  // An empty JSON object, spelled out because an empty brace list would make a null value.
  answer(nlohmann::json::object());
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // The panel is out of sight both before and after this answer, so the wait goes by the request
  // count. The short pass after it gives the answer time to be handled.
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return reads() >= 1; }));
  passMs(100);
  EXPECT_FALSE(inSlot());
  EXPECT_FALSE(shown("login-claim-panel"));
  const int seen = reads();
  passMs(60'000);
  EXPECT_EQ(reads(), seen);
  EXPECT_FALSE(inSlot());
}

TEST_F(ClaimPanelPageTest, SilenceStartsThenTurnsUnreachableAndAnAnswerReplacesIt) {
  silence();
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return shown("claim-panel-starting"); }));
  EXPECT_EQ(text("claim-panel-starting"), QStringLiteral("Starting up your NAS\u2026"));
  EXPECT_TRUE(inSlot());
  shots(root, QStringLiteral("claim-panel-starting"), sizes());
  // Fourteen misses read as starting, the fifteenth as unreachable, 2 s apart.
  passMs(13 * 2'000 - 100);
  EXPECT_TRUE(shown("claim-panel-starting"));
  // With the first miss at 0 s, the fourteenth falls at 13 * 2 = 26 s and the fifteenth at 28 s.
  // The check above stands at 25.9 s, this step ends at 28.1 s.
  passMs(2'200);
  ASSERT_TRUE(shown("claim-panel-unreachable"));
  EXPECT_EQ(text("claim-panel-unreachable"), QStringLiteral("Can't reach the local NAS service"));
  shots(root, QStringLiteral("claim-panel-unreachable"), sizes());

  local_->server().clearFaults();
  answer({{"status", "unclaimed"}, {"name", "Study NAS"}, {"claim_code", "111222"}});
  // Polling goes on every 2 s while the panel reads unreachable, so one interval is enough to pick
  // up the answer.
  passMs(2'100);
  EXPECT_EQ(text("claim-pin"), QStringLiteral("111222"));
  EXPECT_FALSE(shown("claim-panel-unreachable"));
}

TEST_F(ClaimPanelPageTest, ARecoveryWithSilenceIsDegradedEveryTenSecondsAndOpensRepair) {
  // The active connection's NAS cannot open its database.
  fk::FakeNas::Options options;
  options.host = "127.0.196.2";
  options.deviceId = "nas-broken";
  // A second fake on its own address: its requests stay out of probes(), which counts at local_,
  // and silence() does not touch it.
  fk::FakeNas broken(options);
  broken.withState([](fk::NasState& s) {
    s.recovery = fk::NasRecoveryRecord{"db_open_failed", "The database could not be opened", 3, 2, 3};
  });
  ConnectionProfile profile;
  profile.deviceId = QStringLiteral("nas-broken");
  profile.lan.ips = {QStringLiteral("127.0.196.2")};
  profile.lan.port = broken.port();
  test::runTaskVirtual(graph_->connectionManager().configure(profile), *timers_, 300);
  // The recovery has to be known before the page loads. Without it the same silence would read as
  // starting, as in the test above.
  ASSERT_TRUE(graph_->connectionManager().state().recovery.has_value());

  silence(failing());
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return shown("claim-panel-degraded"); }));
  EXPECT_EQ(text("claim-panel-degraded"), QStringLiteral("Your NAS needs a quick repair"));
  EXPECT_EQ(text("claim-panel-degraded-open", "label"), QStringLiteral("Open repair"));
  shots(root, QStringLiteral("claim-panel-degraded"), sizes());
  // Nothing remembered: each poll is one probe of the service.
  const int seen = probes();
  passMs(9'900);
  EXPECT_EQ(probes(), seen);
  passMs(200);
  EXPECT_EQ(probes(), seen + 1);

  // Acknowledged, the recovery lets the login screen stand; the button leaves it.
  graph_->recoveryAcknowledgement().acknowledge();
  graph_->router().go(QStringLiteral("/login"));
  // Makes sure the location is not the repair page yet; otherwise the last check would pass
  // without the tap doing anything.
  ASSERT_NE(graph_->router().location(), QStringLiteral("/recovery"));
  tap("claim-panel-degraded-open");
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/recovery"));
}

// The scan screen with the graph's scanner replaced (qrScannerProvider).
class QrScanPageTest : public PageTestBase {
protected:
  QrScanPageTest() {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  // The scanner is replaced before the screen is loaded, so the screen starts with the scripted
  // one. Null leaves the graph's own scanner in place.
  QQuickItem* load(std::shared_ptr<QrScanner> scanner) {
    if (scanner) graph_->discovery().overrideQrScanner(std::move(scanner));
    auto* root = qobject_cast<QQuickItem*>(
        harness_.loadKit("import Larkspen.Claim\nQrScanScreen { anchors.fill: parent }\n", 1280, 800));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    settle();
    return root;
  }
  // Null when the screen is not found or its property holds no flow, so tests assert it before
  // use.
  QrScanFlow* flow() const {
    QObject* page = harness_.findObject(QStringLiteral("qr-scan-screen"));
    return page ? page->property("flow").value<QrScanFlow*>() : nullptr;
  }
  // Passes 60 * 100 ms = 6 s in small steps and settles between them, so that a timer started by
  // the handling of an earlier one also gets its turn.
  void runScan() {
    for (int i = 0; i < 60; ++i) {
      settle();
      timers_->advance(100);
    }
    settle();
  }
  // Lists the visible buttons in the order of the names below, not in screen order. Expected lists
  // must keep that order to compare equal.
  QStringList buttons() const {
    QStringList out;
    for (const char* name : {"qr-scan-settings", "qr-scan-retry", "qr-scan-retry-secondary", "qr-scan-type-code",
                             "qr-scan-type-code-secondary"}) {
      if (shown(name)) out << QString::fromLatin1(name);
    }
    return out;
  }
  QList<QSize> sizes() const { return {QSize(1280, 800), QSize(420, 800)}; }

  ChannelMessenger messenger_;
  // Built on the base's clock, which is ready by then because base members are initialised first.
  // Being shared, it stays readable here after load() hands it to the graph.
  std::shared_ptr<test::ScriptedScanner> scanner_ = std::make_shared<test::ScriptedScanner>(*timers_);
};

TEST_F(QrScanPageTest, FailuresAndInvalidTextShowTheirMessageAndButtons) {
  // What the scripted scanner gives back and what the screen must then show. Each case sets either
  // error or text and leaves the other empty.
  struct Case {
    const char* name;
    std::optional<QString> error;
    std::optional<QString> text;
    const char* message;
    QStringList buttons;
  };
  const Case cases[] = {
      {"denied",
       QStringLiteral("denied"),
       std::nullopt,
       "Camera access is off. Larkspen uses the camera only to read the code on your NAS.",
       {QStringLiteral("qr-scan-settings"), QStringLiteral("qr-scan-retry-secondary"),
        QStringLiteral("qr-scan-type-code-secondary")}},
      {"no-camera",
       QStringLiteral("no_camera"),
       std::nullopt,
       "This phone cannot scan the code. Type the code shown on your NAS instead.",
       {QStringLiteral("qr-scan-type-code")}},
      {"unknown-code",
       QStringLiteral("lens_cracked"),
       std::nullopt,
       "The scanner could not start. Try again, or type the code shown on your NAS instead.",
       {QStringLiteral("qr-scan-retry"), QStringLiteral("qr-scan-type-code-secondary")}},
      {"invalid-text",
       std::nullopt,
       QStringLiteral("https://example.test/?pin=1"),
       "That is not a Larkspen code.",
       {QStringLiteral("qr-scan-retry"), QStringLiteral("qr-scan-type-code-secondary")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fields are set every time, so an error from the case before cannot outlast it into the
    // one with text.
    scanner_->errorCode_ = c.error;
    scanner_->text_ = c.text;
    QQuickItem* root = load(scanner_);
    ASSERT_TRUE(root);
    runScan();
    EXPECT_EQ(text("qr-scan-title"), QStringLiteral("Scan QR Code"));
    EXPECT_EQ(text("qr-scan-message"), QString::fromUtf8(c.message));
    EXPECT_EQ(buttons(), c.buttons);
    EXPECT_FALSE(shown("qr-scan-progress"));
    shots(root, QStringLiteral("qr-scan-") + QString::fromLatin1(c.name), sizes());
  }
  // "Try again" scans once more; camera access opens the settings and waits.
  scanner_->errorCode_ = QStringLiteral("denied");
  // The last case left its text behind; it is cleared so that the denial is the scanner's whole
  // script.
  scanner_->text_.reset();
  load(scanner_);
  runScan();
  // The same scanner served every case above, so its total is remembered and compared.
  // settingsOpened needs no such start value: this is the test's first tap on that button.
  const int scans = scanner_->scans;
  tap("qr-scan-settings");
  runScan();
  EXPECT_EQ(scanner_->settingsOpened, 1);
  EXPECT_EQ(scanner_->scans, scans);
  tap("qr-scan-retry-secondary");
  runScan();
  EXPECT_EQ(scanner_->scans, scans + 1);
  // "Type the code instead" closes with no result.
  tap("qr-scan-type-code-secondary");
  ASSERT_TRUE(flow());
  EXPECT_TRUE(flow()->isClosed());
  EXPECT_FALSE(flow()->result());
}

TEST_F(QrScanPageTest, ProgressShowsItsBarAndSixDigitsCloseWithTheCodeAlone) {
  scanner_->steps_ = {40};
  // Ten times the 6 s that runScan() passes, so the scan is still held at 40 % while the progress
  // is checked.
  scanner_->holdMs_ = 60'000;
  // The line break at the end must not reach the result, which is compared with plain "123456"
  // below.
  scanner_->text_ = QStringLiteral("123456\n");
  QQuickItem* root = load(scanner_);
  ASSERT_TRUE(root);
  runScan();
  EXPECT_EQ(text("qr-scan-message"), QStringLiteral("Getting the scanner ready (40%)"));
  ASSERT_TRUE(shown("qr-scan-progress"));
  EXPECT_DOUBLE_EQ(item("qr-scan-progress")->property("value").toDouble(), 0.4);
  EXPECT_TRUE(buttons().isEmpty());
  shots(root, QStringLiteral("qr-scan-progress"), sizes());

  // Steps over the whole hold at once; the runScan() after it lets the flow take the text and
  // close.
  timers_->advance(60'000);
  runScan();
  ASSERT_TRUE(flow());
  ASSERT_TRUE(flow()->isClosed());
  // All but the claim code stays at its default, so the comparison also shows that six bare digits
  // fill in nothing else.
  QrClaimPayload codeOnly;
  codeOnly.claimCode = QStringLiteral("123456");
  EXPECT_EQ(flow()->result(), codeOnly);
}

// Nothing answers "larkspen/folder_access" here: the screen keeps its first message
// and shows no button.
TEST_F(QrScanPageTest, TheRealChannelWithoutAHandlerKeepsTheFirstMessage) {
  QQuickItem* root = load(nullptr);
  ASSERT_TRUE(root);
  runScan();
  EXPECT_EQ(text("qr-scan-message"), QStringLiteral("Point the camera at the code on your NAS"));
  EXPECT_TRUE(buttons().isEmpty());
  EXPECT_FALSE(shown("qr-scan-progress"));
  // Without an answer the flow neither fails nor ends: it stays open after the 6 s of runScan().
  ASSERT_TRUE(flow());
  EXPECT_FALSE(flow()->isClosed());
  shots(root, QStringLiteral("qr-scan-no-handler"), sizes());
}

}  // namespace
}  // namespace lk
