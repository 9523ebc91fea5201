#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/settings_repository.h"

namespace lk {

// The two-factor status of the signed-in user on the active NAS, as the settings
// screens show it (not enrolled, not required until read). Re-read after an enrolment
// that sign-in did not force; invalidate() forgets it when sign-in drops the NAS's
// settings, and a read still running then leaves no trace.
class TotpStatusState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enrolled READ enrolled NOTIFY changed)
  Q_PROPERTY(bool required READ required NOTIFY changed)
public:
  // The repository is asked at each read (it follows the active NAS's client).
  using RepositoryFn = std::function<std::shared_ptr<SettingsRepository>()>;
  explicit TotpStatusState(RepositoryFn repository, QObject* parent = nullptr);

  TotpStatus status() const { return status_; }
  bool enrolled() const { return status_.enrolled; }
  bool required() const { return status_.required; }

  // Reads the status into this state; every failure is ignored.
  QCoro::Task<void> refreshTotpStatus();
  void invalidate();

signals:
  void changed();

private:
  void set(TotpStatus status);

  RepositoryFn repository_;
  TotpStatus status_;
  // Bumped by invalidate(): a read started before it is dropped.
  int generation_ = 0;
  TaskScope scope_;
};

}  // namespace lk
