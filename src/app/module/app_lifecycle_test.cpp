// The lifecycle on a real X display (Xvfb's xcb platform): Qt reports focus changes as
// Inactive and never Hidden there, so pause and resume follow the windows.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "module/app_entry.h"
#include "module/app_lifecycle.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

// Declared by hand so that SetUp can take its address, which ties the statically linked QML module
// into the test program.
void qml_register_types_Larkspen();

namespace lk {
namespace {

// One list for the whole program, made at first use. It outlives a single test, so SetUp has to
// empty it.
QStringList& hooks() {
  static QStringList list;
  return list;
}
// A QCoro task starts running when it is called, so the name is noted at the moment of the call
// and the list shows the order of the calls.
QCoro::Task<void> hook(QString name) {
  hooks() << name;
  co_return;
}

class LifecycleTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip here also skips the test body, but TearDown still runs, so it has to cope with a null
    // window and a process that never started.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display (Xvfb)";
    // The volatile variable keeps the compiler from dropping the otherwise unused reference to the
    // registration function.
    volatile auto registration = &qml_register_types_Larkspen;
    Q_UNUSED(registration);
    hooks().clear();
    AppGraph::Overrides o;
    o.timers = timers_;
    o.messenger = &messenger_;
    o.secureStorage = std::make_shared<MemorySecureStorage>();
    o.paths = std::make_shared<FixedAppPaths>(dir_.path());
    // The seams stand in for the real jobs and only note their names: six for a resume, and the
    // last one for a pause.
    o.seams.resumeConnection = [] { return hook(QStringLiteral("connection")); };
    o.seams.refreshAccountCard = [] { return hook(QStringLiteral("account card")); };
    o.seams.ensureMounted = [] { return hook(QStringLiteral("mount")); };
    o.seams.syncOfflineEdits = [] { return hook(QStringLiteral("offline edits")); };
    o.seams.drainMandates = [] { return hook(QStringLiteral("mandates")); };
    o.seams.backupOnResume = [] { return hook(QStringLiteral("backup")); };
    o.seams.suspendP2pSessions = [] { return hook(QStringLiteral("pause")); };
    // The graph goes to the engine before Main is created, so the window's code finds this graph
    // with its recording seams.
    AppEntry::provideGraph(harness_.engine(), std::make_unique<AppGraph>(std::move(o)));
    QQmlComponent component(&harness_.engine());
    component.setData("import Larkspen\nMain {}\n", QUrl(QStringLiteral("qrc:/test/LifecycleMain.qml")));
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window_) << component.errorString().toStdString();
    // AppLifecycle ignores everything until it has seen a shown window, so a window hidden too
    // early would cause no pause.
    ASSERT_TRUE(test::waitUntil([&] { return window_->isExposed(); }, 10000));
    window_->requestActivate();
    test::waitUntil([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 10000);
    test::drainEvents();
  }
  void TearDown() override {
    if (other_.state() != QProcess::NotRunning) {
      other_.kill();
      other_.waitForFinished(2000);
    }
    // The window goes while the engine that made it still exists. The bug report is global state
    // and is reset after that, on the virtual timers, so the next test starts without it.
    window_.reset();
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
  }
  // Counts exact matches of the message. With no bug report installed the result is 0, so an
  // expected crumb fails the test instead of crashing it.
  int crumbs(const char* name) {
    int n = 0;
    if (!LarkspenBugReport::isInstalled()) return 0;
    for (const Breadcrumb& c : LarkspenBugReport::breadcrumbTrail()->snapshot())
      if (c.message() == QLatin1String(name)) ++n;
    return n;
  }
  // Hides or shows, then lets the display answer.
  void settle() {
    test::drainEvents();
    // The condition is never true, so this waits out the whole timeout and gives a late or
    // repeated hook time to show up.
    test::waitUntil([] { return false; }, 300);
  }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  // Members are destroyed in reverse order, so the engine in harness_ goes before messenger_, to
  // which the graph was given a bare pointer.
  test::KitHarness harness_;
  std::unique_ptr<QQuickWindow> window_;
  QProcess other_;
};

// The names are those noted by the seams in SetUp, in the order in which a resume has to start the
// jobs.
const QStringList kResumeJobs = {"connection", "account card", "mount", "offline edits", "mandates", "backup"};

// Hiding the only window queues one evaluation, which finds nothing shown and emits paused;
// showing it again leads to resumed the same way.
TEST_F(LifecycleTest, HidingPausesOnceAndShowingResumesWithTheSixJobsInOrder) {
  // The start is no resume.
  EXPECT_TRUE(hooks().isEmpty());
  window_->hide();
  ASSERT_TRUE(test::waitUntil([&] { return hooks() == QStringList{"pause"}; }));
  // A second pause would arrive during this wait and make the list two entries long.
  settle();
  EXPECT_EQ(hooks(), QStringList{"pause"});
  EXPECT_EQ(crumbs("paused"), 1);

  // Without this the earlier pause would stay at the front and the comparison with the six jobs
  // would fail.
  hooks().clear();
  window_->show();
  ASSERT_TRUE(test::waitUntil([&] { return hooks().size() == kResumeJobs.size(); }));
  EXPECT_EQ(hooks(), kResumeJobs);
  // Exactly one also proves that the start left no resumed crumb, since the trail is not cleared
  // in between.
  EXPECT_EQ(crumbs("resumed"), 1);
}

// A focus change brings no show, hide or window state event, so AppLifecycle has nothing to
// evaluate. The other program's window takes the focus and gives it back, and no hook may run
// either way.
TEST_F(LifecycleTest, FocusingAnotherProgramsWindowIsNeitherPauseNorResume) {
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xdotool.isEmpty()) GTEST_SKIP() << "needs xdotool (scripts/install-deps)";
  // Records that the focus really left: without a seen Inactive state, the empty hook list at the
  // end would prove nothing.
  QList<Qt::ApplicationState> states;
  // The guard ends the connection with this scope: closing the window in TearDown changes the state again.
  QObject guard;
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &guard,
                   [&](Qt::ApplicationState s) { states << s; });
  QTemporaryDir files;
  other_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/lk-drag-source"));
  other_.setArguments({QStringLiteral("900"), QStringLiteral("0"), files.filePath(QStringLiteral("a.txt"))});
  other_.start();
  // The line can come in pieces.
  QByteArray out;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        out += other_.readAllStandardOutput();
        return out.contains("ready");
      },
      10000));
  // Give the other program's window the focus.
  QProcess tool;
  // The search passes the window it finds on to windowfocus in the same command; the sync options
  // make the tool wait for the window to exist and then for the focus to arrive.
  tool.start(xdotool, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--classname"),
                       QStringLiteral("lk-drag-source"), QStringLiteral("windowfocus"), QStringLiteral("--sync")});
  ASSERT_TRUE(test::waitUntil([&] { return tool.state() == QProcess::NotRunning; }, 10000));
  // On a loaded machine the focus change can reach this process well after the tool ends.
  EXPECT_TRUE(test::waitUntil([&] { return states.contains(Qt::ApplicationInactive); }, 10000))
      << "the focus never left the window";
  settle();
  // Back to this window. The server ignores Qt's own request here: its time stamp is
  // older than the tool's focus change.
  QProcess back;
  // This window's id is known, so no search is needed.
  back.start(xdotool, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window_->winId())});
  ASSERT_TRUE(test::waitUntil([&] { return back.state() == QProcess::NotRunning; }, 10000));
  EXPECT_TRUE(test::waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 10000))
      << "the focus never came back";
  settle();
  // Covers both directions at once: losing the focus ran no pause, and getting it back ran none of
  // the six resume jobs.
  EXPECT_TRUE(hooks().isEmpty()) << hooks().join(", ").toStdString();
}

}  // namespace
}  // namespace lk
