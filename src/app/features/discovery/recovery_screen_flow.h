#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/nas_probes.h"
#include "core/network/nas_recovery.h"
#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

class ConnectionManager;
class RecoveryAcknowledgement;

// What the recovery screen is given. The restore dialog is the page's own.
struct RecoveryScreenInputs {
  NasRecovery recovery;
  std::function<QCoro::Task<RetryOutcome>()> retry;
  // Opens the release page; a page that does not open is no failure.
  std::function<QCoro::Task<void>()> checkForUpdates;
  std::function<void()> seeMyDevices;
  // The NAS's recovery now; none when it is healthy or did not answer usefully.
  std::function<QCoro::Task<std::optional<NasRecovery>>()> probe;
  std::function<void()> recoveryEnded;
  TimerSource* timers = nullptr;
  qint64 pollIntervalMs = 5000;
};

// What the route builds the screen from: the live connection, the probes, the
// acknowledgement and the release page's opener.
struct RecoveryRouteDeps {
  ConnectionManager* connection = nullptr;
  NasProbes* probes = nullptr;
  RecoveryAcknowledgement* acknowledgement = nullptr;
  UrlOpener openUrl;
  QString releasePageUrl;
  TimerSource* timers = nullptr;
  std::function<void(const QString& location)> routerGo;
};

// The screen's inputs as the connection stands now: its recovery (else the fallback),
// retry at the active URL of each tap, the probe at the active URL and profile of this
// moment, and "/" for leaving.
RecoveryScreenInputs recoveryRouteInputs(const RecoveryRouteDeps& deps);

// The recovery screen's state: the recovery shown, the retry flags and the 5 s poll
// that replaces the recovery or leaves once there is none. It lives as long as the
// screen; polling starts when it is made.
class RecoveryScreenFlow : public QObject {
  Q_OBJECT
  // {icon, title, message, actions: [{kind, label}]} of the recovery shown.
  Q_PROPERTY(QVariantMap copy READ copy NOTIFY changed)
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  Q_PROPERTY(bool retrying READ retrying NOTIFY changed)
  Q_PROPERTY(bool alreadyRetrying READ alreadyRetrying NOTIFY changed)
  Q_PROPERTY(bool retryForbidden READ retryForbidden NOTIFY changed)
  Q_PROPERTY(bool retryFailed READ retryFailed NOTIFY changed)

public:
  explicit RecoveryScreenFlow(RecoveryScreenInputs inputs, QObject* parent = nullptr);
  ~RecoveryScreenFlow() override;

  QVariantMap copy() const;
  QString kind() const { return recovery_.kind; }
  const NasRecovery& recovery() const { return recovery_; }
  bool retrying() const { return retrying_; }
  bool alreadyRetrying() const { return alreadyRetrying_; }
  bool retryForbidden() const { return retryForbidden_; }
  bool retryFailed() const { return retryFailed_; }

  // "Try again": only while no retry is shown as under way.
  Q_INVOKABLE void retry();
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void seeMyDevices();

signals:
  void changed();

private:
  QCoro::Task<void> runRetry();
  QCoro::Task<void> poll();
  QCoro::Task<void> openReleasePage();
  void leaveWith(const std::function<void()>& action);

  RecoveryScreenInputs inputs_;
  NasRecovery recovery_;
  bool retrying_ = false;
  bool alreadyRetrying_ = false;
  bool retryForbidden_ = false;
  bool retryFailed_ = false;
  std::optional<Timer> poll_;
  TaskScope scope_;
};

}  // namespace lk
