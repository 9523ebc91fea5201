// The scan screen's flow over scripted scanners on virtual time: each refusal's
// message and buttons, invalid text, a usable scan closing the route, progress, and
// the real channel with no handler (the failure left to the uncaught-error log).

#include <gtest/gtest.h>

#include <memory>

#include "core/bugreport/error_hooks.h"
#include "core/bugreport/log_buffer.h"
#include "core/channels/method_channel.h"
#include "features/discovery/claim/qr_scan_flow.h"
#include "features/discovery/claim/qr_scanner.h"
#include "features/discovery/claim/qr_scanner_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// The flows of one test share this clock, close counter and scanner, so scans and *pops_ add up
// across a loop unless the test resets them.
class QrScanFlowTest : public ::testing::Test {
protected:
  // The lambdas hold their own shared pointers to the scanner and the counter. Closing the route
  // only counts here, so a closed flow stays alive and its state and result can still be read.
  std::unique_ptr<QrScanFlow> makeFlow(std::shared_ptr<QrScanner> scanner) {
    QrScanFlowDeps deps;
    deps.scanner = [scanner] { return scanner; };
    deps.closeRoute = [pops = pops_] { ++*pops; };
    return std::make_unique<QrScanFlow>(std::move(deps));
  }
  // Lets the scan run to where it waits for the user.
  void settle() {
    // 100 rounds of 100 ms give 10,000 virtual ms, enough for the longest script here: steps at
    // 100 and 200 ms, a 5000 ms hold and the 10 ms scan, 5210 ms in all. Draining before each
    // advance lets resumed work arm its next sleep before the clock moves.
    for (int i = 0; i < 100; ++i) {
      test::drainEvents();
      timers_.advance(100);
    }
    // Delivers what the last advance made due.
    test::drainEvents();
  }

  // Declared before scanner_, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  test::VirtualTimerSource timers_;
  std::shared_ptr<int> pops_ = std::make_shared<int>(0);
  std::shared_ptr<test::ScriptedScanner> scanner_ = std::make_shared<test::ScriptedScanner>(timers_);
};

TEST_F(QrScanFlowTest, EachRefusalShowsItsMessageAndButtons) {
  struct Case {
    const char* code;
    const char* message;
    bool settings, retry, retryPrimary, typeInsteadPrimary;
  };
  const char* cannot = "This phone cannot scan the code. Type the code shown on your NAS instead.";
  // The flags follow from one another: "denied" offers both settings and retry, so retryPrimary
  // (retry shown and settings not shown) is false, while the codes without a retry make typing the
  // code the primary button.
  const Case cases[] = {
      {"denied", "Camera access is off. Larkspen uses the camera only to read the code on your NAS.", true, true, false,
       false},
      {"no_camera", cannot, false, false, false, true},
      {"no_play_services", cannot, false, false, false, true},
      {"play_services_outdated",
       "Google Play services on this phone needs an update before it can scan. Update it and try again, or type the "
       "code shown on your NAS instead.",
       false, true, true, false},
      {"module_unavailable",
       "The scanner could not be downloaded. Check your internet connection and try again, or type the code shown on "
       "your NAS instead.",
       false, true, true, false},
      {"camera_busy", "The scanner could not start. Try again, or type the code shown on your NAS instead.", false,
       true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The scanner reads this only when its scan answers, and a set code wins over any text.
    scanner_->errorCode_ = QString::fromLatin1(c.code);
    auto flow = makeFlow(scanner_);
    flow->scan();
    settle();
    const QrScanState& s = flow->state();
    EXPECT_EQ(s.message(), QString::fromUtf8(c.message));
    EXPECT_EQ(s.settingsShown(), c.settings);
    EXPECT_EQ(s.retryShown(), c.retry);
    EXPECT_EQ(s.retryPrimary(), c.retryPrimary);
    // Any failure offers typing the code; only its rank as primary differs by case.
    EXPECT_TRUE(s.typeInsteadShown());
    EXPECT_EQ(s.typeInsteadPrimary(), c.typeInsteadPrimary);
    EXPECT_FALSE(s.progress);
    EXPECT_FALSE(flow->isClosed());
  }
  // The counter is not reset in the loop, so zero covers all the cases together.
  EXPECT_EQ(*pops_, 0);
}

TEST_F(QrScanFlowTest, TryAgainClearsTheFailureAndSettingsDoNotScanAgain) {
  scanner_->errorCode_ = QStringLiteral("denied");
  auto flow = makeFlow(scanner_);
  flow->scan();
  settle();
  ASSERT_TRUE(flow->state().settingsShown());
  flow->openSettings();
  settle();
  EXPECT_EQ(scanner_->settingsOpened, 1);
  // Still the one scan from before: coming back from the settings needs an explicit "Try again".
  EXPECT_EQ(scanner_->scans, 1);

  // The next scan starts clear, then reads a code.
  scanner_->errorCode_.reset();
  // The padding must be gone from the result, which is compared with a bare 123456 below.
  scanner_->text_ = QStringLiteral(" 123456 \n");
  // Keeps the second run in prepare for 1000 virtual ms, so the checks after a drain that moves no
  // time see the cleared state before any answer.
  scanner_->holdMs_ = 1000;
  flow->scan();
  test::drainEvents();
  EXPECT_FALSE(flow->state().failure);
  EXPECT_EQ(flow->state().message(), QStringLiteral("Point the camera at the code on your NAS"));
  EXPECT_FALSE(flow->state().typeInsteadShown());
  settle();
  ASSERT_TRUE(flow->isClosed());
  // A bare code fills the claim code alone; the comparison also requires the device id, ip and
  // port to stay unset.
  QrClaimPayload codeOnly;
  codeOnly.claimCode = QStringLiteral("123456");
  EXPECT_EQ(flow->result(), codeOnly);
  EXPECT_EQ(*pops_, 1);
}

TEST_F(QrScanFlowTest, ScannedTextsEndTheirOwnWay) {
  // closes and result are separate columns because leaving the camera view closes the route and
  // still gives no result.
  struct Case {
    const char* name;
    std::optional<QString> text;
    bool closes;
    std::optional<QrClaimPayload> result;
  };
  // Field order is claim code, device id, ip, port, unlike the key order in the JSON case below.
  QrClaimPayload full{QStringLiteral("123456"), QStringLiteral("d1"), QStringLiteral("192.168.1.5"), 7071};
  const Case cases[] = {
      {"camera view left", std::nullopt, true, std::nullopt},
      {"not a code", QStringLiteral("hello"), false, std::nullopt},
      {"five digits", QStringLiteral("12345"), false, std::nullopt},
      {"the payload", QStringLiteral(R"({"device_id":"d1","ip":"192.168.1.5","port":7071,"claim_code":"123456"})"),
       true, full},
      {"a link", QStringLiteral("https://larkspen.app/claim?code=777777"), true,
       QrClaimPayload{QStringLiteral("777777"), std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *pops_ = 0;
    scanner_->text_ = c.text;
    auto flow = makeFlow(scanner_);
    flow->scan();
    settle();
    EXPECT_EQ(flow->isClosed(), c.closes);
    EXPECT_EQ(*pops_, c.closes ? 1 : 0);
    EXPECT_EQ(flow->result(), c.result);
    // An unreadable text sets invalid and no failure, so retry becomes the primary button and
    // typeInsteadPrimary, which needs a failure, stays false.
    if (!c.closes) {
      EXPECT_TRUE(flow->state().invalid);
      EXPECT_EQ(flow->state().message(), QStringLiteral("That is not a Larkspen code."));
      EXPECT_TRUE(flow->state().retryPrimary());
      EXPECT_TRUE(flow->state().typeInsteadShown());
      EXPECT_FALSE(flow->state().typeInsteadPrimary());
      // "Type the code instead" closes with no result.
      flow->close();
      test::drainEvents();
      EXPECT_TRUE(flow->isClosed());
      EXPECT_FALSE(flow->result());
      // This one comes from close() alone, as the count was checked to be zero before it.
      EXPECT_EQ(*pops_, 1);
    }
  }
}

TEST_F(QrScanFlowTest, ProgressShowsWhilePreparingAndAGoneScreenChangesNothing) {
  // 15 is reported at 100 ms and 40 at 200 ms; the hold then keeps prepare open until 5200 ms.
  scanner_->steps_ = {15, 40};
  scanner_->holdMs_ = 5000;
  scanner_->text_ = QStringLiteral("123456");
  auto flow = makeFlow(scanner_);
  flow->scan();
  // Both steps fall due within this single advance, though the sleep before 40 is armed only after
  // the one before 15 has resumed.
  timers_.advance(200);
  test::drainEvents();
  EXPECT_EQ(flow->state().progress, 40);
  EXPECT_EQ(flow->state().message(), QStringLiteral("Getting the scanner ready (40%)"));
  EXPECT_FALSE(flow->state().typeInsteadShown());
  EXPECT_FALSE(flow->state().retryShown());
  // The scan must wait for prepare to end, and the hold is still running.
  EXPECT_EQ(scanner_->scans, 0);
  settle();
  EXPECT_FALSE(flow->state().progress);
  EXPECT_TRUE(flow->isClosed());

  // Closed (or gone) while preparing: no scan, no second close.
  *pops_ = 0;
  auto closed = makeFlow(scanner_);
  closed->scan();
  // Stops after the first step, with the second step and the hold still to come.
  timers_.advance(100);
  closed->close();
  settle();
  // The one scan belongs to the first flow, so the closed flow added none; the one pop is its own
  // close().
  EXPECT_EQ(scanner_->scans, 1);
  EXPECT_EQ(*pops_, 1);
  EXPECT_FALSE(closed->result());
  auto gone = makeFlow(scanner_);
  gone->scan();
  timers_.advance(100);
  // Destroys the flow in the middle of prepare. Both counts must then stay as they were, so a
  // destroyed flow neither scans nor closes the route.
  gone.reset();
  settle();
  EXPECT_EQ(scanner_->scans, 1);
  EXPECT_EQ(*pops_, 1);
}

// Nothing answers the channel on the desktop: the failure is logged once as
// uncaught, and the screen keeps its first message with no button.
TEST_F(QrScanFlowTest, TheChannelWithoutAHandlerLeavesTheFailureToTheUncaughtLog) {
  test::TempDir dir;
  auto buffer = std::make_shared<LogBuffer>(std::make_shared<FileLogStore>(dir.path()));
  test::runTask(buffer->open());
  buffer->installErrorHooks();
  // No host side is registered on this messenger, so the call comes back as not implemented.
  ChannelMessenger messenger;
  auto channel = std::make_shared<ChannelQrScanner>(&messenger);
  auto flow = makeFlow(channel);
  flow->scan();
  settle();
  QStringList zone;
  for (const LogEntry& e : buffer->snapshot()) {
    if (e.component() == QLatin1String(kZoneComponent)) zone << e.message();
  }
  // Taken off before the ASSERT below, which returns from the test when it fails and would leave
  // the hooks installed.
  buffer->uninstallErrorHooks();
  ASSERT_EQ(zone.size(), 1);
  EXPECT_TRUE(zone.first().contains(QStringLiteral("No handler for scanQr on larkspen/folder_access")))
      << zone.first().toStdString();
  EXPECT_EQ(flow->state().message(), QStringLiteral("Point the camera at the code on your NAS"));
  EXPECT_FALSE(flow->state().settingsShown());
  EXPECT_FALSE(flow->state().retryShown());
  EXPECT_FALSE(flow->state().typeInsteadShown());
  EXPECT_FALSE(flow->isClosed());
  EXPECT_EQ(*pops_, 0);
}

// A coroutine with the reply as a by-value parameter keeps it in its own frame, so it does not
// depend on the life of the handler lambda's captures.
QCoro::Task<ChannelResult> answerWith(ChannelResult reply) { co_return reply; }

// A native side that answers the channel: its refusal codes become failures, its
// text is read, and a reply that is no text is left to the uncaught-error log.
TEST_F(QrScanFlowTest, TheChannelsAnswersEndTheScanTheirOwnWay) {
  struct Case {
    const char* name;
    ChannelResult reply;
    const char* message;
    bool closes;
    const char* code;  // the result's claim code; null: no result
    int uncaught;
  };
  const char* pointAt = "Point the camera at the code on your NAS";
  // The number 123456 would pass as a code if converted to text, but the scanner checks the
  // value's type first and throws. An empty success means the user left the camera view, which
  // closes with no result.
  const Case cases[] = {
      {"refused", ChannelResult::error(QStringLiteral("no_camera"), QStringLiteral("none")),
       "This phone cannot scan the code. Type the code shown on your NAS instead.", false, nullptr, 0},
      {"six digits", ChannelResult::success(QStringLiteral("123456")), pointAt, true, "123456", 0},
      {"camera view left", ChannelResult::success(), pointAt, true, nullptr, 0},
      {"not text", ChannelResult::success(123456), pointAt, false, nullptr, 1},
      {"a list", ChannelResult::success(QVariantList{QStringLiteral("123456")}), pointAt, false, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto buffer = std::make_shared<LogBuffer>(std::make_shared<FileLogStore>(dir.path()));
    test::runTask(buffer->open());
    buffer->installErrorHooks();
    ChannelMessenger messenger;
    // The host end of the same channel name on the same messenger, answering the app end that
    // ChannelQrScanner opens.
    MethodChannel native(QString::fromLatin1(ChannelQrScanner::kChannel), ChannelMessenger::host, &messenger);
    QStringList methods;
    native.setMethodCallHandler([&methods, reply = c.reply](const QString& method, const QVariant&) {
      methods << method;
      return answerWith(reply);
    });
    *pops_ = 0;
    auto flow = makeFlow(std::make_shared<ChannelQrScanner>(&messenger));
    flow->scan();
    settle();
    int zone = 0;
    for (const LogEntry& e : buffer->snapshot()) {
      if (e.component() == QLatin1String(kZoneComponent)) ++zone;
    }
    buffer->uninstallErrorHooks();
    // Exactly one call: preparing this scanner sends nothing over the channel.
    EXPECT_EQ(methods, QStringList{QStringLiteral("scanQr")});
    EXPECT_EQ(zone, c.uncaught);
    EXPECT_EQ(flow->state().message(), QString::fromUtf8(c.message));
    EXPECT_EQ(flow->isClosed(), c.closes);
    EXPECT_EQ(*pops_, c.closes ? 1 : 0);
    EXPECT_EQ(flow->result().has_value(), c.code != nullptr);
    // Whether a result exists was checked just above; the guard avoids reading an empty one when
    // that check has failed.
    if (c.code && flow->result()) {
      EXPECT_EQ(flow->result()->claimCode, QString::fromLatin1(c.code));
    }
    // A failure left to the log must not show on the screen, so it stays open with neither button.
    if (c.uncaught) {
      EXPECT_FALSE(flow->state().retryShown());
      EXPECT_FALSE(flow->state().typeInsteadShown());
    }
  }
}

}  // namespace
}  // namespace lk
