/*
 * Tests the tray inside one process, with a fake store, a fake agent and a clock that moves only
 * when told to. The fixture hands these to the tray through its callbacks, so a test changes the
 * fixture's fields and then refreshes, triggers a menu action or advances the clock. Work started
 * by a click or a timer is a coroutine, so the tests drain the event loop before they look. The
 * outcome is read from the icon, the menu, the count of store reads, the recorded agent calls and
 * the logged lines.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QWindow>

#include <stdexcept>

#include "core/tray/app_tray.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

class FakePairStore final : public SyncPairStore {
public:
  QCoro::Task<QList<SyncPair>> pairs() override {
    // Counted before the throw, so a failed read shows in the count too. The exception is kept in
    // the task and reaches the caller at its co_await.
    ++reads;
    if (fail) throw std::runtime_error("the pair store is locked");
    const QList<SyncPair> copy = list;
    co_return copy;
  }
  QList<SyncPair> list;
  bool fail = false;
  int reads = 0;
};

class FakeAgent final : public SyncAgent {
public:
  QCoro::Task<void> syncNow(std::optional<QString> pairId) override {
    // Each call is recorded as text in the order made: no id gives "sync:all", an id "a" would
    // give "sync:a".
    calls.append(QStringLiteral("sync:") + pairId.value_or(QStringLiteral("all")));
    co_return;
  }
  QCoro::Task<void> pause(QString pairId) override {
    calls.append(QStringLiteral("pause:") + pairId);
    co_return;
  }
  QCoro::Task<void> resume(QString pairId) override {
    calls.append(QStringLiteral("resume:") + pairId);
    co_return;
  }
  QStringList calls;
};

SyncPair pair(const char* id, SyncPairState state, bool terminal = false) {
  return {.id = QString::fromLatin1(id), .state = state, .terminal = terminal};
}

class AppTrayTest : public ::testing::Test {
protected:
  AppTrayTest() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    iconPath_ = dir_.filePath(QStringLiteral("icon.png"));
    image.save(iconPath_);
  }
  ~AppTrayTest() override {
    // The tray goes first, while the store, agent and window its callbacks reach through this
    // still exist; draining then lets events still queued run out before the other members go.
    tray_.reset();
    test::drainEvents();
  }
  // The callbacks capture this and read the fields when called, so changing available_ or store_
  // later changes what the same tray sees. A second call builds the new tray before the old one is
  // destroyed.
  AppTray& make(bool available = true) {
    available_ = available;
    tray_ = std::make_unique<AppTray>(AppTray::Deps{
        .timers = &timers_,
        .store = [this] { return &store_; },
        .agent = [this] { return &agent_; },
        .window = [this] { return &window_; },
        .trayAvailable = [this] { return available_; },
        .iconPath = iconPath_,
        .log = [this](const QString& line) { lines_.append(line); },
    });
    return *tray_;
  }
  void init() { test::runTaskVirtual(tray_->init(), timers_); }
  // Finds the action by its object name, not its label, since the label of "pause_resume_all"
  // changes. A name that is not there gives null.
  QAction* action(const char* key) const { return tray_->menu()->findChild<QAction*>(QString::fromLatin1(key)); }
  // The menu as one line: labels in order, "|" for a separator, "(off)" when disabled.
  QString layout() const {
    QStringList parts;
    for (QAction* each : tray_->menu()->actions())
      parts.append(each->isSeparator() ? QStringLiteral("|") : each->text() + (each->isEnabled() ? "" : "(off)"));
    return parts.join(QLatin1Char(' '));
  }

  QTemporaryDir dir_;
  QString iconPath_;
  test::VirtualTimerSource timers_;
  FakePairStore store_;
  FakeAgent agent_;
  QWindow window_;
  QStringList lines_;
  bool available_ = true;
  std::unique_ptr<AppTray> tray_;
};

TEST(WorstPairState, SeverityTerminalAndTies) {
  using S = SyncPairState;
  EXPECT_EQ(worstPairState({}), S::idle);
  // The worse state comes second here, so an answer taken from the first pair would fail.
  EXPECT_EQ(worstPairState({pair("a", S::paused), pair("b", S::syncing)}), S::syncing);
  // The terminal flag alone turns an idle pair into an error.
  EXPECT_EQ(worstPairState({pair("a", S::idle, true)}), S::error);
  EXPECT_EQ(worstPairState({pair("a", S::conflict), pair("b", S::error)}), S::error);
  EXPECT_EQ(worstPairState({pair("a", S::conflict), pair("b", S::syncing), pair("c", S::conflict)}), S::conflict);
}

// The tooltip and the menu for each set of pairs.
TEST_F(AppTrayTest, TheTooltipAndMenuFollowThePairs) {
  using S = SyncPairState;
  struct Case {
    const char* name;
    QList<SyncPair> pairs;
    const char* tooltip;
    const char* menu;
  };
  // The cases run in turn on one tray, so each must also undo what the one before it left: the
  // first disables two entries and the second has to enable them again.
  const Case cases[] = {
      {"none", {}, "no folders paired", "Open Larkspen | Sync Now(off) Pause All(off) | Quit"},
      {"paused and syncing",
       {pair("a", S::paused), pair("b", S::syncing)},
       "syncing",
       "Open Larkspen | Sync Now Resume All | Quit"},
      {"terminal idle", {pair("a", S::idle, true)}, "error", "Open Larkspen | Sync Now Pause All | Quit"},
      {"conflict beside error",
       {pair("a", S::conflict), pair("b", S::error)},
       "error",
       "Open Larkspen | Sync Now Pause All | Quit"},
      {"a tie of conflicts",
       {pair("a", S::conflict), pair("b", S::conflict)},
       "conflicts to resolve",
       "Open Larkspen | Sync Now Pause All | Quit"},
      {"idle", {pair("a", S::idle)}, "up to date", "Open Larkspen | Sync Now Pause All | Quit"},
      {"paused", {pair("a", S::paused)}, "paused", "Open Larkspen | Sync Now Resume All | Quit"},
  };
  make();
  init();
  ASSERT_TRUE(tray_->active());
  QMenu* menu = tray_->menu();
  for (const Case& c : cases) {
    store_.list = c.pairs;
    // The menu and the tooltip change only on a refresh; setting the list alone does nothing.
    test::runTaskVirtual(tray_->refresh(), timers_);
    EXPECT_EQ(tray_->icon()->toolTip(), QStringLiteral("Larkspen Sync \u2014 ") + QString::fromUtf8(c.tooltip))
        << c.name;
    EXPECT_EQ(layout(), QString::fromLatin1(c.menu)) << c.name;
    EXPECT_EQ(tray_->menu(), menu) << "one menu, updated in place";
    EXPECT_EQ(tray_->icon()->contextMenu(), menu);
  }
}

// "Resume All" resumes every pair (the paused and the others), then refreshes once;
// "Pause All" pauses every pair; "Sync Now" syncs all, then refreshes.
TEST_F(AppTrayTest, TheActionsRunForEveryPairThenRefreshOnce) {
  make();
  store_.list = {pair("a", SyncPairState::paused), pair("b", SyncPairState::idle)};
  init();
  // init has read the store already, so the count is compared with its value just before the
  // click.
  int reads = store_.reads;
  // trigger() only starts the coroutine; draining the loop lets it reach its refresh.
  action("pause_resume_all")->trigger();
  test::drainEvents();
  EXPECT_EQ(agent_.calls, (QStringList{"resume:a", "resume:b"}));
  EXPECT_EQ(store_.reads, reads + 1);

  store_.list = {pair("a", SyncPairState::idle), pair("b", SyncPairState::syncing)};
  // The choice between pausing and resuming dates from the last refresh. Without this one the
  // click would still resume, although no pair is paused any more.
  test::runTaskVirtual(tray_->refresh(), timers_);
  agent_.calls.clear();
  reads = store_.reads;
  action("pause_resume_all")->trigger();
  test::drainEvents();
  EXPECT_EQ(agent_.calls, (QStringList{"pause:a", "pause:b"}));
  EXPECT_EQ(store_.reads, reads + 1);

  agent_.calls.clear();
  reads = store_.reads;
  action("sync_now")->trigger();
  test::drainEvents();
  EXPECT_EQ(agent_.calls, QStringList{"sync:all"});
  EXPECT_EQ(store_.reads, reads + 1);
}

// Every 15 s one refresh; a failing store prints the line and keeps menu and tooltip.
TEST_F(AppTrayTest, RefreshesEvery15SecondsAndAFailureKeepsTheMenu) {
  make();
  store_.list = {pair("a", SyncPairState::paused)};
  init();
  // The one read is the first refresh, made as the icon goes up.
  EXPECT_EQ(store_.reads, 1);
  EXPECT_TRUE(tray_->refreshTimerRunning());
  // 14999 ms is one short of the period and must not refresh; the further 1 ms makes 15000 and
  // must.
  timers_.advance(14999);
  test::drainEvents();
  EXPECT_EQ(store_.reads, 1);
  timers_.advance(1);
  test::drainEvents();
  EXPECT_EQ(store_.reads, 2);

  store_.fail = true;
  // The list is emptied as well. If the tray took it in spite of the failure, the tooltip would
  // read "no folders paired" and the action "Pause All", so the old texts below show that nothing
  // was replaced.
  store_.list = {};
  timers_.advance(AppTray::kRefreshMs);
  test::drainEvents();
  EXPECT_EQ(store_.reads, 3);
  EXPECT_EQ(lines_, QStringList{"AppTray: refresh failed: the pair store is locked"});
  EXPECT_EQ(tray_->icon()->toolTip(), QStringLiteral("Larkspen Sync \u2014 paused"));
  EXPECT_EQ(action("pause_resume_all")->text(), QStringLiteral("Resume All"));

  test::runTaskVirtual(tray_->dispose(), timers_);
  EXPECT_FALSE(tray_->active());
  EXPECT_EQ(tray_->icon(), nullptr);
  // No timer may be left pending, or it would fire for an icon that is gone.
  EXPECT_EQ(timers_.pendingCount(), 0);
}

// No tray yet: one line, no icon, and a look every 15 s until a tray is there, which
// then gets the icon, the menu and the refresh; nothing more is logged.
TEST_F(AppTrayTest, WithoutATrayInitSaysSoOnceAndTheIconComesWithALateTray) {
  make(false);
  init();
  EXPECT_FALSE(tray_->active());
  EXPECT_TRUE(tray_->waitingForTray());
  EXPECT_EQ(tray_->icon(), nullptr);
  // Without a tray the pairs are not read at all.
  EXPECT_EQ(store_.reads, 0);
  const QStringList once{
      "AppTray: init failed, continuing without a tray icon: "
      "no system tray is available on this desktop"};
  EXPECT_EQ(lines_, once);

  // available_ is still false, so this attempt fails like the first, but adds no line.
  timers_.advance(AppTray::kRefreshMs);
  test::drainEvents();
  EXPECT_FALSE(tray_->active());
  EXPECT_EQ(lines_, once);

  available_ = true;
  // Set before the clock moves, because the attempt that finds the tray also makes the first
  // refresh; the single read below comes from it.
  store_.list = {pair("a", SyncPairState::syncing)};
  timers_.advance(AppTray::kRefreshMs);
  test::drainEvents();
  EXPECT_TRUE(tray_->active());
  EXPECT_FALSE(tray_->waitingForTray());
  ASSERT_NE(tray_->icon(), nullptr);
  EXPECT_EQ(tray_->icon()->toolTip(), QStringLiteral("Larkspen Sync \u2014 syncing"));
  EXPECT_EQ(store_.reads, 1);
  EXPECT_EQ(lines_, once);
  // From now on the timer refreshes.
  timers_.advance(AppTray::kRefreshMs);
  test::drainEvents();
  EXPECT_EQ(store_.reads, 2);

  // Disposed while waiting: nothing is left running.
  make(false);
  // available_ is false again, so init leaves only the wait for a tray, and dispose has to end
  // that too.
  init();
  EXPECT_TRUE(tray_->waitingForTray());
  test::runTaskVirtual(tray_->dispose(), timers_);
  EXPECT_FALSE(tray_->waitingForTray());
  EXPECT_EQ(timers_.pendingCount(), 0);
}

// The offscreen platform has no tray either (Qt's own answer).
TEST_F(AppTrayTest, TheOffscreenPlatformHasNoTray) {
  // trayAvailable is left out, so the question goes to Qt; the test needs the offscreen platform
  // to get its answer.
  tray_ = std::make_unique<AppTray>(AppTray::Deps{.timers = &timers_,
                                                  .store = [this] { return &store_; },
                                                  .iconPath = iconPath_,
                                                  .log = [this](const QString& line) { lines_.append(line); }});
  init();
  EXPECT_FALSE(tray_->active());
  ASSERT_EQ(lines_.size(), 1);
  // Only the start is compared; the reason after the colon is left open.
  EXPECT_TRUE(lines_[0].startsWith(QStringLiteral("AppTray: init failed, continuing without a tray icon: ")));
}

// A click opens the window: a minimised one is restored (keeping maximised).
TEST_F(AppTrayTest, AClickRestoresAMinimisedWindow) {
  make();
  init();
  window_.resize(300, 200);
  // Both flags are set, so restoring must clear the minimised one alone; a plain showNormal()
  // would lose the maximised state.
  window_.setWindowStates(Qt::WindowMaximized | Qt::WindowMinimized);
  // The signal is emitted by hand, in place of a click on a real tray.
  emit tray_->icon()->activated(QSystemTrayIcon::Trigger);
  test::drainEvents();
  EXPECT_FALSE(window_.windowStates().testFlag(Qt::WindowMinimized));
  EXPECT_TRUE(window_.windowStates().testFlag(Qt::WindowMaximized));
  EXPECT_TRUE(window_.isVisible());

  // Quit works by closing the window, so here the hidden window is the whole visible effect.
  action("quit")->trigger();
  EXPECT_FALSE(window_.isVisible());
}

}  // namespace
}  // namespace lk
