#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/e2ee/e2ee_api_models.h"

namespace lk {

class E2eeRecoveryService;
class E2eeRepository;
class E2eeSessionController;
class SettingsControllerEvents;

// What the encryption card takes, each asked at its use.
struct E2eeSettingsCardDeps {
  std::function<std::shared_ptr<E2eeRepository>()> repository;
  std::function<std::shared_ptr<E2eeRecoveryService>()> recovery;
  std::function<E2eeSessionController*()> session;
  // The modal "Unlock Encryption": "unlocked", "setUp", or empty when dismissed.
  std::function<QCoro::Task<QString>()> unlock;
  // Says when the first NAS session arrived (none: not followed); the card loads again.
  SettingsControllerEvents* events = nullptr;
};

// The settings card "End-to-End Encryption": the key record and phone recovery read
// from the encryption services when it is made and after every switch (never on a
// timer), and phone recovery switched on and off. The master key is handed on to the
// recovery service, never kept here.
class E2eeSettingsCardModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY changed)
  Q_PROPERTY(bool rowsShown READ rowsShown NOTIFY changed)
  Q_PROPERTY(QString encryptionText READ encryptionText NOTIFY changed)
  Q_PROPERTY(QString phraseText READ phraseText NOTIFY changed)
  Q_PROPERTY(bool recoveryOn READ recoveryOn NOTIFY changed)
  Q_PROPERTY(QString recoverySubtitle READ recoverySubtitle NOTIFY changed)
  Q_PROPERTY(bool offNudge READ offNudge NOTIFY changed)
  Q_PROPERTY(bool usedNudge READ usedNudge NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)

public:
  static constexpr const char* kTurnOnFailed = "Phone recovery could not be turned on — try again.";

  // Starts the first load.
  explicit E2eeSettingsCardModel(E2eeSettingsCardDeps deps, QObject* parent = nullptr);
  ~E2eeSettingsCardModel() override;

  bool loadFailed() const { return loadFailed_; }
  bool rowsShown() const { return hasKeys_ && status_.has_value(); }
  QString encryptionText() const;
  QString phraseText() const;
  bool recoveryOn() const { return status_ && status_->enabled; }
  QString recoverySubtitle() const;
  bool offNudge() const { return rowsShown() && !recoveryOn(); }
  bool usedNudge() const { return rowsShown() && recoveryOn() && status_->lastUsedAt.has_value(); }
  bool busy() const { return busy_; }
  QString error() const { return error_; }

  Q_INVOKABLE void retry();
  // Unlocks first when locked (stops unless unlocked), then enables.
  Q_INVOKABLE void turnOn();
  // After the card's question was answered yes.
  Q_INVOKABLE void turnOff();

  // A prefix and the local date of a time; nothing without a time.
  static QString since(const QString& prefix, const std::optional<QDateTime>& time);

signals:
  void changed();

private:
  QCoro::Task<void> load();
  QCoro::Task<void> runTurnOn();
  QCoro::Task<void> runTurnOff();
  QCoro::Task<void> run(std::function<QCoro::Task<void>()> action, std::optional<QString> failureMessage);

  E2eeSettingsCardDeps deps_;
  bool hasKeys_ = false;
  std::optional<QDateTime> keysCreatedAt_;
  bool loadFailed_ = false;
  std::optional<RecoveryStatus> status_;
  bool busy_ = false;
  QString error_;
  TaskScope scope_;
};

}  // namespace lk
