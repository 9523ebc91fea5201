#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/auth/auth_state.h"

namespace lk {

class FirebaseAuthService;
class FirebaseTokenNotifier;
class AuthController;

// What the controller takes from the rest of the application. The auto-login run,
// its fallback and the sign-out's own work are seams that the sign-in steps fill.
struct AuthControllerDeps {
  // The current cloud identity (read at each use: the start-up may replace it).
  std::function<std::shared_ptr<FirebaseAuthService>()> identity;
  // The current ID token; its changes (not the first value) start auto-login.
  FirebaseTokenNotifier* token = nullptr;
  // The active NAS address; AuthController::activeUrlMaybeChanged is called on every
  // connection change and starts auto-login when the address moved.
  std::function<QString()> activeUrl;
  // Completes when the cloud identity's initialisation has settled; none: settled.
  std::shared_ptr<Pending<void>> initSettled;
  // One auto-login run of generation g; none: the built-in run (no cloud user:
  // unauthenticated; a user: the cloud-only state).
  std::function<QCoro::Task<void>(AuthController&, int generation)> runAutoLogin;
  // The fallback after a failed run; none: the cloud-only state.
  std::function<QCoro::Task<void>(AuthController&, int generation)> fallbackToCachedSessionOrFirebaseOnly;
  // On a change into fullyAuthenticated: push registration and the unread count,
  // neither awaited.
  std::function<void()> registerPushOnLogin;
  std::function<void()> refreshUnreadCount;
  // What sign-out drops beyond the state (sessions, tokens, the cloud user).
  std::function<void()> onSignOut;
};

// Owns the sign-in state: starts auto-login after the start-up and on every change of
// the cloud token or the active NAS address, numbers the runs so that only the newest
// one changes the state, and carries the steps that change it.
class AuthController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::AuthState state READ state NOTIFY stateChanged)

public:
  explicit AuthController(AuthControllerDeps deps, QObject* parent = nullptr);
  ~AuthController() override;

  const AuthState& state() const { return state_; }

  // The steps of auto-login and sign-in replace the state through these.
  void setState(AuthState next);
  void update(const AuthState::Changes& changes) { setState(state_.copyWith(changes)); }

  // The run generation and whether g is still the newest run.
  int autoLoginGeneration() const { return generation_; }
  bool isCurrentAutoLogin(int generation) const { return generation == generation_; }
  bool recognized() const { return recognized_; }
  void setRecognized(bool recognized) { recognized_ = recognized; }
  int claimsInFlight() const { return claimsInFlight_; }
  int claimEpoch() const { return claimEpoch_; }
  const std::optional<QString>& lastOtpError() const { return lastOtpError_; }

  // Every run in flight becomes stale and the signed-out state is installed at once.
  Q_INVOKABLE void signOut();
  // The NAS was reset, or the user left it: the cloud-only state.
  void handleDeviceReset(const QString& deviceId);
  Q_INVOKABLE void handleNasLeave();
  void enterTotpGate(bool setupRequired, const QString& totpToken);
  Q_INVOKABLE void clearSsoBootstrapMessage();
  // Brackets discovery puts around every claim and join.
  int beginClaim();
  void endClaim();

  // Called on every connection change: a moved address starts auto-login.
  void activeUrlMaybeChanged();

  // The built-in steps the seams default to.
  QCoro::Task<void> builtInAutoLogin(int generation);

signals:
  void stateChanged();

private:
  QCoro::Task<void> bootstrap();
  QCoro::Task<void> checkAutoLogin();
  QCoro::Task<void> runAutoLogin(int generation);
  QCoro::Task<void> fallback(int generation);
  void startCheck();

  AuthControllerDeps deps_;
  AuthState state_;
  QString lastActiveUrl_;
  bool recognized_ = false;
  int generation_ = 0;
  int claimsInFlight_ = 0;
  int claimEpoch_ = 0;
  std::optional<QString> lastOtpError_;
  TaskScope scope_;
};

}  // namespace lk
