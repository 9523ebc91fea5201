/*
 * Shows a tray icon whose menu opens the window, syncs, pauses or resumes all pairs, and quits.
 * init() runs show(), which either puts up the icon and starts a periodic refresh or, when the
 * desktop has no tray, waits and tries again. Both phases use the same timer_, so waiting has to
 * end before refreshing starts. Coroutines can outlive the icon, so they test live() again after
 * an await before touching the menu or icon. Failures are logged and the application goes on
 * without the tray, except for those rethrowIfProgrammingError passes on.
 */
#include "core/tray/app_tray.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QWindow>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/bugreport/programming_error.h"
#include "core/tray/tray_presence.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("tray");
}  // namespace

AppTray::AppTray(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)), timer_(*deps_.timers) {}

AppTray::~AppTray() {
  stopWaiting();
  timer_.stop();
  // The icon does not own its context menu, so it is removed here while the menu still exists.
  icon_.reset();
}

void AppTray::print(const QString& line) const {
  if (deps_.log)
    deps_.log(line);
  else
    qDebug().noquote() << line;
}

QCoro::Task<void> AppTray::init() {
  // Makes repeated calls harmless while an icon is up or a tray is being awaited.
  if (active_ || icon_ || waiting_) co_return;
  co_await scope_(show(true));
}

QCoro::Task<void> AppTray::show(bool first) {
  std::exception_ptr failure;
  bool noTray = false;
  try {
    // The icon is a Widgets object: without a QApplication there is none.
    if (!deps_.trayAvailable && !qobject_cast<QApplication*>(QCoreApplication::instance()))
      throw std::runtime_error("the application has no QApplication");
    // Recorded before the throw so that the failure path can tell a missing tray, which may appear
    // later, from errors that waiting would not cure.
    noTray = !(deps_.trayAvailable ? deps_.trayAvailable() : systemTrayAvailable());
    if (noTray) throw std::runtime_error("no system tray is available on this desktop");
    const QIcon image(deps_.iconPath);
    if (image.isNull()) throw std::runtime_error("the application icon could not be read");
    buildMenu();
    icon_ = std::make_unique<QSystemTrayIcon>(image);
    icon_->setContextMenu(menu_.get());
    connect(icon_.get(), &QSystemTrayIcon::activated, this, &AppTray::onActivated);
    icon_->show();
    // Set last, so a failure in an earlier step never leaves the tray marked active.
    active_ = true;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = std::current_exception();
  }
  if (failure) {
    // Drops a half-made icon. The menu is kept, and buildMenu() reuses it on the next attempt.
    icon_.reset();
    active_ = false;
    // Retries that still find no tray stay silent; otherwise every tick would log the same line.
    if (first || !noTray)
      print(QStringLiteral("AppTray: init failed, continuing without a tray icon: ") + failureMessage(failure));
    if (noTray)
      waitForTray();
    else
      stopWaiting();
    co_return;
  }
  // Has to come before startPeriodic below: it stops the shared timer and would otherwise cancel
  // the refresh.
  stopWaiting();
  // Fills the menu and tooltip at once instead of after the first interval.
  co_await scope_(refresh());
  if (!live()) co_return;  // disposed meanwhile
  timer_.startPeriodic(kRefreshMs, [this] { scope_.start(refresh()); });
}

void AppTray::waitForTray() {
  if (waiting_) return;
  waiting_ = true;
  // An XEmbed tray says nothing when it starts: look again at every refresh tick.
  timer_.startPeriodic(kRefreshMs, [this] { tryAgain(); });
  // An injected availability check replaces the desktop's own, so only the timer triggers retries
  // then.
  if (deps_.trayAvailable) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  const QString watcher = QString::fromLatin1(kStatusNotifierWatcher);
  busWatch_ = std::make_unique<QDBusServiceWatcher>(watcher, bus, QDBusServiceWatcher::WatchForRegistration);
  connect(busWatch_.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] { tryAgain(); });
  // A watcher may come up before its host registers.
  bus.connect(watcher, QString::fromLatin1(kStatusNotifierWatcherPath), watcher,
              QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(trayHostRegistered()));
}

void AppTray::stopWaiting() {
  // The timer also drives the refresh, so it must be left alone when nothing is waiting.
  if (!waiting_) return;
  waiting_ = false;
  timer_.stop();
  if (busWatch_) {
    const QString watcher = QString::fromLatin1(kStatusNotifierWatcher);
    QDBusConnection::sessionBus().disconnect(watcher, QString::fromLatin1(kStatusNotifierWatcherPath), watcher,
                                             QStringLiteral("StatusNotifierHostRegistered"), this,
                                             SLOT(trayHostRegistered()));
    busWatch_.reset();
  }
}

void AppTray::tryAgain() {
  // Timer and bus signals can both lead here; one that arrives after the icon is up does nothing.
  if (waiting_ && !active_) scope_.start(show(false));
}

void AppTray::trayHostRegistered() { tryAgain(); }

// Runs once. The sync and pause entries start disabled and are enabled by updateMenu() when a
// refresh finds pairs.
void AppTray::buildMenu() {
  if (menu_) return;
  menu_ = std::make_unique<QMenu>();
  QAction* open = menu_->addAction(QStringLiteral("Open Larkspen"));
  open->setObjectName(QStringLiteral("open"));
  connect(open, &QAction::triggered, this, [this] { scope_.start(openWindow()); });
  menu_->addSeparator();
  syncNowAction_ = menu_->addAction(QStringLiteral("Sync Now"));
  syncNowAction_->setObjectName(QStringLiteral("sync_now"));
  syncNowAction_->setEnabled(false);
  connect(syncNowAction_, &QAction::triggered, this, [this] { scope_.start(syncNow()); });
  pauseResumeAction_ = menu_->addAction(QStringLiteral("Pause All"));
  pauseResumeAction_->setObjectName(QStringLiteral("pause_resume_all"));
  pauseResumeAction_->setEnabled(false);
  connect(pauseResumeAction_, &QAction::triggered, this, [this] { scope_.start(pauseOrResumeAll()); });
  menu_->addSeparator();
  QAction* quitAction = menu_->addAction(QStringLiteral("Quit"));
  quitAction->setObjectName(QStringLiteral("quit"));
  connect(quitAction, &QAction::triggered, this, &AppTray::quit);
}

// One paused pair is enough to switch the entry: with three pairs and one paused it reads "Resume
// All", and a click resumes all three. With no pairs it reads "Pause All" and is disabled.
void AppTray::updateMenu(const QList<SyncPair>& pairs) {
  const bool any = !pairs.isEmpty();
  resumeAll_ =
      std::any_of(pairs.begin(), pairs.end(), [](const SyncPair& p) { return p.state == SyncPairState::paused; });
  pairIds_.clear();
  for (const SyncPair& pair : pairs) pairIds_.append(pair.id);
  syncNowAction_->setEnabled(any);
  pauseResumeAction_->setText(resumeAll_ ? QStringLiteral("Resume All") : QStringLiteral("Pause All"));
  pauseResumeAction_->setEnabled(any);
}

QCoro::Task<void> AppTray::refresh() {
  if (!live()) co_return;
  std::exception_ptr failure;
  QList<SyncPair> pairs;
  try {
    SyncPairStore* store = deps_.store ? deps_.store() : nullptr;
    if (!store) throw std::runtime_error("no sync pair store");
    QList<SyncPair> read = co_await scope_(store->pairs());
    pairs = std::move(read);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = std::current_exception();
  }
  // The tray may have been disposed while the pairs were being read.
  if (!live()) co_return;
  if (failure) {
    print(QStringLiteral("AppTray: refresh failed: ") + failureMessage(failure));
    // A failed read keeps the previous menu and tooltip; the next tick tries again.
    co_return;
  }
  updateMenu(pairs);
  icon_->setToolTip(trayTooltipFor(pairs));
}

QCoro::Task<void> AppTray::dispose() {
  // Comes before the active_ test because active_ is still false while waiting for a tray.
  stopWaiting();
  if (!active_) co_return;
  // Cleared before the icon goes.
  active_ = false;
  timer_.stop();
  if (icon_) {
    disconnect(icon_.get(), nullptr, this, nullptr);
    icon_->hide();
    icon_.reset();
  }
  co_return;
}

void AppTray::onActivated(QSystemTrayIcon::ActivationReason reason) {
  // A StatusNotifier host reports clicks (Trigger), not presses.
  if (reason == QSystemTrayIcon::Trigger) scope_.start(openWindow());
}

QCoro::Task<void> AppTray::openWindow() {
  QWindow* window = deps_.window ? deps_.window() : nullptr;
  if (!window) co_return;
  // show() leaves a minimised window minimised: restore it, keeping maximised.
  const Qt::WindowStates states = window->windowStates();
  window->show();
  // Clears only the minimised flag, so a window that was minimised and maximised comes back
  // maximised.
  if (states.testFlag(Qt::WindowMinimized)) window->setWindowStates(states & ~Qt::WindowMinimized);
  window->raise();
  window->requestActivate();
  // A window still being restored may not take the focus yet: ask again once it is.
  if (states.testFlag(Qt::WindowMinimized))
    connect(
        window, &QWindow::windowStateChanged, this,
        [window](Qt::WindowState state) {
          // The connection is single-shot: it is used up by the first state change, whatever that
          // is.
          if (state != Qt::WindowMinimized) window->requestActivate();
        },
        Qt::SingleShotConnection);
  co_return;
}

QCoro::Task<void> AppTray::syncNow() {
  SyncAgent* agent = deps_.agent ? deps_.agent() : nullptr;
  if (!agent || !live()) co_return;
  try {
    co_await scope_(agent->syncNow(std::nullopt));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    print(QStringLiteral("AppTray: sync failed: ") + failureMessage(std::current_exception()));
  }
  if (!live()) co_return;
  // Also reached after a failed sync, so the menu shows the pairs' present state.
  co_await scope_(refresh());
}

QCoro::Task<void> AppTray::pauseOrResumeAll() {
  SyncAgent* agent = deps_.agent ? deps_.agent() : nullptr;
  if (!agent || !live()) co_return;
  // Copied so that one click applies the same action to each pair.
  const bool resume = resumeAll_;
  // Tasks start when made: every pair at once, then one refresh after all.
  std::vector<QCoro::Task<void>> runs;
  for (const QString& id : pairIds_) runs.push_back(resume ? agent->resume(id) : agent->pause(id));
  for (QCoro::Task<void>& run : runs) {
    try {
      // Each task is awaited in its own try block, so one failing pair is logged and the others
      // are still awaited.
      co_await scope_(std::move(run));
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
      print(QStringLiteral("AppTray: pause or resume failed: ") + failureMessage(std::current_exception()));
    }
    if (!live()) co_return;
  }
  co_await scope_(refresh());
}

void AppTray::quit() {
  // Closing the last window ends the process (quitOnLastWindowClosed).
  if (QWindow* window = deps_.window ? deps_.window() : nullptr) window->close();
}

}  // namespace lk
