/*
 * Derives the connectivity kinds from NetworkManager's active connections over D-Bus. check()
 * reads the list of active connections and then the type of each, and kindOfType() maps those
 * types to kinds. Bus signals carry no data into this class: they only start recheck(), which runs
 * check() again and publishes the result. Two flags keep a single recheck running at a time and
 * remember signals that arrive meanwhile.
 */
#include "core/network/network_manager_connectivity.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <qcoro/qcorosignal.h>

#include "core/bugreport/programming_error.h"

#include <memory>
#include <stdexcept>

namespace lk {
namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
constexpr int kCallTimeoutMs = 3000;

// Takes its arguments by value, since the coroutine may suspend and outlive the caller's
// temporaries.
QCoro::Task<QVariant> getProperty(QDBusConnection bus, QString path, QString iface, QString name) {
  QDBusMessage msg = QDBusMessage::createMethodCall(kService, path, kProps, QString::fromLatin1("Get"));
  msg << iface << name;
  auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(msg, kCallTimeoutMs));
  // Suspends only while the reply is outstanding.
  if (!watcher->isFinished()) co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
  const QDBusMessage reply = watcher->reply();
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    throw std::runtime_error(("NetworkManager: " + watcher->error().message()).toStdString());
  }
  // The Get call wraps every property in a D-Bus variant, which is unpacked here.
  co_return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

}  // namespace

NetworkManagerConnectivity::NetworkManagerConnectivity(QDBusConnection bus, QObject* parent)
    : ConnectivityService(parent), bus_(std::move(bus)) {
  // The slot takes no arguments, so both signals can share it although their contents differ.
  bus_.connect(kService, kPath, kProps, QStringLiteral("PropertiesChanged"), this, SLOT(onBusSignal()));
  bus_.connect(kService, kPath, kService, QStringLiteral("StateChanged"), this, SLOT(onBusSignal()));
}

bool NetworkManagerConnectivity::available(const QDBusConnection& bus) {
  if (!bus.isConnected() || !bus.interface()) return false;
  return bus.interface()->isServiceRegistered(kService).value();
}

std::optional<ConnectivityKind> NetworkManagerConnectivity::kindOfType(const QString& type) {
  if (type == QLatin1String("802-11-wireless") || type == QLatin1String("wifi-p2p")) return ConnectivityKind::wifi;
  if (type == QLatin1String("802-3-ethernet") || type == QLatin1String("pppoe")) return ConnectivityKind::ethernet;
  if (type == QLatin1String("gsm") || type == QLatin1String("cdma")) return ConnectivityKind::mobile;
  if (type == QLatin1String("vpn") || type == QLatin1String("wireguard")) return ConnectivityKind::vpn;
  if (type == QLatin1String("bluetooth")) return ConnectivityKind::bluetooth;
  // Empty means "do not count this connection", whereas an unfamiliar type below still counts as
  // `other`.
  if (type == QLatin1String("loopback")) return std::nullopt;
  return ConnectivityKind::other;
}

QCoro::Task<ConnectivityKinds> NetworkManagerConnectivity::check() {
  const QDBusConnection bus = bus_;
  const QVariant active = co_await getProperty(bus, kPath, kService, QString::fromLatin1("ActiveConnections"));
  const auto paths = qdbus_cast<QList<QDBusObjectPath>>(active);
  ConnectivityKinds kinds;
  for (const QDBusObjectPath& path : paths) {
    QVariant type;
    try {
      type = co_await getProperty(bus, path.path(), kActive, QString::fromLatin1("Type"));
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("network"));
      continue;  // the connection went away between the two calls
    }
    const auto kind = kindOfType(type.toString());
    // Two wired connections give `ethernet` once, in the place of the first.
    if (kind && !kinds.contains(*kind)) kinds.append(*kind);
  }
  // Reached with no active connections, but also when there is only loopback or each type lookup
  // failed; the result is therefore never empty.
  if (kinds.isEmpty()) kinds.append(ConnectivityKind::none);
  co_return kinds;
}

void NetworkManagerConnectivity::onBusSignal() {
  // Signals come in bursts. Three of them during one check set the same flag and lead to one more
  // check, not three.
  if (recheckRunning_) {
    recheckAgain_ = true;
    return;
  }
  scope_.start(recheck());
}

QCoro::Task<void> NetworkManagerConnectivity::recheck() {
  recheckRunning_ = true;
  do {
    // Cleared before the check starts, so that a signal arriving during it is kept and causes
    // another round.
    recheckAgain_ = false;
    try {
      const ConnectivityKinds kinds = co_await scope_(check());
      publish(kinds);
    } catch (const std::exception& e) {
      if (logIfProgrammingError(std::current_exception(), QStringLiteral("network"))) {
        // Without this the flag would stay set after the throw, and onBusSignal() would only note
        // later signals without ever starting a check.
        recheckRunning_ = false;  // a later signal checks again
        throw;
      }
      // Other failures are reported without ending the loop, so a signal noted during the failed
      // check still gets its round.
      emit changeFailed(QString::fromUtf8(e.what()));
    }
  } while (recheckAgain_);
  recheckRunning_ = false;
}

}  // namespace lk
