#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/notifications/local_notifier.h"
#include "core/utils/task_scope.h"

namespace lk {

// Local notifications on the desktop's notification server
// (org.freedesktop.Notifications on the session bus). The server numbers the
// notifications itself: the id it gave for each of ours goes back as `replaces_id`,
// so a newer notification under one of our ids replaces the shown one. A click
// ("default" action) hands the notification's route to the payload opener.
class PlatformLocalNotifier : public QObject, public LocalNotifier {
  Q_OBJECT
public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";
  static constexpr const char* kAppName = "Larkspen";
  static constexpr const char* kDesktopEntry = "io.larkspen.larkspenapp";
  static constexpr int kCallTimeoutMs = 10'000;

  using PayloadOpener = std::function<void(const QString& payload)>;
  // The opener installed now (empty while no root application is shown).
  using OpenerSource = std::function<PayloadOpener()>;
  // The bus to use; none: no session bus here.
  using BusSource = std::function<std::optional<QDBusConnection>()>;

  // The session bus, when this process has one.
  static std::optional<QDBusConnection> sessionBus();

  explicit PlatformLocalNotifier(BusSource bus = sessionBus, QObject* parent = nullptr);
  ~PlatformLocalNotifier() override;

  void setPayloadOpener(OpenerSource opener) { opener_ = std::move(opener); }

  // Follows the server's clicks and closes. Channels are not registered and no
  // permission is asked on the desktop. Never fails: a failure is logged.
  QCoro::Task<void> init();
  QCoro::Task<void> show(QString title, QString body, LocalNotificationChannel channel,
                         std::optional<QString> route = std::nullopt) override;

  // The server's id of one of ours that is shown (for tests).
  std::optional<uint> serverIdOf(int notificationId) const;

private slots:
  void onActionInvoked(uint serverId, const QString& actionKey);
  void onNotificationClosed(uint serverId, uint reason);
  void onServerChanged();

private:
  QCoro::Task<void> notify(QString title, QString body, int id, std::optional<QString> route);
  void forget(uint serverId);

  BusSource bus_;
  OpenerSource opener_;
  std::optional<QDBusConnection> followed_;        // the bus whose signals we follow
  std::map<int, uint> serverIds_;                  // our id -> the server's
  std::map<uint, std::optional<QString>> routes_;  // the server's id -> the route
  std::optional<bool> bodyMarkup_;                 // whether the server reads markup in bodies
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  TaskScope scope_;  // last
};

}  // namespace lk
