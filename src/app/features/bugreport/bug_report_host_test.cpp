// The overlay host through its real QML over a real controller, on virtual time and
// frames that end when the test says: where the pull tab sits (stored positions,
// drags, the banner), the open flow (one sheet for quick requests, the tab hidden
// before the captured frame, requests dropped while busy), the toast's 4 s and the
// content keeping its identity; screenshots of the tab over content, light and dark.

#include <gtest/gtest.h>

#include <QFile>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <stdexcept>

#include "core/bugreport/bug_report_controller.h"
#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/file_log_store.h"
#include "core/bugreport/log_buffer.h"
#include "core/bugreport/signal_registry.h"
#include "core/theme/quick/kit_services.h"
#include "core/utils/detached.h"
#include "features/bugreport/bug_report_host_state.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit2_test_support.h"

Q_IMPORT_QML_PLUGIN(lk_bugreport_qmlPlugin)

namespace lk {
namespace {

using test::drainEvents;
using test::KitHarness;

// The banner property feeds topOffset so that a test can push the tab down, and the object names
// are what the lookups below search for.
constexpr char kPage[] = R"(
import Larkspen.BugReport
Item {
    id: holder
    property real banner: 0
    BugReportOverlayHost {
        objectName: "host"
        anchors.fill: parent
        controller: testController
        topOffset: holder.banner
        Rectangle {
            objectName: "content"
            anchors.fill: parent
            color: Theme.tokens.canvas
            AppText {
                x: 24
                y: 40
                text: "Files"
                textStyle: Theme.text.titleLarge
            }
        }
    }
}
)";

// Joins the real controller and QML to a virtual clock and hand-ended frames. A test calls load()
// first, then drives the flow through the controller, the tab or the state object.
class BugReportHostTest : public ::testing::Test {
protected:
  explicit BugReportHostTest(int themeMode = 1) : harness_(themeMode) {
    logs_ = std::make_shared<LogBuffer>(std::make_shared<FileLogStore>(dir_.path()));
    BugReportController::Deps deps;
    deps.logBuffer = logs_;
    deps.registry = std::make_shared<SignalRegistry>();
    deps.trail = std::make_shared<BreadcrumbTrail>();
    deps.appSupportDir = [dir = dir_.path()] { return dir; };
    // The controller's clock doubles as the failure switch: with failDraft_ set, making the draft
    // throws after the frame and the capture have gone through.
    deps.now = [this] {
      if (failDraft_) throw std::runtime_error("no clock");
      return timers_->now();
    };
    controller_ = std::make_unique<BugReportController>(std::move(deps));
    // Set before any page loads, because the host looks these services up when it first needs them
    // and then keeps the timers it found.
    test::kitOf(harness_).setTimers(timers_);
    test::kitOf(harness_).setEndOfFrame(frames_);
    harness_.engine().rootContext()->setContextProperty(QStringLiteral("testController"), controller_.get());
  }

  QString positionFile() const { return dir_.path() + QStringLiteral("/bugreports/tab_position"); }

  // Each call builds a new page and host, so item pointers taken before it must not be used again.
  // A failed ASSERT in here leaves only this helper, not the calling test.
  void load(int width = 800, int height = 500) {
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, width, height));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    host_ = test::findItem(root_, QStringLiteral("host"));
    ASSERT_TRUE(host_);
    state_ = host_->property("hostState").value<BugReportHostState*>();
    ASSERT_TRUE(state_);
    settle();
  }
  // Delivers queued events first and then renders, so the checks see bindings and layout after the
  // change. It does not end a frame the host waits for; only endFrame() does.
  void settle() {
    drainEvents();
    harness_.frame();
  }
  QQuickItem* tab() const { return test::findItem(root_, QStringLiteral("larkspen_bugreport.tab")); }
  QQuickItem* item(const char* name) const { return test::findItem(root_, QString::fromLatin1(name)); }
  // Counts scrims, one for each sheet, so a doubled sheet shows up as 2.
  int sheets() const {
    return static_cast<int>(test::findItems(root_, QStringLiteral("larkspen_bugreport.scrim")).size());
  }
  bool tabShown() const { return tab() && tab()->isVisible(); }
  QString toast() const { return state_->toast(); }
  // Exactly one flow must be waiting when the frame ends. The capture then finishes in real time,
  // hence the polling, while the virtual clock stands still.
  void openAndFinish() {
    controller_->requestOpen();
    ASSERT_EQ(frames_->endFrame(), 1);
    ASSERT_TRUE(test::waitUntil([this] { return state_->isOpen(); }, 5000));
    settle();
  }
  void advance(qint64 ms) {
    timers_->advance(ms);
    drainEvents();
  }

  // The order matters: the controller is declared after the harness and the timers, so it dies
  // first, while the clock its callback reads still exists. The host holds it through a QPointer
  // and copes with that.
  test::TempDir dir_;
  KitHarness harness_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<test::ManualEndOfFrame> frames_ = std::make_shared<test::ManualEndOfFrame>();
  std::shared_ptr<LogBuffer> logs_;
  std::unique_ptr<BugReportController> controller_;
  QQuickItem* root_ = nullptr;
  QQuickItem* host_ = nullptr;
  BugReportHostState* state_ = nullptr;
  bool failDraft_ = false;  // the draft's step throws
};

TEST_F(BugReportHostTest, TabSitsAlongTheTopBelowTheBannerAndTheContentKeepsItsIdentity) {
  load(800);
  QQuickItem* content = item("content");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->parentItem(), item("larkspen_bugreport.boundary"));
  ASSERT_TRUE(tabShown());
  // The track is the width minus the tab, 800 - 44 = 756, so the middle puts the tab at x = 378.
  EXPECT_DOUBLE_EQ(tab()->x(), (800 - 44) * 0.5);
  EXPECT_DOUBLE_EQ(tab()->y(), 0);
  EXPECT_DOUBLE_EQ(tab()->width(), 44);
  EXPECT_DOUBLE_EQ(tab()->height(), 18);

  root_->setProperty("banner", 32);
  settle();
  EXPECT_DOUBLE_EQ(tab()->y(), 32);
  openAndFinish();
  state_->close(QStringLiteral("Saved."));
  settle();
  // The same pointer after a whole open and close shows that the content was neither rebuilt nor
  // moved to another parent.
  EXPECT_EQ(item("content"), content);
  EXPECT_EQ(content->parentItem(), item("larkspen_bugreport.boundary"));
  const QQuickItem* toastBox = item("larkspen_bugreport.toast");
  ASSERT_TRUE(toastBox);
  // Banner 32, tab height 18 and a gap of 8 put the toast at y = 58.
  EXPECT_DOUBLE_EQ(toastBox->mapToScene(QPointF(0, 0)).y(), 32 + 18 + 8);
}

TEST_F(BugReportHostTest, StoredPositionsLoadClampedOrLeaveTheMiddle) {
  struct Case {
    QByteArray stored;
    double position;
  };
  // Only a finite number moves the tab, cut to 0..1. NaN has to be refused before the clamp,
  // because std::clamp would let it through and the tab would have no place.
  const Case cases[] = {{"1.7", 1.0}, {"0.25", 0.25}, {"NaN", 0.5}, {"Infinity", 0.5}, {"abc", 0.5}};
  for (const Case& c : cases) {
    test::runTask(controller_->saveTabFraction(0.9));  // makes the folder
    test::writeFile(positionFile(), c.stored);
    load(800);
    EXPECT_DOUBLE_EQ(state_->tabPosition(), c.position) << c.stored.toStdString();
    EXPECT_DOUBLE_EQ(tab()->x(), (800 - 44) * c.position) << c.stored.toStdString();
  }
}

TEST_F(BugReportHostTest, DragsMoveTheTabClampedAndTheEndSavesWhatARestartReads) {
  load(800);
  // A real drag of the tab by 100 px to the left.
  const QPointF start = harness_.at(tab(), 22, 9);
  QTest::mousePress(harness_.window(), Qt::LeftButton, {}, start.toPoint());
  // Ten moves of 10 px each, with a frame after each, so that the handler sees a drag and not one
  // jump.
  for (int step = 1; step <= 10; ++step) {
    QTest::mouseMove(harness_.window(), (start - QPointF(10 * step, 0)).toPoint());
    harness_.frame();
  }
  QTest::mouseRelease(harness_.window(), Qt::LeftButton, {}, (start - QPointF(100, 0)).toPoint());
  settle();
  // The drag threshold swallows the first few pixels.
  EXPECT_LT(state_->tabPosition(), 0.5 - 60.0 / 756);
  // The two bounds admit 60 to 101 px of travel on the 756 px track, a position between about
  // 0.366 and 0.421.
  EXPECT_GT(state_->tabPosition(), 0.5 - 101.0 / 756);
  EXPECT_FALSE(state_->isOpen());
  EXPECT_FALSE(state_->capturing());
  EXPECT_EQ(frames_->waiting(), 0);  // a drag is no tap

  struct Case {
    double dx;
    double position;
    QByteArray saved;
  };
  // The rows build on each other: the first stops at 0, the second adds 189 / 756 = 0.25 to that,
  // and the third stops at 1.
  const Case cases[] = {{-5000, 0.0, "0"}, {189, 0.25, "0.25"}, {5000, 1.0, "1"}};
  for (const Case& c : cases) {
    state_->dragDelta(c.dx);
    state_->dragEnd();
    drainEvents();
    EXPECT_DOUBLE_EQ(state_->tabPosition(), c.position) << c.dx;
    QFile file(positionFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), c.saved) << c.dx;
  }
  // A new host (the next run) starts where the last drag ended.
  load(800);
  EXPECT_DOUBLE_EQ(state_->tabPosition(), 1.0);
  EXPECT_DOUBLE_EQ(tab()->x(), 800 - 44);
}

TEST_F(BugReportHostTest, WithNoTrackDragsChangeNothing) {
  // These widths leave a track of 0 and of -14. Without the guard in dragDelta the first would
  // divide by zero and throw the tab to an end, and the second would move it against the drag.
  for (const int width : {44, 30}) {
    load(width);
    state_->dragDelta(-20);
    state_->dragDelta(20);
    EXPECT_DOUBLE_EQ(state_->tabPosition(), 0.5) << width;
  }
}

TEST_F(BugReportHostTest, QuickRequestsOpenOneSheetAndTheTabHidesBeforeTheCapturedFrame) {
  load(800);
  // Two requests with no event loop between them: the first has already set the capturing flag
  // when the second arrives.
  controller_->requestOpen();
  controller_->requestOpen();
  settle();
  // Capturing: the tab is gone from the frame the capture waits for.
  EXPECT_TRUE(state_->capturing());
  EXPECT_FALSE(tabShown());
  // One wait for two requests. The flow stays parked here until the test ends the frame, which
  // gives time to look at the hidden tab.
  EXPECT_EQ(frames_->waiting(), 1);
  EXPECT_EQ(frames_->endFrame(), 1);
  ASSERT_TRUE(test::waitUntil([this] { return state_->isOpen(); }, 5000));
  settle();
  EXPECT_FALSE(state_->capturing());
  EXPECT_EQ(sheets(), 1);
  EXPECT_FALSE(tabShown());
  ASSERT_TRUE(state_->draft());
  EXPECT_TRUE(state_->draft()->hasScreenshot());

  // While the sheet is open a request is dropped, not kept for later.
  controller_->requestOpen();
  settle();
  EXPECT_EQ(frames_->waiting(), 0);
  state_->close(QVariant());
  settle();
  EXPECT_EQ(sheets(), 0);
  EXPECT_TRUE(tabShown());
  // Still nothing waiting after the close, so the request made while the sheet was open was not
  // kept.
  EXPECT_EQ(frames_->waiting(), 0);
  EXPECT_EQ(toast(), QString());
}

TEST_F(BugReportHostTest, ATapOfTheTabOpensAndTheDraftKeepsItsLines) {
  load(800);
  logs_->recordNow(LogEntry(QStringLiteral("files"), QStringLiteral("info"), QStringLiteral("before")));
  // The middle of the 44 by 18 tab. A press and release without movement must count as a tap, the
  // counterpart of the drag test.
  harness_.click(harness_.at(tab(), 22, 9));
  ASSERT_EQ(frames_->endFrame(), 1);
  ASSERT_TRUE(test::waitUntil([this] { return state_->isOpen(); }, 5000));
  // Recorded after the draft was made, so it must stay out: the draft is a snapshot and the count
  // below remains 1.
  logs_->recordNow(LogEntry(QStringLiteral("files"), QStringLiteral("info"), QStringLiteral("while open")));
  ASSERT_TRUE(state_->draft());
  EXPECT_EQ(state_->draft()->currentLogCount(), 1);
  ASSERT_EQ(state_->draft()->draft().logs.size(), 1);
  EXPECT_EQ(state_->draft()->draft().logs[0].message(), QStringLiteral("before"));
}

TEST_F(BugReportHostTest, TheToastShowsFourSecondsAndASecondCloseRestartsIt) {
  load(800);
  openAndFinish();
  state_->close(QStringLiteral("Saved. It will be sent when a connection is available."));
  settle();
  ASSERT_TRUE(item("larkspen_bugreport.toast"));
  EXPECT_TRUE(item("larkspen_bugreport.toast")->isVisible());
  EXPECT_EQ(item("larkspen_bugreport.toastText")->property("text").toString(), toast());
  EXPECT_TRUE(tabShown());
  advance(3000);
  EXPECT_FALSE(toast().isEmpty());

  // Opens again while the first toast has 1 s left. No virtual time passes in here, so the second
  // close starts its own 4 s at the 3 s mark.
  openAndFinish();
  state_->close(QStringLiteral("Saved again."));
  advance(3000);  // 6 s after the first close, 3 s after the second
  EXPECT_EQ(toast(), QStringLiteral("Saved again."));
  // Brings the second toast to 3999 ms, where it must still show; the next millisecond ends it.
  advance(999);
  EXPECT_EQ(toast(), QStringLiteral("Saved again."));
  advance(1);
  EXPECT_EQ(toast(), QString());
  settle();
  EXPECT_FALSE(item("larkspen_bugreport.toast")->isVisible());

  // A silent close clears a toast that still shows and starts no timer.
  openAndFinish();
  state_->close(QStringLiteral("Saved."));
  openAndFinish();
  state_->close(QString());
  EXPECT_EQ(toast(), QString());
  // An emptied text alone would not prove this: the timer of the toast before must be cancelled
  // too, not just left to fire on nothing.
  EXPECT_EQ(timers_->pendingCount(), 0);
}

TEST_F(BugReportHostTest, AHostGoneDuringTheCaptureLeavesNothingBehind) {
  load(800);
  controller_->requestOpen();
  EXPECT_EQ(frames_->waiting(), 1);
  // Replacing the page destroys the host, whose destructor ends the pending wait. From here on
  // host_ and state_ dangle and must not be used.
  root_ = qobject_cast<QQuickItem*>(harness_.loadKit("Item {}"));  // the page goes mid-wait
  drainEvents();
  frames_->endFrame();  // a late frame end finds nobody
  drainEvents();
  controller_->requestOpen();  // no listener left
  drainEvents();
  EXPECT_EQ(frames_->waiting(), 0);
}

TEST_F(BugReportHostTest, AThrowingStepLeavesTheHostIdleAndPassesTheErrorOn) {
  QStringList reported;
  // Restores the reporter through a destructor because a failed ASSERT returns early, and the
  // reporter refers to a local list.
  struct Restore {
    ~Restore() { setDetachedErrorReporter({}); }
  } restore;
  setDetachedErrorReporter([&reported](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported << QString::fromUtf8(e.what());
    } catch (...) {
      reported << QStringLiteral("<other>");
    }
  });
  load(800);
  failDraft_ = true;
  controller_->requestOpen();
  EXPECT_TRUE(state_->capturing());
  ASSERT_EQ(frames_->endFrame(), 1);
  // Waits for the capture to end rather than for a sheet, since none will open.
  ASSERT_TRUE(test::waitUntil([this] { return !state_->capturing(); }, 5000));
  settle();
  EXPECT_FALSE(state_->isOpen());
  EXPECT_FALSE(state_->draft());
  EXPECT_EQ(sheets(), 0);
  EXPECT_TRUE(tabShown());
  // Exactly one entry: the error is passed on once, neither swallowed nor repeated.
  EXPECT_EQ(reported, QStringList{QStringLiteral("no clock")});

  // Idle, not stuck: the next request opens the sheet.
  failDraft_ = false;
  openAndFinish();
  EXPECT_EQ(sheets(), 1);
}

class BugReportHostLook : public BugReportHostTest, public ::testing::WithParamInterface<int> {
protected:
  // Hands the parameter to the fixture as the theme mode: 1 is light, 2 is dark.
  BugReportHostLook() : BugReportHostTest(GetParam()) {}
};

TEST_P(BugReportHostLook, TabOverTheContentAndTheToast) {
  const char* mode = GetParam() == 2 ? "dark" : "light";
  load(800, 300);
  harness_.frame();
  // Checks only that an image was saved; nothing here compares its pixels, so the look is left to
  // whoever opens it.
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("bugreport_tab_%1").arg(QLatin1String(mode))).isEmpty());
  openAndFinish();
  state_->close(QStringLiteral("Saved. It will be sent when a connection is available."));
  settle();
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("bugreport_toast_%1").arg(QLatin1String(mode))).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Themes, BugReportHostLook, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 2 ? "Dark" : "Light"; });

}  // namespace
}  // namespace lk
