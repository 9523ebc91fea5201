#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/nas_removal/nas_removal_steps.h"

class QQuickItem;

namespace lk {

// The content of "Leave This NAS" for one device id: the busy flag and the error text.
// It lives as long as the dialog's body; the dialog tells it when it closed.
class LeaveNasDialog : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString deviceId READ deviceId CONSTANT)

public:
  LeaveNasDialog(std::shared_ptr<const NasRemovalDeps> deps, QString deviceId, QQuickItem* context,
                 QObject* parent = nullptr);
  ~LeaveNasDialog() override;

  bool busy() const { return busy_; }
  QString errorText() const { return error_; }
  const QString& deviceId() const { return deviceId_; }

  // "Leave": the gate, then the leave; the dialog closes itself through closeRequested.
  Q_INVOKABLE void confirm();
  // The modal closed: whatever still runs stops at its next step.
  Q_INVOKABLE void dialogClosed();

  QCoro::Task<void> runConfirm();

signals:
  void changed();
  void closeRequested();

private:
  void fail(QString text);

  std::shared_ptr<const NasRemovalDeps> deps_;
  QString deviceId_;
  QPointer<QQuickItem> context_;
  bool busy_ = false;
  bool shown_ = true;
  QString error_;
  TaskScope scope_;  // last
};

}  // namespace lk
