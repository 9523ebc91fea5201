#pragma once

#include <QMetaObject>
#include <QObject>

#include "core/network/connectivity_service.h"
#include "core/utils/task_scope.h"

namespace lk {

// Whether there is any network at all. True until the first check has answered.
class DeviceConnectivity : public QObject {
  Q_OBJECT
public:
  explicit DeviceConnectivity(ConnectivityService& service, QObject* parent = nullptr);
  bool online() const { return online_; }

  static bool onlineFor(const ConnectivityKinds& kinds);

signals:
  void onlineChanged(bool online);

private:
  QCoro::Task<void> run();
  void set(bool online);

  ConnectivityService& service_;
  bool online_ = true;
  TaskScope scope_;
};

}  // namespace lk
