#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/cards/settings_card_base.h"

namespace lk {

class NoticeQueue;

// The "Two-Factor Authentication" card: the status, the administrator's requirement
// switch and its refusal text as a notice.
class TotpCardModel : public SettingsCardBase {
  Q_OBJECT
  Q_PROPERTY(bool enrolled READ enrolled NOTIFY changed)
  Q_PROPERTY(bool required READ required NOTIFY changed)
  Q_PROPERTY(bool admin READ admin NOTIFY changed)

public:
  TotpCardModel(SettingsAccess source, NoticeQueue* notices, QObject* parent = nullptr);
  ~TotpCardModel() override;

  bool enrolled();
  bool required();
  bool admin();

  Q_INVOKABLE void setRequired(bool required);

private:
  QCoro::Task<void> runSetRequired(bool required);

  NoticeQueue* notices_ = nullptr;
  TaskScope scope_;
};

// The "Disable Two-Factor Authentication" modal.
class DisableTotpModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
  static constexpr const char* kEnterCode = "Enter a code";

  explicit DisableTotpModel(SettingsAccess source, QObject* parent = nullptr);
  ~DisableTotpModel() override;

  bool busy() const { return busy_; }
  QString errorText() const { return errorText_; }

  // The trimmed code; empty: "Enter a code" and nothing sent. Nothing while busy.
  Q_INVOKABLE void disable(const QString& code);

signals:
  void changed();
  // Switched off: the modal closes.
  void closeRequested();

private:
  QCoro::Task<void> runDisable(QString code);

  SettingsAccess source_;
  bool busy_ = false;
  QString errorText_;
  TaskScope scope_;
};

}  // namespace lk
