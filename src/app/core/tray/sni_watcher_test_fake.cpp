#include "core/tray/sni_watcher_test_fake.h"

namespace lk::test {

bool FakeStatusNotifierWatcher::start(QDBusConnection connection) {
  if (!connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) return false;
  return connection.registerObject(
      QStringLiteral("/StatusNotifierWatcher"), this,
      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
  // An item names its bus name, or only its object path (then the sender is the name).
  const QString item = service.startsWith(QLatin1Char('/')) ? message.service() + service : service;
  items_.append(item);
  emit StatusNotifierItemRegistered(item);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

}  // namespace lk::test
