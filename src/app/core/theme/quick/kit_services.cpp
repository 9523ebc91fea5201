/*
 * Holds, for each QML engine, what the application hands to the kit, and tells the components when
 * it changes. The setters store a value and most raise a signal that bindings and C++ views
 * follow. Defaults cover what has not been handed in: a real-time timer source is made on first
 * use, and a missing connectivity object counts as online. Callers reach the instance through
 * of(), which imports the module if its types are not registered yet.
 */
#include "core/theme/quick/kit_services.h"

#include <QQmlComponent>
#include <QQuickItem>

#include "core/http/http_client.h"
#include "core/network/device_connectivity.h"
#include "core/p2p/p2p_client.h"
#include "core/theme/components/nas_offline_status.h"
#include "core/utils/timer_source.h"

namespace lk {

KitServices::KitServices(QObject* parent) : QObject(parent), endOfFrame_(std::make_shared<WindowEndOfFrame>()) {}

KitServices::~KitServices() = default;

KitServices* KitServices::of(QQmlEngine& engine) {
  int type = qmlTypeId("Larkspen.Theme", 1, 0, "KitServices");
  if (type < 0) {
    // The module registers its types when first imported: import it, so the root can
    // hand things in before any screen is loaded.
    QQmlComponent importer(&engine);
    importer.setData("import QtQml\nimport Larkspen.Theme\nQtObject {}\n", QUrl());
    type = qmlTypeId("Larkspen.Theme", 1, 0, "KitServices");
    // Still unknown after the import, so there is no singleton to return and callers must expect
    // null.
    if (type < 0) return nullptr;
  }
  return engine.singletonInstance<KitServices*>(type);
}

KitServices* KitServices::of(const QObject* qmlObject) {
  QQmlEngine* engine = qmlObject ? qmlEngine(qmlObject) : nullptr;
  return engine ? of(*engine) : nullptr;
}

std::shared_ptr<TimerSource> KitServices::timers() {
  if (!timers_) timers_ = std::make_shared<QtTimerSource>();
  return timers_;
}

// Timers already running stay on the source their owners hold; only later calls of timers() get
// the new one.
void KitServices::setTimers(std::shared_ptr<TimerSource> timers) {
  timers_ = std::move(timers);
  emit clockChanged();
}

void KitServices::setConnectionState(const NasConnectionState& state) {
  connectionState_ = state;
  emit connectionStateChanged();
}

void KitServices::setQuickTunnelSuffix(const QString& suffix) {
  if (suffix == quickTunnelSuffix_) return;
  quickTunnelSuffix_ = suffix;
  // The suffix has no signal of its own, so whoever shows it must follow connectionStateChanged.
  emit connectionStateChanged();
}

void KitServices::setProbe(Probe probe) { probe_ = std::move(probe); }

QCoro::Task<void> KitServices::probe() {
  if (!probe_) co_return;
  // A copy: the probe may be replaced while it runs.
  Probe probe = probe_;
  // The copy and the task both live in this coroutine's frame until the probe ends. A lambda
  // coroutine reads its captures from the lambda object, so that object must outlast the run.
  QCoro::Task<void> running = probe();
  co_await running;
}

void KitServices::setActiveClient(std::shared_ptr<HttpClient> client) {
  if (client == activeClient_) return;
  activeClient_ = std::move(client);
  emit activeClientChanged();
}

void KitServices::setEndOfFrame(std::shared_ptr<EndOfFrame> endOfFrame) {
  // Null is ignored because endOfFrame() dereferences the pointer without a check.
  if (endOfFrame) endOfFrame_ = std::move(endOfFrame);
}

void KitServices::atEndOfFrame(QQuickItem* item, const QJSValue& callback) {
  if (!item || !callback.isCallable()) return;
  endOfFrame_->schedule(item, [callback]() mutable {
    // An exception thrown in JavaScript comes back as an error value, so it has to be looked for
    // here.
    const QJSValue result = callback.call();
    if (result.isError()) qWarning("kit: an end-of-frame callback failed: %s", qPrintable(result.toString()));
  });
}

void KitServices::setDeviceConnectivity(DeviceConnectivity* connectivity) {
  // Read before and after the swap, so the signal is raised only when the answer changes: going
  // from no object (online) to an offline one raises it, to an online one does not.
  const bool before = deviceOnline();
  // Without this the replaced object would go on raising this object's signal.
  disconnect(connectivityLink_);
  connectivity_ = connectivity;
  if (connectivity) {
    connectivityLink_ =
        connect(connectivity, &DeviceConnectivity::onlineChanged, this, &KitServices::deviceOnlineChanged);
  }
  if (deviceOnline() != before) emit deviceOnlineChanged();
}

bool KitServices::deviceOnline() const { return connectivity_ ? connectivity_->online() : true; }

void KitServices::setP2PClient(std::shared_ptr<P2PClient> client) {
  p2p_ = std::move(client);
  // Counted up before the signal, so a binding that re-reads it sees the new number, even when the
  // same client is set again.
  ++p2pRevision_;
  emit p2pClientChanged();
}

QDateTime KitServices::now() { return timers()->now(); }

int KitServices::currentYear() { return now().date().year(); }

QVariantMap KitServices::nasOfflineStatus(bool appOnly, const QString& deviceId, bool deviceOnline,
                                          const QVariant& /*dependsOn*/) const {
  const NasOfflineStatus s = NasOfflineStatus::of(deviceOnline, appOnly, deviceId, p2p_.get());
  return {{QStringLiteral("noNetwork"), s.noNetwork},
          {QStringLiteral("showAppOnly"), s.showAppOnly},
          {QStringLiteral("statusText"), s.statusText},
          {QStringLiteral("tone"), static_cast<int>(s.tone)},
          {QStringLiteral("explanation"), s.explanation}};
}

}  // namespace lk
