#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class AuthController;

struct ProfileFlowDeps {
  AuthController* auth = nullptr;
  // A snack bar (4 s).
  std::function<void(QString)> notify;
};

struct ProfileCompletionState {
  Q_GADGET
  Q_PROPERTY(bool saving MEMBER saving)

public:
  bool saving = false;
  bool operator==(const ProfileCompletionState&) const = default;
};

// The profile completion screen's flow: checks the names and the e-mail address and
// hands them to the sign-in controller. It never navigates: the status moves on and
// the router follows.
class ProfileCompletionFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::ProfileCompletionState state READ state NOTIFY stateChanged)

public:
  explicit ProfileCompletionFlow(ProfileFlowDeps deps, QObject* parent = nullptr);
  ~ProfileCompletionFlow() override;

  const ProfileCompletionState& state() const { return state_; }

  // The fields' checks: the message, or empty.
  Q_INVOKABLE QString nameError(const QString& name) const;
  Q_INVOKABLE QString emailError(const QString& email) const;
  // Whether the e-mail field shows its tick.
  Q_INVOKABLE bool emailAccepted(const QString& email) const;
  // Unless saving: when all three pass, completeProfile with the trimmed values.
  Q_INVOKABLE void finish(const QString& email, const QString& firstName, const QString& lastName);

signals:
  void stateChanged();

private:
  QCoro::Task<void> runFinish(QString email, QString firstName, QString lastName);
  void setSaving(bool saving);

  ProfileFlowDeps deps_;
  ProfileCompletionState state_;
  TaskScope scope_;
};

}  // namespace lk
