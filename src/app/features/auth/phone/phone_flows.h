#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/auth/signin/phone_number_rules.h"
#include "features/auth/signin_hints.h"

namespace lk {

class AuthController;

// What the phone form and the code screen take from the graph.
struct PhoneFlowDeps {
  AuthController* auth = nullptr;
  // Pushes a location on the router's stack (the code screen: "/otp").
  std::function<void(QString)> push;
  // A snack bar (4 s).
  std::function<void(QString)> notify;
};

struct PhoneEntryState {
  Q_GADGET
  Q_PROPERTY(bool sending MEMBER sending)
  Q_PROPERTY(bool blocked MEMBER blocked)

public:
  bool sending = false;
  // The human check is required and holds no token.
  bool blocked = false;
  bool operator==(const PhoneEntryState&) const = default;
};

// The phone entry form: a country code and a national number, checked and sent.
// Lives as long as the form.
class PhoneEntryFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::PhoneEntryState state READ state NOTIFY stateChanged)

public:
  explicit PhoneEntryFlow(PhoneFlowDeps deps, QObject* parent = nullptr);
  ~PhoneEntryFlow() override;

  const PhoneEntryState& state() const { return state_; }

  // A new country code: the number re-cut to its limit (the caller writes it back
  // when it changed); the formatter follows the new code.
  Q_INVOKABLE QString setCountryCode(const QString& code, const QString& national);
  // An edit of the number field ({text, cursor} in and out).
  Q_INVOKABLE QVariantMap formatNumber(const QString& text, int cursor);
  // The number field's check: its message, or empty.
  Q_INVOKABLE QString numberError(const QString& code, const QString& national) const;
  // Sends unless sending or blocked; an invalid number stops at the check.
  Q_INVOKABLE void send(const QString& code, const QString& national);
  Q_INVOKABLE void humanCheckPassed(const QString& token);
  Q_INVOKABLE void humanCheckCleared();

signals:
  void stateChanged();

private:
  QCoro::Task<void> runSend(QString phone);
  void setState(PhoneEntryState next);
  bool blocked() const;

  PhoneFlowDeps deps_;
  PhoneEntryState state_;
  QString countryCode_ = QStringLiteral("+91");
  PhoneNationalFormatter formatter_;
  HumanCheckGate gate_;
  bool checkPassed_ = false;  // the gate holds a token
  TaskScope scope_;
};

struct OtpScreenState {
  Q_GADGET
  Q_PROPERTY(bool verifying MEMBER verifying)
  Q_PROPERTY(bool resending MEMBER resending)
  Q_PROPERTY(bool blocked MEMBER blocked)
  Q_PROPERTY(QString error MEMBER error)

public:
  bool verifying = false;
  bool resending = false;
  bool blocked = false;
  QString error;
  bool operator==(const OtpScreenState&) const = default;
};

// The code screen: verifies the texted code, sends it again.
class OtpFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::OtpScreenState state READ state NOTIFY stateChanged)
  // The controller's masked number of the last send (empty: none); it changes with
  // the sign-in state's phone.
  Q_PROPERTY(QString maskedPhone READ maskedPhone NOTIFY maskedPhoneChanged)

public:
  explicit OtpFlow(PhoneFlowDeps deps, QObject* parent = nullptr);
  ~OtpFlow() override;

  const OtpScreenState& state() const { return state_; }
  QString maskedPhone() const;

  Q_INVOKABLE void verify(const QString& code);
  Q_INVOKABLE void resend();
  Q_INVOKABLE void clearError();
  Q_INVOKABLE void humanCheckPassed(const QString& token);
  Q_INVOKABLE void humanCheckCleared();

signals:
  void stateChanged();
  void maskedPhoneChanged();

private:
  QCoro::Task<void> runVerify(QString code);
  QCoro::Task<void> runResend(QString phone);
  void setState(OtpScreenState next);
  bool blocked() const;

  PhoneFlowDeps deps_;
  OtpScreenState state_;
  QString lastPhone_;
  HumanCheckGate gate_;
  bool checkPassed_ = false;  // the gate holds a token
  TaskScope scope_;
};

}  // namespace lk
