/*
 * Wires drive mounting together: on first request it builds the mounter, the two stores, the owner
 * check, the authentication and finally the controller that uses them all. The controller gets
 * plain pointers to objects the module owns, plus callbacks into core services. Callbacks that go
 * through the module test its `life` first and give a harmless answer once it has ended. The
 * helpers at the top adapt core services to the task types those callbacks return.
 */
#include "features/mount/mount_module.h"

#include "core/account/account_card_store.h"
#include "core/http/http_client.h"
#include "core/identity/firebase_token.h"
#include "core/identity/install_identity.h"
#include "core/network/connection_manager.h"
#include "core/network/local_nas_port.h"
#include "core/network/nas_device.h"
#include "core/network/nas_probes.h"
#include "core/storage/secure_storage.h"
#include "core/utils/timer_source.h"
#include "features/auth/auth_account_deps.h"
#include "features/mount/mount_ask_prompt.h"
#include "features/mount/mount_controller.h"
#include "features/mount/mount_credentials.h"
#include "features/mount/mount_intent.h"
#include "features/mount/native_mounter.h"

namespace lk {

namespace {

// Taking the shared pointer by value keeps the pending tokens alive while the coroutine is
// suspended. A missing access token becomes empty text.
QCoro::Task<QString> signedOutAccessToken(std::shared_ptr<Pending<NasLogoutTokens>> tokens) {
  const NasLogoutTokens read = co_await *tokens;
  co_return read.access.value_or(QString());
}

QCoro::Task<std::optional<QString>> localNasIdOf(NasProbes& probes, LocalNasPortNotifier* notifier) {
  const std::optional<NasDevice> device = co_await probes.probeAndRememberLocalNas(notifier);
  if (!device) co_return std::nullopt;
  co_return QString(device->id);
}

// Holds its own share of the store until the read has finished, even if the caller drops its one
// meanwhile.
QCoro::Task<std::optional<AccountCard>> readCardPreferringCache(std::shared_ptr<AccountCardStore> store) {
  std::optional<AccountCard> card = co_await store->read(true);
  co_return card;
}

// Stands in once the module has ended; NasMountAuth takes an empty token as having no cloud
// session.
QCoro::Task<QString> noIdToken() { co_return QString(); }
QCoro::Task<bool> answerNo() { co_return false; }

}  // namespace

// The session sign-out captured, as the revocation takes it; none offline (no base)
// or without a device to look the token up for.
std::optional<SignedOutSession> mountSessionOf(SignedOutNasSession session) {
  if (!session.deviceId || session.baseUrl.isEmpty() || !session.tokens) return std::nullopt;
  std::shared_ptr<Pending<NasLogoutTokens>> tokens = session.tokens;
  // Nothing is awaited here: the tokens are read when the revocation calls this function.
  return SignedOutSession{*session.deviceId, session.baseUrl, [tokens] { return signedOutAccessToken(tokens); }};
}

// Relies on deps_ being declared before nativeMounter_: the mounter is moved out of the stored
// deps, so deps_.nativeMounter is null from here on.
MountModule::MountModule(MountDeps deps) : deps_(std::move(deps)), nativeMounter_(std::move(deps_.nativeMounter)) {}

// Defined here, where the types the header only declares are complete, as the owning pointers need
// that to delete them.
MountModule::~MountModule() = default;

MountAskPrompt& MountModule::mountAskPrompt() {
  if (!mountAskPrompt_) mountAskPrompt_ = std::make_unique<MountAskPrompt>();
  return *mountAskPrompt_;
}

MountController& MountModule::mountController() {
  if (mountController_) return *mountController_;
  TaskScope::Life life = scope_.life();
  if (!nativeMounter_) {
    // The runner is made only for the default mounter, which keeps using it; a mounter passed in
    // leaves processRunner_ null.
    processRunner_ = std::make_unique<SystemProcessRunner>(*deps_.timers);
    nativeMounter_ = std::make_shared<GvfsMounter>(*processRunner_);
  }
  // The stores keep only a reference, so the storage needs another owner that outlives them.
  SecureStorage& storage = *deps_.secureStorage();
  mountCredentials_ = std::make_unique<SecureMountCredentialStore>(storage);
  mountPreferences_ = std::make_unique<SecureMountPreferenceStore>(storage);
  auto readSettings = [this, life] {
    MountSettingsSnapshot settings;
    // The default snapshot says loaded and without an id, so an owner check still waiting ends at
    // its next read and wipes nothing.
    if (!life) return settings;
    // The pointers must be set, since only the functions they point to are tested for being empty.
    const std::function<bool()>& loading = *deps_.nasSettingsLoading;
    const std::function<QString()>& profileId = *deps_.nasSettingsProfileId;
    if (loading) settings.isLoading = loading();
    if (profileId) settings.profileId = profileId();
    return settings;
  };
  mountOwnerCheck_ = std::make_unique<MountOwnerCheck>(*deps_.timers, std::move(readSettings), *mountCredentials_);
  auto bareClient = [this, life](QString url) -> std::shared_ptr<HttpClient> {
    if (!life) return nullptr;
    return deps_.bareNasClient(QUrl(url));
  };
  NasMountAuth::Services services;
  services.activeClient = [this, life]() -> std::shared_ptr<HttpClient> { return life ? deps_.mainClient() : nullptr; };
  services.refreshIdToken = [this, life] { return life ? deps_.firebaseToken().refreshToken() : noIdToken(); };
  services.bareClient = bareClient;
  InstallIdentity* identity = &deps_.installIdentity();
  services.installFields = [identity] { return identity->bodyFields(); };
  nasMountAuth_ = std::make_unique<NasMountAuth>(*mountCredentials_, std::move(services));

  MountControllerDeps d;
  // Core services such as this one are captured directly and test no `life`, so they must outlive
  // the controller.
  ConnectionManager* manager = &deps_.connectionManager();
  d.transport = [manager] { return manager->state().transport; };
  // Qt drops the connection when `context` is destroyed, so `changed` is not called after that.
  d.watchConnection = [manager](QObject* context, std::function<void()> changed) {
    QObject::connect(manager, &ConnectionManager::stateChanged, context, std::move(changed));
  };
  d.currentProfile = [manager] { return manager->profile(); };
  TimerSource* timers = deps_.timers;
  d.now = [timers] { return timers->now(); };
  std::shared_ptr<AccountCardStore> cards = deps_.accountCardStore();
  d.readCard = [cards] { return readCardPreferringCache(cards); };
  NasProbes* probes = &deps_.nasProbes();
  LocalNasPortNotifier* local = &deps_.localNasPort();
  d.localNasId = [probes, local] { return localNasIdOf(*probes, local); };
  d.probe = [probes](QString url, QString id) { return probes->probeNasIdentity(std::move(url), std::move(id)); };
  // These objects must exist by now, and they are declared before mountController_, so they are
  // destroyed after it.
  d.auth = nasMountAuth_.get();
  d.ownerCheck = mountOwnerCheck_.get();
  d.mounter = nativeMounter_.get();
  d.preferences = mountPreferences_.get();
  d.prompt = [this, life](QStringList names) {
    if (!life || !*deps_.mountAskPrompt) return answerNo();
    return (*deps_.mountAskPrompt)(std::move(names));
  };
  d.activeClient = [this, life]() -> std::shared_ptr<HttpClient> { return life ? deps_.mainClient() : nullptr; };
  // Moved only now, because the services above needed their own copy.
  d.bareClient = std::move(bareClient);
  mountController_ = std::make_unique<MountController>(std::move(d));
  return *mountController_;
}

}  // namespace lk
