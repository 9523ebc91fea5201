#pragma once

#include <QObject>
#include <QStringList>

#include "core/network/connectivity_service.h"
#include "core/network/network_interfaces.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

// A counter that moves by one whenever this computer has moved to another network:
// the connectivity kinds changed, or a private IPv4 address appeared that was not
// held before. Its value means nothing beyond "it changed".
class NetworkIdentity : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kPollIntervalMs = 5'000;

  NetworkIdentity(ConnectivityService& service, NetworkInterfaces& interfaces, TimerSource& timers,
                  QObject* parent = nullptr);
  ~NetworkIdentity() override;

  int value() const { return value_; }
  const ConnectivityKinds& kinds() const { return kinds_; }
  const QStringList& addresses() const { return addresses_; }

signals:
  void valueChanged(int value);

private:
  QCoro::Task<void> watchKinds();
  void onKinds(const ConnectivityKinds& kinds);
  void poll();
  void bump();

  ConnectivityService& service_;
  NetworkInterfaces& interfaces_;
  Timer pollTimer_;
  int value_ = 0;
  ConnectivityKinds kinds_;
  QStringList addresses_;
  TaskScope scope_;
};

}  // namespace lk
