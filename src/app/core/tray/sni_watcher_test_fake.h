#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

namespace lk::test {

// A StatusNotifierWatcher (the registry a desktop's tray host keeps) on a D-Bus
// connection: it says a host is there and records the items that register, as
// "service" or "service/path".
class FakeStatusNotifierWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
  // Registers the watcher's service and object on connection; false when taken.
  bool start(QDBusConnection connection);

  QStringList registeredItems() const { return items_; }
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }

public slots:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message);
  void RegisterStatusNotifierHost(const QString& service);

signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

private:
  QStringList items_;
};

}  // namespace lk::test
