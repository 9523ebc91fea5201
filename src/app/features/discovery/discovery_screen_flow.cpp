/*
 * Bridges the discovery controller to QML: reads turn the controller's current state into maps,
 * and the two user actions run as coroutines in `scope_`. A scan or a tap may lead to an
 * auto-connect, which on success goes to "/"; a tap that doesn't connect that way ends at the
 * connect screen. Without a controller, the reads give empty or false and the actions do nothing.
 */
#include "features/discovery/discovery_screen_flow.h"

#include <QVariantMap>

#include <exception>
#include <utility>

#include "core/network/nas_device.h"
#include "core/utils/detached.h"
#include "core/utils/shell/layout_queries.h"
#include "features/discovery/discovery_controller.h"

namespace lk {

QVariantMap deviceCardForQml(const NasDevice& device) {
  QVariantMap card;
  card.insert(QStringLiteral("id"), device.id);
  card.insert(QStringLiteral("name"), device.name);
  card.insert(QStringLiteral("ip"), device.ip);
  card.insert(QStringLiteral("claimed"), device.claimed);
  card.insert(QStringLiteral("online"), device.online);
  card.insert(QStringLiteral("claimable"), !device.claimed && device.online);
  card.insert(QStringLiteral("platform"),
              device.platform == NasPlatform::pi ? QStringLiteral("pi") : QStringLiteral("desktop"));
  QString claimedByLine;
  // An absent or empty claimedBy leaves the line empty, even when claimedAt is set.
  if (device.claimedBy && !device.claimedBy->isEmpty()) {
    claimedByLine = QStringLiteral("Claimed by ") + *device.claimedBy;
    // The day as the user's clock has it; a QDateTime handed to QML would become a JS Date.
    if (device.claimedAt)
      claimedByLine += QStringLiteral(" since ") + formatDayMonthYear(device.claimedAt->toLocalTime());
  }
  card.insert(QStringLiteral("claimedByLine"), claimedByLine);
  return card;
}

DiscoveryScreenFlow::DiscoveryScreenFlow(DiscoveryScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // Forwarded without comparing lists, so QML may re-read devices that are unchanged.
  if (deps_.discovery)
    QObject::connect(deps_.discovery, &DiscoveryController::stateChanged, this, &DiscoveryScreenFlow::devicesChanged);
}

DiscoveryScreenFlow::~DiscoveryScreenFlow() = default;

QVariantList DiscoveryScreenFlow::devices() const {
  QVariantList out;
  if (!deps_.discovery) return out;
  for (const NasDevice& device : deps_.discovery->state().devices) out.append(deviceCardForQml(device));
  return out;
}

bool DiscoveryScreenFlow::localBackendRunning() const {
  if (!deps_.discovery) return false;
  for (const NasDevice& device : deps_.discovery->state().devices)
    if (device.ip == QLatin1String("127.0.0.1")) return true;
  return false;
}

void DiscoveryScreenFlow::performScan() {
  // The flag is raised before the coroutine starts, so a second call during the scan's wait
  // returns here.
  if (scanning_ || !deps_.discovery) return;
  setScanning(true);
  scope_.start(runScan());
}

QCoro::Task<void> DiscoveryScreenFlow::runScan() {
  std::exception_ptr failure;
  bool connected = false;
  try {
    co_await scope_(deps_.discovery->scan());
    const QList<NasDevice>& devices = deps_.discovery->state().devices;
    const bool firebaseOnly = deps_.isFirebaseOnly && deps_.isFirebaseOnly();
    // With two devices, or a single unclaimed one, the choice stays with the user.
    if (firebaseOnly && devices.size() == 1 && devices.front().claimed) {
      deps_.discovery->select(devices.front());
      connected = co_await scope_(deps_.discovery->tryAutoConnect());
    }
  } catch (const OwnerGone&) {
    // Leaves at once: the steps below use members of this object, which may no longer exist.
    throw;
  } catch (...) {
    // Held rather than thrown, so that the flag is cleared first. A failure of the auto-connect
    // takes this path too.
    failure = std::current_exception();
  }
  setScanning(false);
  // A failed scan keeps the list and goes on to the uncaught-error handler.
  if (failure) std::rethrow_exception(failure);
  if (connected && deps_.go) deps_.go(QStringLiteral("/"));
}

void DiscoveryScreenFlow::selectAndConnect(const QString& deviceId) {
  if (!deps_.discovery) return;
  for (const NasDevice& device : deps_.discovery->state().devices) {
    if (device.id != deviceId) continue;
    // The coroutine gets its own copy of the device, since a later scan can replace the list while
    // it waits.
    scope_.start(runSelect(device));
    return;
  }
}

// An unclaimed device, or a sign-in that is not Firebase-only, skips the auto-connect. An
// auto-connect that returns false falls through to the connect screen; one that throws navigates
// nowhere.
QCoro::Task<void> DiscoveryScreenFlow::runSelect(NasDevice device) {
  deps_.discovery->select(device);
  const bool firebaseOnly = deps_.isFirebaseOnly && deps_.isFirebaseOnly();
  if (device.claimed && firebaseOnly) {
    const bool connected = co_await scope_(deps_.discovery->tryAutoConnect());
    if (connected) {
      if (deps_.go) deps_.go(QStringLiteral("/"));
      co_return;
    }
  }
  if (deps_.push) deps_.push(QStringLiteral("/discovery/connect"));
}

void DiscoveryScreenFlow::setScanning(bool scanning) {
  if (scanning_ == scanning) return;
  scanning_ = scanning;
  emit scanningChanged();
}

}  // namespace lk
