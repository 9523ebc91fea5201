#include "core/tray/sni_watcher_test_fake.h"

namespace lk::test {

bool FakeStatusNotifierWatcher::start(QDBusConnection connection) {
  // The object first: an application that sees the name appear asks it at once, and
  // a name without its object would answer "no such object" (as no real watcher does).
  if (!connection.registerObject(
          QStringLiteral("/StatusNotifierWatcher"), this,
          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties))
    return false;
  return connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
  // An item names its bus name, or only its object path (then the sender is the name).
  const QString item = service.startsWith(QLatin1Char('/')) ? message.service() + service : service;
  items_.append(item);
  emit StatusNotifierItemRegistered(item);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) { emit StatusNotifierHostRegistered(); }

}  // namespace lk::test
