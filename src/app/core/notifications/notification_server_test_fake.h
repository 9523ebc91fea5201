#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace lk::test {

// One Notify call as the fake server received it.
struct NotifyCall {
  QString appName;
  uint replacesId = 0;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int expireTimeout = 0;
  uint answeredId = 0;
};

// org.freedesktop.Notifications on a bus connection of its own: records every
// Notify, numbers notifications as a server does (a known replaces_id keeps its
// number), and sends ActionInvoked and NotificationClosed when told to.
class FakeNotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
  // Registers the service on `bus`; false when the name is taken.
  bool start(QDBusConnection bus);
  void stop();

  const std::vector<NotifyCall>& calls() const { return calls_; }
  // The next Notify answers this D-Bus error.
  void failNext(const QString& errorName) { failNext_ = errorName; }
  // GetCapabilities answers this D-Bus error from now on.
  void failCapabilities(const QString& errorName) { failCapabilities_ = errorName; }
  void invoke(uint id, const QString& actionKey);
  void close(uint id, uint reason = 2);

public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
  QStringList GetCapabilities();
  void CloseNotification(uint id);

private:
  std::optional<QDBusConnection> bus_;
  std::vector<NotifyCall> calls_;
  std::vector<uint> shown_;
  uint next_ = 1;
  QString failNext_;
  QString failCapabilities_;
};

}  // namespace lk::test
