#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/settings/nas_removal/nas_removal_steps.h"

namespace lk {

class SettingsRepository;

// The fields of an "access:request" event's data with their defaults.
struct AccessRequestData {
  static constexpr qint64 kDefaultExpiresIn = 300;

  QString requestId;
  QString name = QStringLiteral("this person");
  QString phone;
  QString otp;
  qint64 expiresIn = kDefaultExpiresIn;  // whole seconds, never below 0

  // A key that is absent or of another type takes its default; a fraction of
  // expires_in is cut.
  static AccessRequestData fromVariant(const QVariantMap& data);
};

// One "Someone Wants to Join" dialog: the countdown on the injected timers (1 s
// steps, stopping at 0, in both steps; the dialog never closes by itself) and the
// answer to the NAS. Errors stay in the dialog: the NAS's message, or "could not
// reach" when no NAS answered. Owned by (and gone with) the dialog.
class AccessRequestDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString phone READ phone CONSTANT)
  Q_PROPERTY(QString otp READ otp CONSTANT)
  Q_PROPERTY(QString countdown READ countdown NOTIFY changed)
  Q_PROPERTY(qint64 remaining READ remaining NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool done READ done NOTIFY changed)
  Q_PROPERTY(bool canApprove READ canApprove NOTIFY changed)

public:
  static constexpr const char* kUnreachable = nas_removal::kUnreachableText;

  AccessRequestDialogModel(const QVariantMap& data, TimerSource& timers,
                           std::function<std::shared_ptr<SettingsRepository>()> repository, QObject* parent = nullptr);
  ~AccessRequestDialogModel() override;

  const AccessRequestData& data() const { return data_; }
  QString name() const { return data_.name; }
  QString phone() const { return data_.phone; }
  QString otp() const { return data_.otp; }
  QString countdown() const;
  qint64 remaining() const { return remaining_; }
  bool busy() const { return busy_; }
  QString error() const { return error_; }
  bool done() const { return done_; }
  bool canApprove() const { return !busy_ && remaining_ >= 1; }

  // Approve or deny; a deny that the NAS took asks to close the dialog.
  Q_INVOKABLE void respond(bool approved);

signals:
  void changed();
  void closeRequested();

private:
  void tick();
  QCoro::Task<void> answer(bool approved);

  AccessRequestData data_;
  TimerSource& timers_;
  std::function<std::shared_ptr<SettingsRepository>()> repository_;
  qint64 remaining_ = 0;
  TimerSource::TimerId timer_ = 0;
  bool busy_ = false;
  bool done_ = false;
  QString error_;
  TaskScope scope_;
};

}  // namespace lk
