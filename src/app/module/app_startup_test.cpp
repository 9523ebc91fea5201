/*
 * Runs the application's start-up over replaced platform steps and checks the root window that
 * results. The fixture builds the replacements, hands the graph to the QML engine, creates Main
 * and then reaches the LarkspenApp singleton for what the graph holds. The replaced steps write
 * their names to one process-wide list, so order is checked by comparing that list, which is
 * emptied before each test. Timers run on a virtual clock shared by the tests, so a notice expires
 * only when a test advances it. Later tests reuse the same fixture for notices, a responsive pane
 * and the file pickers.
 */
#include "module/app_entry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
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

// Declared outside the namespaces so that the name refers to the global function; the suite set-up
// only takes its address.
void qml_register_types_Larkspen();

namespace lk {
namespace {

// A function-local static, handed out by reference: it is built on first use and outlives each
// fixture, so names from one test stay until the next one clears them.
QStringList& steps() {
  static QStringList list;
  return list;
}
// The name is taken by value so that the coroutine frame owns it. QCoro tasks start eagerly, so
// the name is recorded at the call itself and the task is already finished when it is awaited.
QCoro::Task<void> step(QString name) {
  steps() << name;
  co_return;
}
// Records its name before it waits, so a test can see that start-up has reached this step while it
// is still held there. The shared pointer is taken by value and keeps the Pending alive in the
// suspended frame.
QCoro::Task<void> heldStep(std::shared_ptr<Pending<void>> held) {
  steps() << QStringLiteral("push presentation");
  co_await *held;
}
// Answers false, which the first test reads back as initialShakeToReport in the start values.
QCoro::Task<bool> shakeStep() {
  steps() << QStringLiteral("shake");
  co_return false;
}
// The co_return is never reached, but it makes this a coroutine: the exception is then stored in
// the task and rethrown where the task is awaited. Without it the throw would escape from the call
// itself.
QCoro::Task<void> failingSdk() {
  steps() << QStringLiteral("identity sdk");
  throw std::runtime_error("no project options");
  co_return;
}

// The start-up over a graph of fakes, through the real root window.
class AppStartupTest : public ::testing::Test {
protected:
  // Storing the address in a volatile variable keeps the reference from being optimised away, so
  // the linker has to bring in the object that defines the QML registration.
  static void SetUpTestSuite() {
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
  }
  AppStartupTest() { steps().clear(); }
  // The window goes first, while the engine in harness_ still exists, since members are destroyed
  // only after this body. The bug reporter is process-wide and would otherwise stay installed for
  // the next test; its reset is a task, so it is run on the virtual clock. The check covers tests
  // in which the install failed.
  ~AppStartupTest() override {
    window_.reset();
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
  }

  // Builds the common set of replacements; a test changes single seams on the returned value
  // before passing it to load(). The messenger is lent as a plain pointer, so the fixture has to
  // keep it alive as long as the graph may use it.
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
    // This seam returns nothing to await. Its mark, "root", stands for the wiring that follows the
    // awaited steps, and the first test expects it at the very end of the list.
    o.seams.syncBackupSchedule = [] { steps() << QStringLiteral("root"); };
    return o;
  }
  // Loads the root window without showing it: it shows itself at the last step.
  QQuickWindow* load(AppGraph::Overrides o) {
    // The graph is handed over before any QML is created, because the LarkspenApp singleton that
    // QML uses gives access to it.
    AppEntry::provideGraph(harness_.engine(), std::make_unique<AppGraph>(std::move(o)));
    QQmlComponent component(&harness_.engine());
    // The URL serves as the base address and as the name in error messages; no resource has to
    // exist under it.
    component.setData("import Larkspen\nMain {}\n", QUrl(QStringLiteral("qrc:/test/StartupMain.qml")));
    // The cast gives null both when creation fails and when the root object is not a window, so
    // one check below covers both.
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    // A non-fatal failure, because gtest's ASSERT macros cannot be used in a function that returns
    // a value. Callers assert on the returned pointer instead.
    if (!window_) ADD_FAILURE() << component.errorString().toStdString();
    return window_.get();
  }
  // Looks the singleton up by its QML type id in this engine, so the test holds the same object
  // that the QML code uses.
  AppEntry* entry() {
    return harness_.engine().singletonInstance<AppEntry*>(qmlTypeId("Larkspen", 1, 0, "LarkspenApp"));
  }
  // Gives an empty list when no reporter is installed, so an empty result alone does not prove
  // that nothing was logged. The first test therefore checks isInstalled() as well.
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
    // The pointer is allocated and never deleted, so the clock also survives static destruction at
    // exit.
    static auto* timers = new std::shared_ptr<test::VirtualTimerSource>(std::make_shared<test::VirtualTimerSource>());
    return *timers;
  }
  // Declaration order matters from here on: members are destroyed from the last to the first, so
  // the harness with its engine goes before the messenger, the storage and this reference to the
  // clock.
  std::shared_ptr<test::VirtualTimerSource> timers_ = sharedTimers();
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  ChannelMessenger messenger_;
  test::KitHarness harness_;
  std::unique_ptr<QQuickWindow> window_;
};

// Stops start-up at its last awaited step, checks that the window is still hidden, then releases
// it and compares the whole sequence.
TEST_F(AppStartupTest, RunsItsStepsInOrderAndShowsTheWindowLast) {
  // The push presentation, the last awaited step, waits for the test: a start-up whose
  // steps all finish at once may run to its end inside the window's creation.
  AppGraph::Overrides o = overrides();
  const std::shared_ptr<Pending<void>> presented = Pending<void>::create();
  o.seams.setPushPresentation = [presented]() -> QCoro::Task<void> { return heldStep(presented); };
  QQuickWindow* window = load(std::move(o));
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::waitUntil([] { return steps().contains(QStringLiteral("push presentation")); }));
  // One more pass of the event loop, so that a start-up which did not really wait would show its
  // window before the checks below.
  QCoreApplication::processEvents();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(steps().contains(QStringLiteral("root")));
  presented->set();
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  // Comparing the whole list catches a missing, repeated or misplaced step, not only a wrong last
  // one.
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
  // Fatal, because the lines below index into the vector.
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
  // Reporting a local NAS makes the graph replace its HTTP client. The old client is still held in
  // before, so its address cannot be reused and the inequality below really means a new object.
  graph.localNasPort().found(7071, QStringLiteral("nas-local"));
  test::drainEvents();
  EXPECT_NE(graph.dio(), before);
  EXPECT_EQ(kit->activeClient(), graph.dio());
  // Auto-login ran once the identity settled: the substitute has nobody signed in.
  ASSERT_TRUE(
      test::waitUntil([&] { return graph.auth().authController().state().status == AuthStatus::unauthenticated; }));
}

TEST_F(AppStartupTest, AFailingIdentitySdkIsLoggedOnceAndStartUpGoesOn) {
  AppGraph::Overrides o = overrides();
  // Replaces the recorder with one that records its name and then throws; the exception's text
  // reappears at the end of the logged message.
  o.seams.initIdentitySdk = failingSdk;
  QQuickWindow* window = load(std::move(o));
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  const QList<LogEntry> lines = logOf(QStringLiteral("firebase"));
  // Checks that the failure is logged once, and also guards the indexing below.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].level(), QStringLiteral("error"));
  EXPECT_EQ(lines[0].message(), QStringLiteral("Firebase initialization failed: no project options"));
  // The push presentation step is skipped; the ready signal still completes.
  EXPECT_FALSE(steps().contains(QStringLiteral("push presentation")));
  AppGraph& graph = entry()->graph();
  EXPECT_TRUE(graph.firebaseInitSettled()->done());
  // Any settled status will do here. What counts is that authentication does not stay in loading
  // after the SDK has failed.
  ASSERT_TRUE(test::waitUntil([&] { return graph.auth().authController().state().status != AuthStatus::loading; }));
}

TEST_F(AppStartupTest, AStoredDarkModeMakesTheFirstFrameDark) {
  // Put straight into the stored values before the graph starts, so that start-up finds it and the
  // write count checked at the end stays at zero.
  storage_->values().insert(QStringLiteral("theme_mode"), QStringLiteral("dark"));
  QQuickWindow* window = load(overrides());
  ASSERT_TRUE(window);
  QColor shown;
  bool dark = false;
  // What the window holds the moment it appears is what its first frame draws.
  QObject::connect(window, &QWindow::visibleChanged, [&](bool visible) {
    // The signal also comes with false on hiding. Returning first keeps the recorded values and
    // touches none of the captured locals, which are gone once the test body has ended.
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
// Qt takes a plain function pointer as message handler, so the lines go to a static list rather
// than a capture. While it is installed, messages of other types are dropped.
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
  // The result is kept in a variable instead of being asserted at once: a failing ASSERT would
  // return from the test with the recording handler still installed.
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
  // These four seams are set here and not in overrides(), so their names stay out of the exact
  // list that the first test compares.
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

  // Emptied so that the comparison below sees only what stopping the root records.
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
  // Advances by exactly the default duration, so the notice has to be gone at the limit itself,
  // not some time after it.
  timers_->advance(NoticeQueue::kDefaultDurationMs);
  test::drainEvents();
  EXPECT_FALSE(bar->isVisible());
}

// A save that fails again replaces its notice with the same text: the bar must come
// again, or every try after the first looks like silence.
TEST_F(AppStartupTest, TheSameNoticeShownAgainEntersAgainForItsOwnFourSeconds) {
  QQuickWindow* window = load(overrides());
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  QQuickItem* host = test::findItem(window->contentItem(), QStringLiteral("noticeHost"));
  QQuickItem* bar = test::findItem(window->contentItem(), QStringLiteral("noticeBar"));
  ASSERT_TRUE(host && bar);
  NoticeQueue& notices = entry()->graph().notices();
  const QString failed = QStringLiteral("Could not save big-300MB.bin");
  notices.showText(failed);
  test::drainEvents();
  EXPECT_EQ(host->property("entrances").toInt(), 1);
  // Stops one second short of expiry. With the four seconds of the test's name that is 3000 ms, so
  // the bar is still up when the loop replaces its notice.
  timers_->advance(NoticeQueue::kDefaultDurationMs - 1000);
  // Each round replaces the notice and lets another 3000 ms pass. Had the first notice's timer
  // kept running, it would fire in the first round, at 4000 of 6000 ms, and the bar would be gone.
  // The text ends up the same each time, so the entrances counter is what tells a new entry from a
  // bar left standing.
  for (int again = 2; again <= 4; ++again) {
    notices.clearAll();
    notices.showText(failed);
    test::drainEvents();
    EXPECT_EQ(host->property("entrances").toInt(), again);
    timers_->advance(NoticeQueue::kDefaultDurationMs - 1000);
    test::drainEvents();
    EXPECT_TRUE(bar->isVisible()) << "try " << again;
  }
  // The last notice has already had 3000 ms, so these 1000 ms complete its own four seconds.
  timers_->advance(1000);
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
  // This sets only the visual parent. Ownership stays with the unique_ptr, which deletes the pane
  // at the end of the test, before the fixture destroys the window.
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
  // Dialogs are recognised by their properties, not by a C++ class; indexOfProperty gives -1 for a
  // child without the property. The search covers nested children too.
  for (QObject* child : pickers->findChildren<QObject*>()) {
    if (child->metaObject()->indexOfProperty("acceptLabel") >= 0) labels << child->property("acceptLabel").toString();
    if (child->metaObject()->indexOfProperty("nameFilters") >= 0)
      filters << child->property("nameFilters").toStringList();
  }
  EXPECT_TRUE(labels.contains(QStringLiteral("Save here"))) << labels.join(", ").toStdString();
  EXPECT_TRUE(filters.contains(QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.heic *.heif)")))
      << filters.join(", ").toStdString();
}

// The toolkit's file dialog a picker shows (offscreen there are no desktop dialogs).
QFileDialog* shownFileDialog(QFileDialog::FileMode mode) {
  // Visibility is checked because a closed dialog may still be among the top-level widgets, and
  // the mode tells the files picker from the folder picker. The pointer is borrowed; null means
  // that none is open yet, so callers poll.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible() && dialog->fileMode() == mode)
      return dialog;
  return nullptr;
}

// The pickers through LarkspenApp: they open in the home folder (saving: in Downloads
// once there is one), never in the working folder; the files picker takes several
// files at once; "Save here" saves into an empty folder, into the highlighted row
// rather than the folder shown, and refuses a folder it can't write in, saying why.
TEST_F(AppStartupTest, ThePickersStartAtHomeTakeSeveralFilesAndSaveWhereChosen) {
  QTemporaryDir home;
  // Resolves symbolic links in the temporary path, so that it compares equal to the canonical
  // paths the dialogs are asked for below.
  const QString root = QDir(home.path()).canonicalPath();
  const QByteArray oldHome = qgetenv("HOME");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", root.toUtf8());
  // On Linux, Qt looks for the user's folder settings under this variable. Without the change, a
  // setting of the real account could place Downloads outside the temporary home.
  qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/.config")).toUtf8());
  // Runs on every way out, including the early return of a failed ASSERT, so later tests get the
  // real environment back.
  const auto restore = qScopeGuard([&] {
    qputenv("HOME", oldHome);
    // A null array means that the variable was unset, which differs from set but empty, so it is
    // removed rather than written back as empty.
    if (oldConfig.isNull())
      qunsetenv("XDG_CONFIG_HOME");
    else
      qputenv("XDG_CONFIG_HOME", oldConfig);
  });
  ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("docs/empty")));
  for (const char* name : {"a.txt", "b.txt"}) {
    QFile file(root + QStringLiteral("/docs/") + QString::fromLatin1(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  // No root window is loaded here: the pickers need only the graph and a small page of their own.
  AppEntry::provideGraph(harness_.engine(), std::make_unique<AppGraph>(overrides()));
  QQmlComponent component(&harness_.engine());
  component.setData(R"(
import QtQuick
import Larkspen
Item {
    property var answer: "none"
    NativePickers { id: pickers }
    function files() { answer = "none"; pickers.pickFiles(v => answer = v) }
    function folder() { answer = "none"; pickers.pickDirectory(v => answer = v) }
    function choose(path) { answer = "none"; pickers.pending = v => answer = v; pickers.chooseFolder(pickers.folderUrl(path)) }
}
)",
                    QUrl(QStringLiteral("qrc:/test/PickerPage.qml")));
  std::unique_ptr<QObject> page(component.create());
  ASSERT_TRUE(page) << component.errorString().toStdString();
  // The page sets answer to "none" before each request. Null cannot be that mark, because a
  // refused folder answers with null, and that has to end the wait as well.
  const auto answered = [&] { return page->property("answer") != QVariant(QStringLiteral("none")); };
  const auto open = [&](const char* pick, QFileDialog::FileMode mode) {
    QMetaObject::invokeMethod(page.get(), pick);
    // Reports a timeout without stopping, since the lambda has to return a pointer; each caller
    // asserts on it.
    QFileDialog* dialog = nullptr;
    EXPECT_TRUE(test::waitUntil([&] { return (dialog = shownFileDialog(mode)) != nullptr; })) << pick;
    return dialog;
  };
  const auto shownFolder = [](QFileDialog* dialog) { return QDir(dialog->directory()).canonicalPath().toStdString(); };

  QFileDialog* dialog = open("files", QFileDialog::ExistingFiles);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(shownFolder(dialog), root.toStdString());
  // A highlighted row's text stands out from its highlight.
  const auto luminance = [](const QColor& c) {
    // The relative luminance of WCAG: each sRGB channel is made linear, then the three are
    // weighted and summed, giving 0 for black and 1 for white.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double light = luminance(dialog->palette().color(QPalette::HighlightedText));
  const double dark = luminance(dialog->palette().color(QPalette::Highlight));
  // The WCAG contrast ratio, with the lighter colour on top so that either may be the text. White
  // on black gives 1.05 / 0.05 = 21 and equal colours give 1; at least 3 is asked for.
  EXPECT_GE((std::max(light, dark) + 0.05) / (std::min(light, dark) + 0.05), 3.0);
  dialog->setDirectory(root + QStringLiteral("/docs"));
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name);
  // Quoted names separated by a space are how QFileDialog's name line takes several files. They
  // are relative to the folder set just above.
  name->setText(QStringLiteral("\"a.txt\" \"b.txt\""));
  static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides its override
  ASSERT_TRUE(test::waitUntil(answered));
  const QVariantList files = page->property("answer").toList();
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(files[0].toMap().value(QStringLiteral("path")).toString(), root + QStringLiteral("/docs/a.txt"));
  EXPECT_EQ(files[1].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("b.txt"));

  // Saving: from Downloads once there is one; an empty folder takes the save.
  ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("Downloads")));
  dialog = open("folder", QFileDialog::Directory);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(shownFolder(dialog), (root + QStringLiteral("/Downloads")).toStdString());
  dialog->setDirectory(root + QStringLiteral("/docs/empty"));
  QDialogButtonBox* buttons = dialog->findChild<QDialogButtonBox*>();
  ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Open));
  EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("Save here"));
  // With nothing to select in the empty folder, the button must still be enabled, or the folder
  // shown could not be chosen.
  EXPECT_TRUE(buttons->button(QDialogButtonBox::Open)->isEnabled());
  static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides its override
  ASSERT_TRUE(test::waitUntil(answered));
  EXPECT_EQ(page->property("answer").toString(), root + QStringLiteral("/docs/empty"));

  // The highlighted row, not the folder shown.
  dialog = open("folder", QFileDialog::Directory);
  ASSERT_TRUE(dialog);
  dialog->setDirectory(root + QStringLiteral("/docs"));
  // The dialog shows docs while the row "empty" is highlighted, so the two possible answers differ
  // and the check below can tell them apart.
  dialog->selectFile(QStringLiteral("empty"));
  static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides its override
  ASSERT_TRUE(test::waitUntil(answered));
  EXPECT_EQ(page->property("answer").toString(), root + QStringLiteral("/docs/empty"));

  // Not a folder it may write in: no folder, and the reason.
  QMetaObject::invokeMethod(page.get(), "choose", Q_ARG(QVariant, root + QStringLiteral("/docs/a.txt")));
  ASSERT_TRUE(test::waitUntil(answered));
  // The path given was a plain file. The callback still runs, with null instead of a path, and the
  // notice names only the last part of the path.
  EXPECT_TRUE(page->property("answer").isNull());
  EXPECT_EQ(entry()->notices()->message(),
            QStringLiteral("Can't save in \"a.txt\": you don't have permission to write there"));
}

}  // namespace
}  // namespace lk
