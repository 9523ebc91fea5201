#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/account/nas_identity_hydration.h"
#include "core/network/nas_probes.h"
#include "core/utils/task_scope.h"
#include "features/auth/signin/oidc_loopback_auth_service.h"

namespace lk {

class AuthController;

// The login screen's own flow state: the browser attempt and the single sign-on of
// the screen shown now. It lives as long as the screen, so answers that arrive after
// the screen closed change nothing.
struct LoginScreenState {
  Q_GADGET
  Q_PROPERTY(bool waiting MEMBER waiting)
  Q_PROPERTY(QString browserError MEMBER browserError)
  Q_PROPERTY(bool ssoBusy MEMBER ssoBusy)
  Q_PROPERTY(QString ssoMessage MEMBER ssoMessage)
  Q_PROPERTY(bool ssoAwaitingOtp MEMBER ssoAwaitingOtp)
  Q_PROPERTY(bool ssoEnabled MEMBER ssoEnabled)
  Q_PROPERTY(QString ssoDisplayName MEMBER ssoDisplayName)

public:
  bool waiting = false;
  QString browserError;
  bool ssoBusy = false;
  QString ssoMessage;  // the screen's own; the controller's shows when empty
  bool ssoAwaitingOtp = false;
  // The active NAS's single-sign-on information (not available while loading).
  bool ssoEnabled = false;
  QString ssoDisplayName;
  bool operator==(const LoginScreenState&) const = default;
};

// What the screen takes from the graph.
struct LoginFlowDeps {
  AuthController* auth = nullptr;
  // Single sign-on at a NAS base with an optional confirmation code.
  std::function<QCoro::Task<OIDCCompletionPayload>(QUrl base, QString otp)> ssoSignIn;
  // The active NAS base address (empty: none), read at each use.
  std::function<QString()> activeUrl;
  // The active NAS's device id: a completion that arrives once another NAS is active
  // stores nothing.
  std::function<std::optional<QString>()> activeDeviceId;
  // Calls back (in context) whenever the active address may have moved.
  std::function<void(QObject* context, std::function<void()> changed)> watchActiveUrl;
  std::function<QCoro::Task<SsoLoginInfo>(QString baseUrl)> fetchSsoInfo;
  // Whether the identity signs in through the system browser (the desktop form).
  std::function<bool()> signsInThroughBrowser;
  // Whether the page the browser sign-in opens answers now; none: it is not asked.
  std::function<QCoro::Task<bool>()> signInPageReachable;
  std::function<void()> openPrivacyPolicy;
};

// The failure texts of the browser and single sign-on.
QString signInFailureText(const std::exception_ptr& failure);

class LoginFlow : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::LoginScreenState state READ state NOTIFY stateChanged)
  Q_PROPERTY(bool browserForm READ browserForm CONSTANT)

public:
  explicit LoginFlow(LoginFlowDeps deps, QObject* parent = nullptr);
  ~LoginFlow() override;

  const LoginScreenState& state() const { return state_; }
  bool browserForm() const;

  // A new attempt supersedes the one waiting ("Start again").
  Q_INVOKABLE void signInWithBrowser();
  // Single sign-on without a code, or confirming the code an administrator gave
  // (trimmed; an empty code does nothing).
  Q_INVOKABLE void signInWithSso();
  Q_INVOKABLE void confirmSsoCode(const QString& code);
  Q_INVOKABLE void openPrivacyPolicy();

signals:
  void stateChanged();

private:
  QCoro::Task<void> browserAttempt(int attempt);
  QCoro::Task<void> ssoAttempt(QString otp);
  QCoro::Task<void> loadSsoInfo(int load);
  QCoro::Task<void> checkSignInPage();
  void activeUrlMaybeChanged();
  void setState(LoginScreenState next);

  LoginFlowDeps deps_;
  LoginScreenState state_;
  int attempts_ = 0;
  int ssoLoads_ = 0;
  QString lastActiveUrl_;
  TaskScope scope_;
};

}  // namespace lk
