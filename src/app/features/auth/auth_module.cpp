/*
 * Wires the sign-in controller and the sign-in screens' flows to the services of the rest of the
 * application, mostly as small callbacks. authController() is the hub: on first use it gathers the
 * account and auto-login callbacks, has the factory build the controller and keeps it, and the
 * flow getters hand out a pointer to that same controller. Callbacks that reach back into the
 * module capture a life token from its scope and test it before touching deps_; the others capture
 * the service itself and need no test. Some services are looked up once, while the callbacks are
 * built, and others at every call, which decides whether a later replacement is noticed.
 */
#include "features/auth/auth_module.h"

#include "core/account/account_card_store.h"
#include "core/account/device_registry.h"
#include "core/account/nas_identity_hydration.h"
#include "core/account/revocation_store.h"
#include "core/api/nas_dio.h"
#include "core/api/nas_purge_generations.h"
#include "core/api/token_store.h"
#include "core/http/owned_http_clients.h"
#include "core/identity/firebase_auth_service.h"
#include "core/identity/local_identity_guard.h"
#include "core/identity/user_namespace.h"
#include "core/network/connection_manager.h"
#include "core/network/device_connectivity.h"
#include "core/network/local_nas_port.h"
#include "core/network/nas_probes.h"
#include "core/storage/secure_storage.h"
#include "core/utils/app_config.h"
#include "core/utils/shell/notice_queue.h"
#include "features/auth/auth_autologin_deps.h"
#include "features/auth/auth_factory.h"
#include "features/auth/auth_repository.h"
#include "features/auth/login/login_flow.h"
#include "features/auth/phone/phone_flows.h"
#include "features/auth/profile/profile_flow.h"
#include "features/settings/settings_repository.h"
#include "features/auth/signin/oidc_loopback_auth_service.h"
#include "features/auth/signin/phone_otp_service.h"
#include "features/auth/signin/sign_in_errors.h"
#include "features/auth/signin/sign_in_factory.h"
#include "features/auth/totp/totp_flows.h"

namespace lk {
namespace {

// A task with no work in it, for callbacks that must return something awaitable even when the
// module is gone or their step was left empty.
QCoro::Task<void> nothingToDo() { co_return; }

// Sign-in's write of the user's name to the NAS; the profile it answers is not used.
QCoro::Task<void> updateNasProfileOf(std::shared_ptr<SettingsRepository> settings, QString email, QString displayName) {
  // The argument order flips here: the callback gets email then name, updateProfile takes name
  // then email. Both are QString, so the compiler would not notice a swap.
  co_await settings->updateProfile(std::move(displayName), std::move(email));
}

// Auto-login: no registered NAS, and a returning sign-in's hydration of the NAS.
QCoro::Task<QList<ConnectionProfile>> noRegisteredProfiles() { co_return QList<ConnectionProfile>(); }
QCoro::Task<void> hydrateQuietly(std::shared_ptr<NasIdentityHydrator> hydrator, ConnectionProfile profile, QString role,
                                 std::optional<QString> registryKey) {
  // The hydrator is a by-value parameter, so the coroutine itself keeps it alive until the
  // hydration ends.
  co_await hydrator->hydrate(std::move(profile), NasTouch::returningLogin, nullptr, std::move(registryKey),
                             std::move(role));
}

// login screen: the identity's look at its sign-in page (kept alive while it looks).
QCoro::Task<bool> signInPageReachableOf(std::shared_ptr<FirebaseAuthService> auth) {
  // Without an identity there is nothing to ask, and the answer is true, the same as for a
  // reachable page.
  if (!auth) co_return true;
  const bool reachable = co_await auth->signInPageReachable();
  co_return reachable;
}

}  // namespace

AuthModule::AuthModule(AuthDeps deps) : deps_(std::move(deps)) {}

// The scope is still alive while this body runs, so callbacks fired by the controller's teardown
// still get through to deps_. The members go afterwards in reverse order of declaration, scope_
// first, which is why it has to stay the last one declared.
AuthModule::~AuthModule() {
  // Sign-in first: its runs and listeners read the services below.
  auth_.reset();
}

AuthController& AuthModule::authController() {
  if (auth_) return *auth_;
  AuthControllerDeps deps;
  TaskScope::Life life = scope_.life();
  // Asked again at each call, so the controller follows a replaced identity. The token notifier,
  // the connection manager and the init-settled signal are instead read once, here.
  deps.identity = [this, life]() -> std::shared_ptr<FirebaseAuthService> { return life ? deps_.identity() : nullptr; };
  deps.token = deps_.firebaseToken();
  ConnectionManager* manager = deps_.connectionManager();
  deps.activeUrl = [manager] { return manager->activeUrl(); };
  deps.initSettled = deps_.initSettled();
  deps.onSignOut = [this, life] {
    if (life && deps_.signedOut) deps_.signedOut();
  };
  deps.registerPushOnLogin = [this, life] {
    if (life && deps_.registerPushOnLogin) deps_.registerPushOnLogin();
  };
  // authAccountDeps() sets neither authRepository nor lockEncryption nor invalidateSettings; the
  // three checks below fill them in and would keep a value that was already there.
  deps.account = authAccountDeps();
  // Auto-login and NAS recognition.
  if (!deps.account.authRepository)
    deps.account.authRepository = [this, life]() -> std::shared_ptr<AuthRepository> {
      // Goes through the getter at each call instead of holding one repository, so a rebuilt main
      // client is picked up by the next call.
      return life ? authRepository() : nullptr;
    };
  deps.autoLogin = autoLoginDeps();
  if (!deps.account.lockEncryption)
    deps.account.lockEncryption = [this, life] {
      if (life && deps_.lockEncryptionSession) deps_.lockEncryptionSession();
    };
  if (!deps.account.invalidateSettings)
    deps.account.invalidateSettings = [this, life] {
      if (!life) return;
      if (deps_.invalidateSettingsController) deps_.invalidateSettingsController();
    };
  auth_ = makeAuthController(std::move(deps));
  return *auth_;
}

// Auto-login and NAS recognition.
std::shared_ptr<AuthRepository> AuthModule::authRepository() {
  std::shared_ptr<HttpClient> client = deps_.mainClient();
  // The repository is reused as long as the main client is the same object. With client A on two
  // calls, both get one repository; once mainClient() answers B, the comparison fails and a new
  // one is made over B. Holders of the old repository keep it through their own shared_ptr.
  if (authRepository_ && authRepositoryDio_.lock() == client) return authRepository_;
  // The repository keeps the install identity by reference, so that object must outlive every
  // repository handed out.
  authRepository_ = std::make_shared<AuthRepository>(client, deps_.tokenStore(), *deps_.installIdentity());
  authRepositoryDio_ = client;
  return authRepository_;
}

// Nothing here captures the module, hence no life checks. The connectivity, manager and probes are
// raw pointers, though, and must outlive the controller that holds these callbacks.
AutoLoginDeps AuthModule::autoLoginDeps() {
  AutoLoginDeps d;
  d.timers = deps_.timers;
  d.freshIdToken = deps_.freshIdToken;
  DeviceConnectivity* connectivity = deps_.deviceConnectivity();
  d.deviceOnline = [connectivity] { return connectivity->online(); };
  ConnectionManager* manager = deps_.connectionManager();
  d.connectionProfile = [manager] { return manager->profile(); };
  d.connectionBaseUrl = [manager] { return manager->state().baseUrl; };
  d.configure = [manager](ConnectionProfile profile) { return manager->configure(std::move(profile)); };
  NasProbes* probes = deps_.nasProbes();
  d.probeDeviceId = [probes](QString baseUrl, QString deviceId) {
    return probes->probeNasDeviceId(std::move(baseUrl), std::move(deviceId));
  };
  d.probeIdentity = [probes](QString baseUrl, QString deviceId) {
    return probes->probeNasIdentity(std::move(baseUrl), std::move(deviceId));
  };
  std::shared_ptr<DeviceRegistry> registry = deps_.deviceRegistry();
  d.registry = [registry] { return registry; };
  std::shared_ptr<AccountCardStore> cards = deps_.accountCardStore();
  // The test run's registry knows no NAS, and so lists none.
  const bool listsNone = std::dynamic_pointer_cast<NoopDeviceRegistry>(registry) != nullptr;
  // A plain lambda that returns a task, not a coroutine itself: a coroutine lambda would read its
  // captures from the closure, which may be gone when it resumes, while a function's by-value
  // parameters live in the coroutine.
  d.registeredProfiles = [cards, listsNone]() -> QCoro::Task<QList<ConnectionProfile>> {
    if (listsNone) return noRegisteredProfiles();
    return registeredNasProfiles(cards);
  };
  d.cardStore = [cards] { return cards; };
  // Takes the function that answers the main client, not a client, so this one repository is not
  // tied to the client of the moment.
  auto settings = std::make_shared<SettingsRepository>(deps_.mainClient);
  d.settings = [settings] { return settings; };
  std::shared_ptr<NasIdentityHydrator> hydrator = deps_.nasIdentityHydrator();
  d.hydrateReturningLogin = [hydrator](ConnectionProfile profile, QString role, std::optional<QString> registryKey) {
    return hydrateQuietly(hydrator, std::move(profile), std::move(role), std::move(registryKey));
  };
  // The desktop starts without a NAS host hint.
  d.takeNasHint = [] { return std::optional<QString>(); };
  return d;
}

// Sign-in and sign-out steps.
AuthAccountDeps AuthModule::authAccountDeps() {
  AuthAccountDeps a;
  TaskScope::Life life = scope_.life();
  LocalIdentityGuard* guard = deps_.localIdentityGuard();
  a.ensureIdentity = [guard](std::optional<QString> uid) { return guard->ensure(std::move(uid)); };
  // The pointer is good only until invalidatePhoneOtp() runs, so ask for it anew before each use;
  // it is null once the module is gone.
  a.phoneOtp = [this, life]() -> PhoneOtpClient* { return life ? &phoneOtp() : nullptr; };
  std::shared_ptr<RevocableTokenStore> active = deps_.tokenStore();
  a.saveActiveTokens = [active](QString access, QString refresh) {
    return active->save(std::move(access), std::move(refresh));
  };
  a.activeAccessToken = [active] { return active->access(); };
  a.clearActiveTokens = [active] { return active->clear(); };
  ConnectionManager* manager = deps_.connectionManager();
  a.activeDeviceId = [manager]() -> std::optional<QString> {
    if (!manager->profile()) return std::nullopt;
    return manager->profile()->deviceId;
  };
  std::shared_ptr<RevocationStore> revocations = deps_.revocationStore();
  a.withdrawRevocation = [revocations](QString deviceId, std::optional<QString> registryKey) {
    return withdrawRevocationBestEffort(revocations, std::move(deviceId), std::move(registryKey));
  };
  std::shared_ptr<AccountCardStore> cards = deps_.accountCardStore();
  TimerSource* timers = deps_.timers;
  a.writeCardProfile = [cards, timers](QString displayName, QString email, QString phone) {
    CardProfile profile;
    profile.displayName = std::move(displayName);
    profile.email = std::move(email);
    profile.phone = std::move(phone);
    // The time comes from the injected timer source and not the system clock directly, and is
    // converted to UTC before it is stored.
    profile.updatedAt = CardTime(timers->now().toUTC());
    return cards->writeProfile(std::move(profile));
  };
  a.removeCardNas = [cards](QString deviceId) { return cards->removeNas(std::move(deviceId)); };
  a.refreshAccountCard = [this, life] {
    if (life && deps_.refreshAccountCard) deps_.refreshAccountCard();
  };
  auto settings = std::make_shared<SettingsRepository>(deps_.mainClient);
  a.updateNasProfile = [settings](QString email, QString displayName) {
    return updateNasProfileOf(settings, std::move(email), std::move(displayName));
  };
  NasPurgeGenerations* purge = deps_.purgeGenerations();
  a.forgetPurgeGeneration = [purge](QString deviceId) { purge->forget(deviceId); };
  std::shared_ptr<DeviceRegistry> registry = deps_.deviceRegistry();
  a.forgetRegisteredDevice = [registry](QString deviceId) { return registry->forget(std::move(deviceId)); };
  a.configureWithoutProfile = [manager] { return manager->configure(std::nullopt); };
  UserNamespace* users = deps_.userNamespace();
  // Reads and clears in one step: with user "u1" open, the first call answers "u1" and a second
  // one nothing. The caller must keep the answer, since clearOpenCacheOf needs that uid and can no
  // longer find it in the namespace.
  a.takeOpenCacheUser = [users] {
    std::optional<QString> uid = users->currentUid();
    users->setCurrentUid(std::nullopt);
    return uid;
  };
  a.clearOpenCacheOf = [this, life, users](QString uid) {
    if (!life || !deps_.clearOpenCacheIn) return nothingToDo();
    return deps_.clearOpenCacheIn(users->dirForUid(uid));
  };
  a.purgeAllSessions = [this, life] {
    if (life && deps_.purgeAllSessions) deps_.purgeAllSessions();
  };
  a.resetConnection = [this, life] {
    if (life && deps_.resetConnection) deps_.resetConnection();
  };
  std::shared_ptr<NasTokenStore> tokens = deps_.nasTokenStore();
  a.readLogoutTokens = [tokens](std::optional<QString> deviceId) {
    return readNasLogoutTokens(tokens, std::move(deviceId));
  };
  // Handed over as it is, possibly empty, so the receiver has to test it before calling, unlike
  // the wrapped callbacks around it.
  a.pushTokenForLogout = deps_.pushTokenForLogout;
  // A client of its own: the main client follows the route, which the sign-out resets.
  a.nasLogout = [this, life](QUrl base, NasLogoutTokens pair, std::optional<QString> pushToken) {
    // The token pair arrives as an argument and is not read from the store here, so the request
    // does not depend on what the store holds by then.
    if (!life) return nothingToDo();
    std::shared_ptr<HttpInterceptor> bugReport = deps_.bugReportInterceptor ? deps_.bugReportInterceptor() : nullptr;
    std::shared_ptr<HttpClient> client =
        deps_.clients->adopt(buildBareNasDio(base, *deps_.timers, std::move(bugReport)));
    return postNasLogout(std::move(client), std::move(pair), std::move(pushToken));
  };
  a.unmountAll = [this, life](SignedOutNasSession session) {
    if (!life || !deps_.unmountAllAtSignOut) return nothingToDo();
    return deps_.unmountAllAtSignOut(std::move(session));
  };
  a.clearAllNasTokens = [tokens] { return tokens->clearAll(); };
  std::shared_ptr<SecureStorage> storage = deps_.secureStorage();
  a.clearConnectionCache = [storage] { return ConnectionProfile::clear(*storage); };
  a.clearAccountCard = [cards] { return cards->clearLocal(); };
  a.invalidateAccountCard = [this, life] {
    if (life && deps_.invalidateAccountCard) deps_.invalidateAccountCard();
  };
  return a;
}

LoginFlowDeps AuthModule::loginFlowDeps() {
  LoginFlowDeps d;
  d.auth = &authController();
  TaskScope::Life life = scope_.life();
  d.ssoSignIn = [this, life](QUrl base, QString otp) {
    // Thrown by the call itself and not by the awaited task, because this lambda is no coroutine;
    // the caller's handler must enclose the call too.
    if (!life) throw SignInError(QStringLiteral("The application is closing"));
    return ssoSignIn(std::move(base), std::move(otp));
  };
  ConnectionManager* manager = deps_.connectionManager();
  d.activeUrl = [manager] { return manager->activeUrl(); };
  d.activeDeviceId = [manager]() -> std::optional<QString> {
    if (!manager->profile()) return std::nullopt;
    return manager->profile()->deviceId;
  };
  d.watchActiveUrl = [manager](QObject* context, std::function<void()> changed) {
    // The context object bounds the connection: Qt drops it when the context is destroyed.
    // `changed` runs at every stateChanged, with no check that the address differs.
    QObject::connect(manager, &ConnectionManager::stateChanged, context, std::move(changed));
  };
  d.fetchSsoInfo = [this, life](QString baseUrl) {
    std::shared_ptr<HttpClient> client = life ? deps_.clients->create(HttpClientOptions{}, *deps_.timers) : nullptr;
    return fetchSsoLoginInfo(std::move(baseUrl), std::move(client));
  };
  d.signsInThroughBrowser = [this, life] { return life && deps_.identity()->signsInThroughBrowser(); };
  d.signInPageReachable = [this, life] { return signInPageReachableOf(life ? deps_.identity() : nullptr); };
  d.openPrivacyPolicy = [this, life] {
    // Nobody awaits the opening of the page, so the scope takes the task over.
    if (life) scope_.start(openPrivacyPolicy(*deps_.config, deps_.urlOpener));
  };
  return d;
}

// Sign-in steps: the phone, profile completion and TOTP screens' flows.

PhoneFlowDeps AuthModule::phoneFlowDeps() {
  TaskScope::Life life = scope_.life();
  PhoneFlowDeps d;
  d.auth = &authController();
  d.push = [this, life](QString location) {
    if (life && deps_.routerPush) deps_.routerPush(location);
  };
  d.notify = [this, life](QString text) {
    if (life) deps_.notices()->showText(text);
  };
  return d;
}

ProfileFlowDeps AuthModule::profileFlowDeps() {
  TaskScope::Life life = scope_.life();
  ProfileFlowDeps d;
  d.auth = &authController();
  d.notify = [this, life](QString text) {
    if (life) deps_.notices()->showText(text);
  };
  return d;
}

TotpFlowDeps AuthModule::totpFlowDeps() {
  TaskScope::Life life = scope_.life();
  TotpFlowDeps d;
  d.auth = &authController();
  std::function<std::shared_ptr<HttpClient>()> client = deps_.mainClient;
  d.settings = [client]() -> std::shared_ptr<SettingsRepository> {
    // A new repository at each call, over the captured client function; the module is not touched,
    // so no life check is needed.
    return std::make_shared<SettingsRepository>(client);
  };
  d.refreshTotpStatus = [this, life] {
    if (!life) return;
    // Two steps, either of which may be empty: the outer function is asked now for the current
    // re-read, and that one is run if there is one. Keeping the inner function from an earlier
    // call would miss a later change.
    const std::function<void()> seam = deps_.refreshTotpStatusSeam ? deps_.refreshTotpStatusSeam() : nullptr;
    if (seam) seam();
  };
  d.notify = [this, life](QString text) {
    if (life) deps_.notices()->showText(text);
  };
  d.signOut = [this, life] {
    if (life && deps_.requestSignOut) deps_.requestSignOut();
  };
  return d;
}

QCoro::Task<OIDCCompletionPayload> AuthModule::ssoSignIn(QUrl base, QString otp) {
  auto signIn = oidcLoopback().signIn(std::move(base), std::move(otp));
  OIDCCompletionPayload payload = co_await scope_(std::move(signIn));
  // Reached only when the sign-in succeeded; a failure leaves at the await above and signals
  // nothing.
  if (deps_.signInHandedBack) deps_.signInHandedBack();
  co_return payload;
}

// Built once from the sign-in deps of that moment and kept until the module ends; unlike the phone
// codes, it is not dropped with the identity.
OIDCLoopbackAuthService& AuthModule::oidcLoopback() {
  if (!oidcLoopback_) oidcLoopback_ = makeOidcLoopbackAuthService(deps_.signInDeps());
  return *oidcLoopback_;
}

PhoneOtpClient& AuthModule::phoneOtp() {
  // Built on a reference to the current identity, so one must exist here, and invalidatePhoneOtp()
  // has to be called when that identity is replaced, or the old one stays in use.
  if (!phoneOtp_) phoneOtp_ = makePhoneOtpService(deps_.signInDeps(), *deps_.identity());
  return *phoneOtp_;
}

void AuthModule::invalidatePhoneOtp() { phoneOtp_.reset(); }

}  // namespace lk
