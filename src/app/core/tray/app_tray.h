#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/tray/sync_pairs.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

class QAction;
class QDBusServiceWatcher;
class QMenu;
class QWindow;

namespace lk {

// The tray icon (Qt's QSystemTrayIcon: a StatusNotifierItem when a host is
// registered with org.kde.StatusNotifierWatcher, else an XEmbed icon): the tooltip
// sums up the sync pairs, the menu opens the window, syncs, pauses or resumes every
// pair and quits. Without a tray (stock GNOME, the offscreen platform) init says so
// once and the application goes on without an icon; the tray keeps looking for one
// every 15 s and whenever a StatusNotifierWatcher (or its host) appears on the session
// bus, and puts the icon up once there is one.
class AppTray : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kRefreshMs = 15000;

  struct Deps {
    TimerSource* timers = nullptr;
    std::function<SyncPairStore*()> store;  // none or null: refresh fails
    std::function<SyncAgent*()> agent;      // none or null: the actions do nothing
    std::function<QWindow*()> window;       // the main window
    // Whether the desktop has a tray; none: systemTrayAvailable (and the session bus
    // is watched for a StatusNotifierWatcher).
    std::function<bool()> trayAvailable;
    QString iconPath = QStringLiteral(":/larkspen/brand/icon.png");
    // The debug lines; none: qDebug.
    std::function<void(const QString&)> log;
  };

  explicit AppTray(Deps deps, QObject* parent = nullptr);
  ~AppTray() override;

  // Sets up the icon, the menu, the tooltip and the 15 s refresh; never fails.
  QCoro::Task<void> init();
  // Rebuilds the menu and the tooltip from the pairs (only while active); a failure
  // keeps both.
  QCoro::Task<void> refresh();
  // Removes the icon (only while active).
  QCoro::Task<void> dispose();

  bool active() const { return active_; }
  // Waiting for a tray that was not there at init.
  bool waitingForTray() const { return waiting_; }
  // The icon and its one menu (none before init and after dispose), for tests.
  QSystemTrayIcon* icon() const { return icon_.get(); }
  QMenu* menu() const { return menu_.get(); }
  bool refreshTimerRunning() const { return timer_.isActive(); }

  // The menu's actions (what a click runs), for tests and the menu.
  QCoro::Task<void> openWindow();
  QCoro::Task<void> syncNow();
  QCoro::Task<void> pauseOrResumeAll();
  void quit();

private:
  // Puts the icon up, then the first refresh and the periodic one; without a tray yet,
  // waits for one. Only the first attempt's failure is logged.
  QCoro::Task<void> show(bool first);
  void waitForTray();
  void stopWaiting();
  void tryAgain();
  Q_SLOT void trayHostRegistered();
  void buildMenu();
  void updateMenu(const QList<SyncPair>& pairs);
  void onActivated(QSystemTrayIcon::ActivationReason reason);
  void print(const QString& line) const;
  bool live() const { return active_ && icon_ != nullptr; }

  Deps deps_;
  bool active_ = false;
  bool waiting_ = false;
  std::unique_ptr<QDBusServiceWatcher> busWatch_;
  bool resumeAll_ = false;  // chosen when the menu was built
  QList<QString> pairIds_;  // the pairs the menu was built from
  // The menu outlives the icon (the icon does not own it), and is never rebuilt: a
  // menu deleted on screen would close under the pointer.
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QAction* syncNowAction_ = nullptr;
  QAction* pauseResumeAction_ = nullptr;
  Timer timer_;
  TaskScope scope_;
};

}  // namespace lk
