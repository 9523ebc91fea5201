#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class ApiException;
class AuthController;
class SettingsRepository;

// The user text of a two-factor error of the NAS: by code, else the NAS's message.
QString totpErrorMessage(const ApiException& error);

// What the two TOTP screens take from the graph.
struct TotpFlowDeps {
  AuthController* auth = nullptr;
  // The settings repository over the active NAS client (asked at each call).
  std::function<std::shared_ptr<SettingsRepository>()> settings;
  // Re-reads the two-factor status shown in settings; not awaited, errors ignored.
  std::function<void()> refreshTotpStatus;
  // Puts a text on the clipboard.
  std::function<void(QString)> copyText;
  // A 4 s snack bar.
  std::function<void(QString)> notify;
  // The user-started sign-out, through the logout gate.
  std::function<void()> signOut;
};

struct TotpSetupState {
  Q_GADGET
  Q_PROPERTY(QString phase MEMBER phase)
  Q_PROPERTY(QString error MEMBER error)
  Q_PROPERTY(QString secret MEMBER secret)
  Q_PROPERTY(QString otpauthUrl MEMBER otpauthUrl)
  Q_PROPERTY(QStringList backupCodes MEMBER backupCodes)
  Q_PROPERTY(bool saved MEMBER saved)
  Q_PROPERTY(bool busy MEMBER busy)

public:
  // loading, error, enterCode, backupCodes, finishLogin
  QString phase = QStringLiteral("loading");
  QString error;
  QString secret;
  QString otpauthUrl;
  QStringList backupCodes;
  bool saved = false;
  bool busy = false;
  bool operator==(const TotpSetupState&) const = default;
};

// The set-up screen's flow: enrolment at the NAS, the backup codes, and (when the
// sign-in forced the set-up) the first sign-in code. It lives as long as the screen,
// so answers that arrive after the screen closed change nothing.
class TotpSetupFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::TotpSetupState state READ state NOTIFY stateChanged)
  // The sign-in forced the set-up (read live from the sign-in state).
  Q_PROPERTY(bool forced READ forced NOTIFY forcedChanged)

public:
  explicit TotpSetupFlow(TotpFlowDeps deps, QObject* parent = nullptr);
  ~TotpSetupFlow() override;

  const TotpSetupState& state() const { return state_; }
  bool forced() const;

  Q_INVOKABLE void load();
  Q_INVOKABLE void confirm(const QString& code);
  Q_INVOKABLE void setSaved(bool saved);
  // Forced: on to finishLogin (false). Otherwise true: the screen may close.
  Q_INVOKABLE bool leaveBackupCodes();
  Q_INVOKABLE void finishLogin(const QString& code);
  Q_INVOKABLE void copyManualKey();
  Q_INVOKABLE void copyAllBackupCodes();
  Q_INVOKABLE void clearError();
  Q_INVOKABLE void signOut();
  // Back navigation: refused in backupCodes until the saved box is ticked.
  Q_INVOKABLE bool canLeave() const;

signals:
  void stateChanged();
  void forcedChanged();

private:
  QCoro::Task<void> runLoad(int run);
  QCoro::Task<void> runConfirm(QString code);
  QCoro::Task<void> runFinish(QString code);
  std::optional<QString> totpToken() const;
  void setState(TotpSetupState next);

  TotpFlowDeps deps_;
  TotpSetupState state_;
  bool lastForced_ = false;
  int loads_ = 0;
  TaskScope scope_;
};

struct TotpVerifyState {
  Q_GADGET
  Q_PROPERTY(bool backupMode MEMBER backupMode)
  Q_PROPERTY(bool busy MEMBER busy)
  Q_PROPERTY(QString error MEMBER error)

public:
  bool backupMode = false;
  bool busy = false;
  QString error;
  bool operator==(const TotpVerifyState&) const = default;
};

// The verification screen's flow: an authenticator or a backup code finishes the
// pending sign-in.
class TotpVerifyFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::TotpVerifyState state READ state NOTIFY stateChanged)

public:
  explicit TotpVerifyFlow(TotpFlowDeps deps, QObject* parent = nullptr);
  ~TotpVerifyFlow() override;

  const TotpVerifyState& state() const { return state_; }

  // The backup code in backup mode, else the authenticator code.
  Q_INVOKABLE void verify(const QString& code, const QString& backupCode);
  Q_INVOKABLE void toggleBackupCode();
  Q_INVOKABLE void clearError();
  Q_INVOKABLE void signOut();

signals:
  void stateChanged();

private:
  QCoro::Task<void> runVerify(QString code);
  void setState(TotpVerifyState next);

  TotpFlowDeps deps_;
  TotpVerifyState state_;
  TaskScope scope_;
};

}  // namespace lk
