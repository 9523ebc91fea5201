/*
 * Remembers the port and device id of a local NAS across runs. The notifier starts a restore when
 * it is constructed, publishes the port, and writes a changed pair back in the background. The
 * restore and found() share the same two fields, so the restore fills them only while no port is
 * known. Waiters are released when the restore ends or the notifier is destroyed.
 */
#include "core/network/local_nas_port.h"

#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"

namespace lk {

QCoro::Task<LocalNasPortStore::Stored> SecureLocalNasPortStore::read() {
  // The coroutine keeps its own reference, so the storage outlives each suspension even if this
  // store is destroyed meanwhile.
  std::shared_ptr<SecureStorage> storage = storage_;
  Stored out;
  const std::optional<QString> portText = co_await storage->read(QString::fromLatin1(kPortKey));
  if (portText) {
    bool ok = false;
    const int port = portText->toInt(&ok);
    if (ok) out.port = port;
  }
  out.deviceId = co_await storage->read(QString::fromLatin1(kDeviceIdKey));
  co_return out;
}

QCoro::Task<void> SecureLocalNasPortStore::write(int port, QString deviceId) {
  std::shared_ptr<SecureStorage> storage = storage_;
  co_await storage->write(QString::fromLatin1(kPortKey), QString::number(port));
  co_await storage->write(QString::fromLatin1(kDeviceIdKey), deviceId);
}

LocalNasPortNotifier::LocalNasPortNotifier(std::shared_ptr<LocalNasPortStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
  scope_.start(restore());
}

LocalNasPortNotifier::~LocalNasPortNotifier() { restored_->set(); }

QCoro::Task<void> LocalNasPortNotifier::waitRestored() {
  // Held here: the waiter resumes after the notifier when it goes first.
  auto restored = restored_;
  co_await *restored;
}

QCoro::Task<void> LocalNasPortNotifier::restore() {
  std::shared_ptr<LocalNasPortStore> store = store_;
  LocalNasPortStore::Stored stored;
  try {
    stored = co_await scope_(store->read());
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    stored = {};  // unreadable storage: nothing remembered
  }
  // A NAS found while the store was read wins over what was stored.
  if (!port_) {
    port_ = stored.port;
    deviceId_ = stored.deviceId;
    if (port_) emit portChanged();
  }
  restored_->set();
  emit restoreFinished();
}

namespace {
// A free function with owned parameters: the coroutine touches no member of the notifier.
QCoro::Task<void> writeQuietly(std::shared_ptr<LocalNasPortStore> store, int port, QString deviceId) {
  try {
    co_await store->write(port, deviceId);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    // Remembered in memory for this run anyway.
  }
}
}  // namespace

void LocalNasPortNotifier::found(int port, const QString& deviceId) {
  if (port_ == port && deviceId_ == deviceId) return;
  // Both fields are set before the signal, so directly connected slots see the new id with the new
  // port. A change of the id alone also emits portChanged().
  port_ = port;
  deviceId_ = deviceId;
  emit portChanged();
  scope_.start(writeQuietly(store_, port, deviceId));
}

}  // namespace lk
