#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/nas_device.h"
#include "core/utils/pending.h"
#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "features/auth/auth_account_deps.h"

namespace lk {

struct AppConfig;
class AccountCardStore;
class ConnectionManager;
class DeviceConnectivity;
class DeviceRegistry;
class FirebaseAuthService;
class FirebaseTokenNotifier;
class HttpClient;
class HttpInterceptor;
class InstallIdentity;
class LocalIdentityGuard;
class LocalNasPortNotifier;
class NasIdentityHydrator;
class NasProbes;
class NasPurgeGenerations;
class NasTokenStore;
class NoticeQueue;
class OwnedHttpClients;
class RevocableTokenStore;
class RevocationStore;
class SecureStorage;
class TimerSource;
class UserNamespace;
// The auth feature's own.
class AuthController;
class AuthRepository;
class OIDCLoopbackAuthService;
class PhoneOtpClient;
struct AutoLoginDeps;
struct LoginFlowDeps;
struct OIDCCompletionPayload;
struct PhoneFlowDeps;
struct ProfileFlowDeps;
struct SignInDeps;
struct TotpFlowDeps;

// What the sign-in feature takes: core services (asked when first needed, as the
// graph builds them lazily) and the graph's signals and other features' steps.
struct AuthDeps {
  const AppConfig* config = nullptr;
  TimerSource* timers = nullptr;
  // The owner of the clients made here (SSO info, the NAS logout): closed after the module.
  OwnedHttpClients* clients = nullptr;
  UrlOpener urlOpener;
  // Where this computer's NAS service is looked for.
  LocalNasEndpoint localNas;
  // What the sign-in services are built on (the graph's cloud identity takes the same).
  std::function<SignInDeps()> signInDeps;
  // The bug reporter's interceptor for a client built now; none before it is installed.
  std::function<std::shared_ptr<HttpInterceptor>()> bugReportInterceptor;

  // The cloud identity (none once the graph is gone), its token notifier, the
  // start-up's init-settled signal (read when the controller is made) and a fresh
  // ID token within 6 s.
  std::function<std::shared_ptr<FirebaseAuthService>()> identity;
  std::function<FirebaseTokenNotifier*()> firebaseToken;
  std::function<std::shared_ptr<Pending<void>>()> initSettled;
  std::function<QCoro::Task<std::optional<QString>>()> freshIdToken;
  // The active NAS's main client, asked at each call (none once the graph is gone).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  std::function<ConnectionManager*()> connectionManager;
  std::function<std::shared_ptr<RevocableTokenStore>()> tokenStore;
  std::function<std::shared_ptr<NasTokenStore>()> nasTokenStore;
  std::function<std::shared_ptr<SecureStorage>()> secureStorage;
  std::function<InstallIdentity*()> installIdentity;
  std::function<DeviceConnectivity*()> deviceConnectivity;
  std::function<NasProbes*()> nasProbes;
  std::function<LocalNasPortNotifier*()> localNasPort;
  std::function<std::shared_ptr<DeviceRegistry>()> deviceRegistry;
  std::function<std::shared_ptr<AccountCardStore>()> accountCardStore;
  std::function<std::shared_ptr<NasIdentityHydrator>()> nasIdentityHydrator;
  std::function<std::shared_ptr<RevocationStore>()> revocationStore;
  std::function<LocalIdentityGuard*()> localIdentityGuard;
  std::function<NasPurgeGenerations*()> purgeGenerations;
  std::function<UserNamespace*()> userNamespace;
  std::function<NoticeQueue*()> notices;

  // Callbacks and seams: each one left empty does nothing.
  // The graph's signedOut and signInHandedBack, a router push, the sign-out the user
  // starts (the logout gate first).
  std::function<void()> signedOut;
  std::function<void()> signInHandedBack;
  std::function<void(QString location)> routerPush;
  std::function<void()> requestSignOut;
  // Seams, read at each call: the encryption session's lock, the settings state's
  // invalidation, the open cache of one user's folder (empty: nothing to clear), and
  // the settings controller's two-factor status re-read (empty: none).
  std::function<void()> lockEncryptionSession;
  std::function<void()> invalidateSettingsController;
  std::function<QCoro::Task<void>(QString userDir)> clearOpenCacheIn;
  std::function<std::function<void()>()> refreshTotpStatusSeam;
  // Sign-out steps over what the graph and other features own: the data plane's
  // sessions, the connection reset (and the offline queue's emptying), every drive
  // unmounted with the session's token revoked, the account card's refresh and
  // its drop.
  std::function<void()> purgeAllSessions;
  std::function<void()> resetConnection;
  std::function<QCoro::Task<void>(SignedOutNasSession session)> unmountAllAtSignOut;
  std::function<void()> refreshAccountCard;
  std::function<void()> invalidateAccountCard;
  // The push service: registration on a change into full sign-in (not awaited), and
  // the token a logout sends (none: no token).
  std::function<void()> registerPushOnLogin;
  std::function<QCoro::Task<std::optional<QString>>()> pushTokenForLogout;
};

// Builds the sign-in feature's objects on first use and owns them: the sign-in
// state, the active NAS's sign-in endpoints, the browser and phone sign-ins, the
// two-factor status and what the sign-in screens' flows take.
class AuthModule {
public:
  explicit AuthModule(AuthDeps deps);
  ~AuthModule();
  AuthModule(const AuthModule&) = delete;
  AuthModule& operator=(const AuthModule&) = delete;

  // The sign-in state.
  AuthController& authController();
  // The sign-in state if it was made (none otherwise; nothing is built).
  AuthController* authControllerIfMade() { return auth_.get(); }
  // The active NAS's sign-in endpoints over the main client, the token store and the
  // install identity; a new one once the main client was rebuilt.
  std::shared_ptr<AuthRepository> authRepository();
  // What a login screen's own flow takes (the screen owns the flow).
  LoginFlowDeps loginFlowDeps();
  // Sign-in steps: what the phone, profile completion and TOTP screens' flows take.
  PhoneFlowDeps phoneFlowDeps();
  ProfileFlowDeps profileFlowDeps();
  TotpFlowDeps totpFlowDeps();
  // Company sign-in through the NAS (an OIDC loopback), and the phone one-time codes
  // of the current identity (rebuilt with it).
  OIDCLoopbackAuthService& oidcLoopback();
  PhoneOtpClient& phoneOtp();
  // The phone codes are the identity's: dropped when the identity is, built again
  // with the next one.
  void invalidatePhoneOtp();

private:
  AutoLoginDeps autoLoginDeps();  // auto-login
  AuthAccountDeps authAccountDeps();
  QCoro::Task<OIDCCompletionPayload> ssoSignIn(QUrl base, QString otp);

  AuthDeps deps_;
  std::shared_ptr<AuthRepository> authRepository_;  // auto-login
  std::weak_ptr<HttpClient> authRepositoryDio_;     // auto-login
  std::unique_ptr<OIDCLoopbackAuthService> oidcLoopback_;
  std::unique_ptr<PhoneOtpClient> phoneOtp_;
  // Reset first in the destructor: its runs and listeners read what is above.
  std::unique_ptr<AuthController> auth_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
