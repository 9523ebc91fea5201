#pragma once

#include <QDBusConnection>

#include "core/network/connectivity_service.h"
#include "core/utils/task_scope.h"

namespace lk {

// Connectivity kinds from NetworkManager's active connections over the system bus.
class NetworkManagerConnectivity final : public ConnectivityService {
  Q_OBJECT
public:
  explicit NetworkManagerConnectivity(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

  // Whether NetworkManager owns its name on the bus.
  static bool available(const QDBusConnection& bus = QDBusConnection::systemBus());

  // The kind of one NetworkManager connection type ("802-11-wireless", …); nullopt
  // for types that are no network link (loopback).
  static std::optional<ConnectivityKind> kindOfType(const QString& type);

  QCoro::Task<ConnectivityKinds> check() override;

private slots:
  void onBusSignal();

private:
  QCoro::Task<void> recheck();

  QDBusConnection bus_;
  bool recheckRunning_ = false;
  bool recheckAgain_ = false;
  TaskScope scope_;
};

}  // namespace lk
