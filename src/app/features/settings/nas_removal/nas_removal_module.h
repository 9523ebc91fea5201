#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "core/utils/task_scope.h"
#include "features/settings/nas_removal/nas_removal_steps.h"
#include "features/settings/nas_removal/reset_device_dialog.h"

class QQuickItem;

namespace lk {

class ForgetNasDialog;
class LeaveNasDialog;

// Leaving, forgetting and resetting a NAS: the dialogs' contents (each owned by the
// dialog body that asks for it) and what outlives a dialog (the NAS just reset).
class NasRemovalModule : public QObject {
  Q_OBJECT

public:
  explicit NasRemovalModule(NasRemovalDeps deps, QObject* parent = nullptr);
  ~NasRemovalModule() override;

  // The contents; `body` is the dialog's body, their owner and the gate's screen.
  Q_INVOKABLE lk::LeaveNasDialog* leaveDialog(const QString& deviceId, QQuickItem* body);
  Q_INVOKABLE lk::ForgetNasDialog* forgetDialog(QQuickItem* body);
  Q_INVOKABLE lk::ResetDeviceDialog* resetDialog(QQuickItem* body);

  // The reset flow's opening (the NAS just reset is forgotten) and its end, however
  // the dialog closed: sign-in's reset handling when a reset succeeded.
  Q_INVOKABLE void beginResetFlow();
  Q_INVOKABLE void finishResetFlow();
  QCoro::Task<void> endResetFlow();

  const std::optional<QString>& deviceResetCompleted() const { return *completed_; }

private:
  std::shared_ptr<const NasRemovalDeps> deps_;
  DeviceResetCompleted completed_ = std::make_shared<std::optional<QString>>();
  TaskScope scope_;  // last
};

}  // namespace lk
