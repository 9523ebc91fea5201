#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class Clipboard;
class NoticeQueue;
class SettingsController;

// What the free-address section reads, each asked at its use.
struct LarkspenAddressSectionDeps {
  std::function<SettingsController*()> settings;
  std::function<std::shared_ptr<Clipboard>()> clipboard;
  std::function<NoticeQueue*()> notices;
  QString supportEmail;
  QString freeAddressDomain;  // free addresses are issued under it
};

// The text for a failed turn-on by its code.
QString gettingAddressErrorText(const QString& code, const QString& supportEmail);
// The text for a failed turn-on or turn-off by its code.
QString larkspenAddressErrorText(const QString& code, bool turnOff, const QString& supportEmail);

// The free Larkspen address section: its one action at a time (on or off), the code
// that action ended with, "Try again" and the copy of the address. The on/off layout
// follows the settings state, which the controller re-reads after every action.
class LarkspenAddressSectionModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString errorCode READ errorCode NOTIFY changed)
  Q_PROPERTY(bool lastWasTurnOff READ lastWasTurnOff NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString disabledText READ disabledText CONSTANT)
  Q_PROPERTY(QString sampleText READ sampleText CONSTANT)
  Q_PROPERTY(QString footerText READ footerText CONSTANT)

public:
  explicit LarkspenAddressSectionModel(LarkspenAddressSectionDeps deps, QObject* parent = nullptr);
  ~LarkspenAddressSectionModel() override;

  bool busy() const { return busy_; }
  QString errorCode() const { return errorCode_.value_or(QString()); }
  bool lastWasTurnOff() const { return lastWasTurnOff_; }
  QString errorText() const;
  QString disabledText() const;
  QString sampleText() const;
  QString footerText() const;

  // The turn-off runs once the question (if any) was answered yes.
  Q_INVOKABLE void turnOn();
  Q_INVOKABLE void turnOff();
  // The last action again, without asking.
  Q_INVOKABLE void tryAgain();
  Q_INVOKABLE void copyAddress(const QString& host);

  QCoro::Task<void> run(bool turnOff);

signals:
  void changed();

private:
  LarkspenAddressSectionDeps deps_;
  bool busy_ = false;
  std::optional<QString> errorCode_;
  bool lastWasTurnOff_ = false;
  TaskScope scope_;  // last
};

}  // namespace lk
