#pragma once

#include <QDateTime>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/network/nas_connection_state.h"
#include "core/theme/quick/end_of_frame.h"

class QQuickItem;

namespace lk {

class DeviceConnectivity;
class HttpClient;
class P2PClient;
class TimerSource;

// What the kit's components take from the application, handed in by the
// composition root (the kit cannot reach it): the connection state and the probe of
// the connection manager, the active NAS's main client, the quick-tunnel suffix, the
// clock and timers, and the end-of-frame seam. One per QML engine (the singleton
// KitServices); until the root hands something in, the kit runs on real time with
// an offline state, no client and a probe that returns at once.
class KitServices : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // Whether this device has any network (DeviceConnectivity; online without one).
  Q_PROPERTY(bool deviceOnline READ deviceOnline NOTIFY deviceOnlineChanged)
  // Raised whenever the P2P client is replaced, so views that read it rebuild.
  Q_PROPERTY(int p2pRevision READ p2pRevision NOTIFY p2pClientChanged)
  // The year on the clock of the timers (the sign-in footer).
  Q_PROPERTY(int currentYear READ currentYear NOTIFY clockChanged)

public:
  using Probe = std::function<QCoro::Task<void>()>;

  explicit KitServices(QObject* parent = nullptr);
  ~KitServices() override;

  // The engine's instance (made on first use); of(object) is null for an object of no engine.
  static KitServices* of(QQmlEngine& engine);
  static KitServices* of(const QObject* qmlObject);

  // Users of the timers hold the shared pointer for as long as their timers run.
  std::shared_ptr<TimerSource> timers();
  void setTimers(std::shared_ptr<TimerSource> timers);

  const NasConnectionState& connectionState() const { return connectionState_; }
  // Every call is a new build of the banner, an equal state included.
  void setConnectionState(const NasConnectionState& state);
  QString quickTunnelSuffix() const { return quickTunnelSuffix_; }
  void setQuickTunnelSuffix(const QString& suffix);

  void setProbe(Probe probe);
  // ConnectionManager::probe, or nothing without one.
  QCoro::Task<void> probe();

  // The active NAS's main client (AppGraph::dio); none before there is one.
  std::shared_ptr<HttpClient> activeClient() const { return activeClient_; }
  void setActiveClient(std::shared_ptr<HttpClient> client);

  EndOfFrame& endOfFrame() { return *endOfFrame_; }
  void setEndOfFrame(std::shared_ptr<EndOfFrame> endOfFrame);
  // QML: KitServices.atEndOfFrame(item, function () { ... }).
  Q_INVOKABLE void atEndOfFrame(QQuickItem* item, const QJSValue& callback);

  // Whether this device has any network, and the P2P client whose last failures the
  // offline cards read (none in a test run).
  void setDeviceConnectivity(DeviceConnectivity* connectivity);
  bool deviceOnline() const;
  void setP2PClient(std::shared_ptr<P2PClient> client);
  P2PClient* p2pClient() const { return p2p_.get(); }
  int p2pRevision() const { return p2pRevision_; }
  // The time on the clock of the timers (UTC).
  QDateTime now();
  int currentYear();
  // The offline card's reason for a NAS: noNetwork, showAppOnly, statusText, tone,
  // explanation. The P2P client's last failure is read only for a device id. QML hands
  // in deviceOnline, and in `dependsOn` what else must re-read it (p2pRevision, a tap):
  // the compiled binding drops reads whose values it does not use.
  Q_INVOKABLE QVariantMap nasOfflineStatus(bool appOnly, const QString& deviceId, bool deviceOnline,
                                           const QVariant& dependsOn) const;

signals:
  void connectionStateChanged();
  void activeClientChanged();
  void deviceOnlineChanged();
  void p2pClientChanged();
  void clockChanged();

private:
  std::shared_ptr<TimerSource> timers_;
  NasConnectionState connectionState_;
  QString quickTunnelSuffix_;
  Probe probe_;
  std::shared_ptr<HttpClient> activeClient_;
  std::shared_ptr<EndOfFrame> endOfFrame_;
  QPointer<DeviceConnectivity> connectivity_;
  QMetaObject::Connection connectivityLink_;
  std::shared_ptr<P2PClient> p2p_;
  int p2pRevision_ = 0;
};

}  // namespace lk
