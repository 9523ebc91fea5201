#include "module/app_entry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <stdexcept>

#include "app/app_graph.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/log_buffer.h"
#include "core/http/http_client.h"
#include "core/network/local_nas_port.h"
#include "core/storage/memory_secure_storage.h"
#include "core/theme/app_colors.h"
#include "core/theme/quick/kit_services.h"
#include "core/utils/app_paths.h"
#include "core/utils/pending.h"
#include "core/utils/shell/notice_queue.h"
#include "module/root_application.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

void qml_register_types_Larkspen();

namespace lk {
namespace {

QStringList& steps() {
  static QStringList list;
  return list;
}
QCoro::Task<void> step(QString name) {
  steps() << name;
  co_return;
}
QCoro::Task<void> heldStep(std::shared_ptr<Pending<void>> held) {
  steps() << QStringLiteral("push presentation");
  co_await *held;
}
QCoro::Task<bool> shakeStep() {
  steps() << QStringLiteral("shake");
  co_return false;
}
QCoro::Task<void> failingSdk() {
  steps() << QStringLiteral("identity sdk");
  throw std::runtime_error("no project options");
  co_return;
}

// The start-up over a graph of fakes, through the real root window.
class AppStartupTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }
  AppStartupTest() { steps().clear(); }
  ~AppStartupTest() override {
    window_.reset();
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
  }

  AppGraph::Overrides overrides() {
    AppGraph::Overrides o;
    o.timers = timers_;
    o.messenger = &messenger_;
    o.secureStorage = storage_;
    o.paths = std::make_shared<FixedAppPaths>(dir_.path());
    o.seams.initVideoEngine = [] { return step(QStringLiteral("video")); };
    o.seams.initWindowManager = [] { return step(QStringLiteral("window manager")); };
    o.seams.clearAllOpenCaches = [] { return step(QStringLiteral("open caches")); };
    o.seams.initAudio = [] { return step(QStringLiteral("audio")); };
    o.seams.initLocalNotifications = [] { return step(QStringLiteral("notifications")); };
    o.seams.readShakeToReport = shakeStep;
    o.seams.initIdentitySdk = [] { return step(QStringLiteral("identity sdk")); };
    o.seams.setPushPresentation = [] { return step(QStringLiteral("push presentation")); };
    o.seams.syncBackupSchedule = [] { steps() << QStringLiteral("root"); };
    return o;
  }
  // Loads the root window without showing it: it shows itself at the last step.
  QQuickWindow* load(AppGraph::Overrides o) {
    AppEntry::provideGraph(harness_.engine(), std::make_unique<AppGraph>(std::move(o)));
    QQmlComponent component(&harness_.engine());
    component.setData("import Larkspen\nMain {}\n", QUrl(QStringLiteral("qrc:/test/StartupMain.qml")));
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    if (!window_) ADD_FAILURE() << component.errorString().toStdString();
    return window_.get();
  }
  AppEntry* entry() {
    return harness_.engine().singletonInstance<AppEntry*>(qmlTypeId("Larkspen", 1, 0, "LarkspenApp"));
  }
  QList<LogEntry> logOf(const QString& component) {
    QList<LogEntry> out;
    if (!LarkspenBugReport::isInstalled()) return out;
    for (const LogEntry& e : LarkspenBugReport::logBuffer()->snapshot())
      if (e.component() == component) out << e;
    return out;
  }

  QTemporaryDir dir_;
  // One clock for the whole binary: the local-NAS probe a graph starts may still
  // resume after its graph is gone, and it reads the clock it was given.
  static std::shared_ptr<test::VirtualTimerSource> sharedTimers() {
    static auto* timers = new std::shared_ptr<test::VirtualTimerSource>(std::make_shared<test::VirtualTimerSource>());
    return *timers;
  }
  std::shared_ptr<test::VirtualTimerSource> timers_ = sharedTimers();
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  ChannelMessenger messenger_;
  test::KitHarness harness_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(AppStartupTest, RunsItsStepsInOrderAndShowsTheWindowLast) {
  // The push presentation, the last awaited step, waits for the test: a start-up whose
  // steps all finish at once may run to its end inside the window's creation.
  AppGraph::Overrides o = overrides();
  const std::shared_ptr<Pending<void>> presented = Pending<void>::create();
  o.seams.setPushPresentation = [presented]() -> QCoro::Task<void> { return heldStep(presented); };
  QQuickWindow* window = load(std::move(o));
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::waitUntil([] { return steps().contains(QStringLiteral("push presentation")); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(steps().contains(QStringLiteral("root")));
  presented->set();
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  EXPECT_EQ(steps(), (QStringList{"video", "window manager", "open caches", "audio", "notifications", "shake",
                                  "identity sdk", "push presentation", "root"}));
  AppGraph& graph = entry()->graph();
  EXPECT_TRUE(graph.firebaseInitSettled()->done());
  EXPECT_FALSE(graph.startValues().initialShakeToReport);
  EXPECT_TRUE(LarkspenBugReport::isInstalled());
  EXPECT_TRUE(logOf(QStringLiteral("firebase")).isEmpty());
  // The extra licences are registered, and the bundle's assets read when asked.
  ASSERT_EQ(entry()->licenses().producerCount(), 1);
  std::vector<LicenseEntry> licenses;
  entry()->licenses().collect(licenses);
  ASSERT_EQ(licenses.size(), 4u);
  EXPECT_TRUE(licenses[0].text.contains("Apache License"));
  EXPECT_TRUE(licenses[2].text.contains("GNU LESSER GENERAL PUBLIC LICENSE"));
  // The kit runs on the graph's timers and client.
  KitServices* kit = KitServices::of(harness_.engine());
  ASSERT_TRUE(kit);
  EXPECT_EQ(kit->timers(), graph.timersShared());
  EXPECT_EQ(kit->activeClient(), graph.dio());
  // A rebuilt client reaches the kit too.
  const std::shared_ptr<HttpClient> before = graph.dio();
  graph.localNasPort().found(7071, QStringLiteral("nas-local"));
  test::drainEvents();
  EXPECT_NE(graph.dio(), before);
  EXPECT_EQ(kit->activeClient(), graph.dio());
  // Auto-login ran once the identity settled: the substitute has nobody signed in.
  ASSERT_TRUE(test::waitUntil([&] { return graph.authController().state().status == AuthStatus::unauthenticated; }));
}

TEST_F(AppStartupTest, AFailingIdentitySdkIsLoggedOnceAndStartUpGoesOn) {
  AppGraph::Overrides o = overrides();
  o.seams.initIdentitySdk = failingSdk;
  QQuickWindow* window = load(std::move(o));
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  const QList<LogEntry> lines = logOf(QStringLiteral("firebase"));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].level(), QStringLiteral("error"));
  EXPECT_EQ(lines[0].message(), QStringLiteral("Firebase initialization failed: no project options"));
  // The push presentation step is skipped; the ready signal still completes.
  EXPECT_FALSE(steps().contains(QStringLiteral("push presentation")));
  AppGraph& graph = entry()->graph();
  EXPECT_TRUE(graph.firebaseInitSettled()->done());
  ASSERT_TRUE(test::waitUntil([&] { return graph.authController().state().status != AuthStatus::loading; }));
}

TEST_F(AppStartupTest, AStoredDarkModeMakesTheFirstFrameDark) {
  storage_->values().insert(QStringLiteral("theme_mode"), QStringLiteral("dark"));
  QQuickWindow* window = load(overrides());
  ASSERT_TRUE(window);
  QColor shown;
  bool dark = false;
  // What the window holds the moment it appears is what its first frame draws.
  QObject::connect(window, &QWindow::visibleChanged, [&](bool visible) {
    if (!visible) return;
    dark = harness_.theme()->property("dark").toBool();
    shown = test::colorProp(test::findItem(window->contentItem(), QStringLiteral("rootPage")), "color");
  });
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  EXPECT_TRUE(dark);
  EXPECT_EQ(shown, AppColors::canvasOf(true));
  // The mode read at start is not written back.
  EXPECT_EQ(storage_->calls(MemorySecureStorage::kWrite), 0);
}

QStringList& debugLines() {
  static QStringList lines;
  return lines;
}
void recordDebug(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg) debugLines() << message;
}

TEST_F(AppStartupTest, AFailedBugReporterInstallLeavesOnlyItsDebugLine) {
  // The application folder is a plain file: the log store cannot open.
  QFile blocker(dir_.filePath(QStringLiteral("not-a-folder")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  AppGraph::Overrides o = overrides();
  o.paths = std::make_shared<FixedAppPaths>(blocker.fileName());
  debugLines().clear();
  const QtMessageHandler previous = qInstallMessageHandler(recordDebug);
  QQuickWindow* window = load(std::move(o));
  const bool shown = window && test::waitUntil([&] { return window->isVisible(); });
  qInstallMessageHandler(previous);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(LarkspenBugReport::isInstalled());
  QStringList failures;
  for (const QString& line : debugLines())
    if (line.startsWith(QStringLiteral("LarkspenBugReport.install() failed -- bug reporting disabled for this "
                                       "session: ")))
      failures << line;
  ASSERT_EQ(failures.size(), 1) << debugLines().join("\n").toStdString();
  // The error, a line break and the stack trace.
  EXPECT_TRUE(failures[0].contains(QLatin1Char('\n')));
}

TEST_F(AppStartupTest, TheRootOpensPayloadsAsRoutesAndUndoesItsWiringInOrder) {
  AppGraph::Overrides o = overrides();
  o.seams.syncAgentStart = [] { steps() << QStringLiteral("sync agent start"); };
  o.seams.trayInit = [] { return step(QStringLiteral("tray init")); };
  o.seams.syncAgentStop = [] { steps() << QStringLiteral("sync agent stop"); };
  o.seams.trayDispose = [] { return step(QStringLiteral("tray dispose")); };
  QQuickWindow* window = load(std::move(o));
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  EXPECT_TRUE(steps().contains(QStringLiteral("sync agent start")));
  EXPECT_TRUE(steps().contains(QStringLiteral("tray init")));

  QStringList routes;
  QObject::connect(entry(), &AppEntry::routeRequested, [&](const QString& r) { routes << r; });
  ASSERT_TRUE(RootApplication::payloadOpener());
  RootApplication::payloadOpener()(QStringLiteral("/shared-with-me?tab=with-me"));
  EXPECT_EQ(routes, QStringList{"/shared-with-me?tab=with-me"});

  steps().clear();
  entry()->stopRoot();
  test::drainEvents();
  EXPECT_EQ(steps(), (QStringList{"sync agent stop", "tray dispose"}));
  // Taps after the root is gone are dropped.
  EXPECT_FALSE(RootApplication::payloadOpener());
}

TEST_F(AppStartupTest, TheWindowsNoticeAreaShowsEachNoticeForFourSeconds) {
  QQuickWindow* window = load(overrides());
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  QQuickItem* bar = test::findItem(window->contentItem(), QStringLiteral("noticeBar"));
  ASSERT_TRUE(bar);
  EXPECT_FALSE(bar->isVisible());
  NoticeQueue& notices = entry()->graph().notices();
  notices.showText(QStringLiteral("<b>Report.pdf</b> moved"));
  test::drainEvents();
  EXPECT_TRUE(bar->isVisible());
  QQuickItem* text = test::findItem(bar, QStringLiteral("snackMessage"));
  ASSERT_TRUE(text);
  // Outside text, drawn as it stands.
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("<b>Report.pdf</b> moved"));
  EXPECT_EQ(text->property("textFormat").toInt(), Qt::PlainText);
  timers_->advance(NoticeQueue::kDefaultDurationMs);
  test::drainEvents();
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(AppStartupTest, AResponsiveLayoutFollowsItsOwnWidthNotTheWindows) {
  QQuickWindow* window = load(overrides());
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  QQmlComponent component(&harness_.engine());
  component.setData(R"(
import QtQuick
import Larkspen
Item {
    width: 500; height: 300
    ResponsiveLayout {
        objectName: "pane"
        anchors.fill: parent
        narrow: Component { Item { objectName: "narrowChild" } }
        wide: Component { Item { objectName: "wideChild" } }
    }
})",
                    QUrl(QStringLiteral("qrc:/test/Pane.qml")));
  std::unique_ptr<QQuickItem> pane(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(pane) << component.errorString().toStdString();
  pane->setParentItem(window->contentItem());
  test::drainEvents();
  // A 500-pixel pane of a 1280-pixel window: never the narrow child on this build.
  EXPECT_TRUE(test::findItem(pane.get(), QStringLiteral("wideChild")));
  EXPECT_FALSE(test::findItem(pane.get(), QStringLiteral("narrowChild")));
}

TEST_F(AppStartupTest, ThePickersAreTheNativeDialogs) {
  QQmlComponent component(&harness_.engine());
  component.setData("import Larkspen\nNativePickers {}\n", QUrl(QStringLiteral("qrc:/test/Pickers.qml")));
  std::unique_ptr<QObject> pickers(component.create());
  ASSERT_TRUE(pickers) << component.errorString().toStdString();
  QStringList labels;
  QStringList filters;
  for (QObject* child : pickers->findChildren<QObject*>()) {
    if (child->metaObject()->indexOfProperty("acceptLabel") >= 0) labels << child->property("acceptLabel").toString();
    if (child->metaObject()->indexOfProperty("nameFilters") >= 0)
      filters << child->property("nameFilters").toStringList();
  }
  EXPECT_TRUE(labels.contains(QStringLiteral("Save here"))) << labels.join(", ").toStdString();
  EXPECT_TRUE(filters.contains(QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.heic *.heif)")))
      << filters.join(", ").toStdString();
}

}  // namespace
}  // namespace lk
