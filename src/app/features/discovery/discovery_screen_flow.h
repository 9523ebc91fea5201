#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/discovery/device_connect_flow.h"

namespace lk {

struct NasDevice;

// One device card as the discovery screen draws it.
QVariantMap deviceCardForQml(const NasDevice& device);

// The discovery screen's flow: one scan at a time (the screen's own flag), the
// auto-connect of a lone NAS the user already belongs to, and the choice of a device.
// It lives as long as the screen.
class DiscoveryScreenFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
  Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
  // A listed device answers at 127.0.0.1: the NAS service runs on this computer.
  Q_PROPERTY(bool localBackendRunning READ localBackendRunning NOTIFY devicesChanged)

public:
  explicit DiscoveryScreenFlow(DiscoveryScreenDeps deps, QObject* parent = nullptr);
  ~DiscoveryScreenFlow() override;

  bool scanning() const { return scanning_; }
  QVariantList devices() const;
  bool localBackendRunning() const;

  // Does nothing while a scan of this screen runs. A failed scan reaches the
  // uncaught-error handler once the flag is cleared.
  Q_INVOKABLE void performScan();
  Q_INVOKABLE void selectAndConnect(const QString& deviceId);

signals:
  void scanningChanged();
  void devicesChanged();

private:
  QCoro::Task<void> runScan();
  QCoro::Task<void> runSelect(NasDevice device);
  void setScanning(bool scanning);

  DiscoveryScreenDeps deps_;
  bool scanning_ = false;
  TaskScope scope_;
};

}  // namespace lk
