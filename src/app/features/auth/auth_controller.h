#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/identity/firebase_auth_service.h"
#include "core/nas_plane/nas_auth_reply.h"
#include "features/auth/auth_account_deps.h"
#include "features/auth/auth_autologin_deps.h"
#include "features/auth/auth_state.h"
#include "features/auth/signin/oidc_loopback_auth_service.h"
#include "features/auth/signin/phone_otp_service.h"

namespace lk {

class FirebaseAuthService;
class SettingsRepository;
struct UserProfile;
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
  // Called once sign-out started its steps (the graph tells its listeners).
  std::function<void()> onSignOut;
  // What the interactive sign-ins, the account steps and sign-out take.
  AuthAccountDeps account;
  // What auto-login and NAS recognition take beyond those.
  AutoLoginDeps autoLogin;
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
  // The NAS was reset to its factory state: its tokens, cached profile and registry
  // entry go, no NAS is configured, and the state becomes the cloud-only one.
  QCoro::Task<void> handleDeviceReset(QString deviceId);
  // The user left or forgot the active NAS: only the status changes.
  Q_INVOKABLE void handleNasLeave();
  void enterTotpGate(bool setupRequired, const QString& totpToken);
  Q_INVOKABLE void clearSsoBootstrapMessage();
  // Brackets discovery puts around every claim and join.
  int beginClaim();
  void endClaim();

  // Called on every connection change: a moved address starts auto-login.
  void activeUrlMaybeChanged();
  // The notification list joins after the controller is made: it fills the seam.
  void setRefreshUnreadCount(std::function<void()> refresh) { deps_.refreshUnreadCount = std::move(refresh); }

  // The built-in steps the seams default to.
  QCoro::Task<void> builtInAutoLogin(int generation);

  // --- Auto-login and NAS recognition (auth_controller_autologin.cpp) ---
  // A step given a generation stops silently, without touching the state, once that
  // run is stale; without one it always runs to its end.
  // One full auto-login run (what makeAuthController installs as the run seam).
  QCoro::Task<void> runAutoLogin(int generation);
  // The NAS knew the user and its pair is stored: locks the encryption session, reads
  // the NAS profile, merges it with the account card and ends fullyAuthenticated (or
  // needsProfile without any name); a failure after the NAS answered still ends
  // fullyAuthenticated.
  QCoro::Task<void> applyFoundRecognize(std::optional<int> generation, std::optional<QString> registryKey);
  // Makes another registered NAS of the account active; true when one was configured
  // and the state set fullyAuthenticated, false when none (or the run went stale).
  QCoro::Task<bool> adoptRegisteredDevice(std::optional<int> generation);
  // firebaseOnly when the cloud user or the card has a name, else needsProfile.
  QCoro::Task<void> setFirebaseOnlyStatus(std::optional<int> generation);
  // The cached NAS session, else adoption, else setFirebaseOnlyStatus.
  QCoro::Task<void> fallbackToCachedSessionOrFirebaseOnly(std::optional<int> generation);
  // Whether the NAS at the connection's base address proves to be deviceId; failures: false.
  QCoro::Task<bool> rejectionCameFromProfileNas(QString deviceId);
  // Re-runs recognition against the active NAS (after a claim, join or NAS switch).
  QCoro::Task<void> syncFromNasSession();

  // --- Interactive sign-in and account steps (auth_controller_signin.cpp) ---
  // The cloud sign-ins: the state is untouched until the cloud accepted the user; their
  // failures reach the caller unchanged.
  QCoro::Task<void> signInWithEmail(QString email, QString password);
  QCoro::Task<void> signInWithGoogle();
  QCoro::Task<void> signInWithBrowser();
  // True when the payload signed the user in or opened a TOTP step; pending and error
  // answer false and change nothing. An ok payload without its tokens, or a TOTP one
  // without its token, throws.
  QCoro::Task<bool> applySSOCompletion(OIDCCompletionPayload payload);
  QCoro::Task<void> completeSSOLogin(TokenPair pair);
  // Texts a code to phone (to sign in without a cloud user, to link it with one).
  QCoro::Task<void> sendOtp(QString phone);
  std::optional<QString> otpMaskedPhone() const;
  // Never throws: false with lastOtpError set to the phone-code failure's text.
  QCoro::Task<bool> verifyOtp(QString code);
  QCoro::Task<void> completeProfile(QString email, QString firstName, QString lastName);
  QCoro::Task<void> completeTotpLogin(QString code);

signals:
  void stateChanged();

private:
  QCoro::Task<void> bootstrap();
  QCoro::Task<void> checkAutoLogin();
  QCoro::Task<void> dispatchAutoLogin(int generation);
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

  // --- Interactive sign-in and sign-out (auth_controller_signin.cpp, auth_controller_signout.cpp) ---
  struct LogoutCapture;
  QCoro::Task<void> finishInteractiveSignIn(FirebaseAuthCredential credential, std::optional<QString> email,
                                            std::optional<QString> phone, std::optional<bool> phoneVerified);
  QCoro::Task<void> ensureIdentity(FirebaseAuthCredential credential);
  QCoro::Task<void> recognizeAfterOtp(QString idToken);
  QCoro::Task<void> readLogoutTokens(std::shared_ptr<LogoutCapture> capture);
  QCoro::Task<void> clearOpenCacheOf(QString uid);
  QCoro::Task<void> signOutOfCloud();
  QCoro::Task<void> logoutAtNas(std::shared_ptr<LogoutCapture> capture);
  QCoro::Task<void> unmountDrives(std::shared_ptr<LogoutCapture> capture);
  QCoro::Task<void> clearNasTokensAfter(std::shared_ptr<LogoutCapture> capture);
  QCoro::Task<void> clearConnectionCache();
  QCoro::Task<void> tearDownAccountCard();
  std::optional<OtpRequest> pendingOtp_;

  // --- Auto-login and NAS recognition (auth_controller_autologin.cpp) ---
  bool stale(std::optional<int> generation) const { return generation && !isCurrentAutoLogin(*generation); }
  QCoro::Task<void> autoRecognize(QString idToken, std::optional<int> generation);
  QCoro::Task<void> autoRecognizeOffline(int generation);
  QCoro::Task<void> syncCardWithConnectedNas(std::shared_ptr<SettingsRepository> settings, UserProfile profile,
                                             std::optional<QString> registryKey);
  QCoro::Task<bool> hasCachedNasSession(std::optional<int> generation);

  TaskScope scope_;
};

}  // namespace lk
