#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/e2ee/e2ee_unlock_dialog.h"

namespace lk {

// The "Change Passphrase" modal's state, one per modal shown: a new passphrase of at
// least 8 characters replaces the wrapping of the master key; saved() asks the modal
// to close. A result after the modal went is dropped with it.
class E2eeChangePassphraseModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool saving READ saving NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)

public:
  explicit E2eeChangePassphraseModel(E2eeUnlockDeps deps, QObject* parent = nullptr);

  bool saving() const { return saving_; }
  QString error() const { return error_; }

  Q_INVOKABLE void submit(const QString& passphrase);

signals:
  void changed();
  void saved();

private:
  QCoro::Task<void> save(QString passphrase);

  E2eeUnlockDeps deps_;
  bool saving_ = false;
  QString error_;
  TaskScope scope_;
};

}  // namespace lk
