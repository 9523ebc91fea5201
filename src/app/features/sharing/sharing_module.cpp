/*
 * Makes the sharing feature's repositories, controller, dialog parts and list families on first
 * request and keeps them for later calls. What it hands out is mostly small functions that read
 * the active URL, the profile or the main client when called, so they follow a change of NAS
 * without being made again. Functions that need the module itself also hold a life token from
 * scope_ and test it before touching the module. Failures to connect or to open the share sheet
 * surface as exceptions from the returned tasks.
 */
#include "features/sharing/sharing_module.h"

#include <QDateTime>

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/timer_source.h"
#include "features/settings/settings_repository.h"
#include "features/sharing/album_import_repository.h"
#include "features/sharing/album_imports_list.h"
#include "features/sharing/members/member_choices.h"
#include "features/sharing/share_links.h"
#include "features/sharing/share_dialog_requests.h"
#include "features/sharing/sharing_controller.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

namespace {

// The arguments are taken by value because the coroutine keeps them across the wait for the
// opener. An absent opener and one that answers false end in the same exception, so callers handle
// a single failure.
QCoro::Task<void> openShareSheet(UrlOpener open, QString text, QString subject) {
  if (!open) throw ShareSheetUnavailable();
  const QUrl address = shareMailtoUrl(text, subject);
  const bool opened = co_await open(address);
  if (!opened) throw ShareSheetUnavailable();
}

// The coroutine frame owns the repository through its shared pointer, so the request can finish
// even if the caller drops its own. A null repository becomes a "not connected" error inside the
// task.
QCoro::Task<QString> roleOf(std::shared_ptr<SettingsRepository> settings) {
  if (!settings)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  const UserProfile profile = co_await settings->getProfile();
  co_return profile.role;
}

}  // namespace

SharingModule::SharingModule(SharingDeps deps) : deps_(std::move(deps)) {}

// Defined here because the header only forward declares the classes held by unique_ptr, and
// deleting them needs their full types. scope_ is the last member and so is destroyed first,
// before the objects that its tasks may use.
SharingModule::~SharingModule() = default;

std::shared_ptr<SharingRepository> SharingModule::sharingRepository() {
  if (!sharingRepository_) {
    // The raw pointer is copied into the clock, so the timer source must outlive the repository,
    // including shared copies held elsewhere. Without timers the clock is passed on empty.
    TimerSource* timers = deps_.timers;
    SharingRepository::Clock clock;
    if (timers) clock = [timers] { return timers->now(); };
    sharingRepository_ = std::make_shared<SharingRepository>(deps_.mainClient, std::move(clock));
  }
  return sharingRepository_;
}

std::shared_ptr<AlbumImportRepository> SharingModule::albumImportRepository() {
  if (!albumImportRepository_) albumImportRepository_ = std::make_shared<HttpAlbumImportRepository>(deps_.mainClient);
  return albumImportRepository_;
}

SharingController& SharingModule::sharingController() {
  if (!controller_) {
    SharingController::Deps deps;
    // A function instead of a pointer, so the repository is made only when the controller first
    // asks. Once the life token has ended it answers null rather than reaching into the module.
    deps.repository = [this, life = scope_.life()]() -> std::shared_ptr<SharingRepository> {
      return life ? sharingRepository() : nullptr;
    };
    deps.timers = deps_.timers;
    deps.unlocked = deps_.e2eeUnlocked;
    deps.watchUnlocked = deps_.watchE2eeUnlocked;
    deps.unsealedTrashName = deps_.unsealedTrashName;
    deps.restoreSealedName = deps_.restoreSealedName;
    deps.fileErrorMessage = deps_.e2eeFileErrorMessage;
    controller_ = std::make_unique<SharingController>(std::move(deps));
  }
  return *controller_;
}

// Some parts are fixed when this is called and some are read later: the clipboard and notices are
// fetched now, while the repository, the role and the link functions are looked up at each use.
ShareDialogDeps SharingModule::shareDialogDeps() {
  ShareDialogDeps deps;
  // A plain pointer into the module, made here if there was no controller yet, so the dialog must
  // not outlive the module.
  deps.controller = &sharingController();
  deps.repository = [this, life = scope_.life()]() -> std::shared_ptr<SharingRepository> {
    return life ? sharingRepository() : nullptr;
  };
  deps.shareLinkAvailable = shareLinkAvailable();
  deps.shareLinkBuilder = shareLinkBuilder();
  deps.shareSheet = shareSheet();
  deps.clipboard = deps_.clipboard ? deps_.clipboard() : nullptr;
  deps.notices = deps_.notices ? deps_.notices() : nullptr;
  // Without life the answer is still a task, one that fails with "not connected", so the dialog
  // needs no separate path for it. This is the only caller that gives roleOf() a null repository.
  deps.role = [this, life = scope_.life()]() -> QCoro::Task<QString> {
    if (!life) return roleOf(nullptr);
    return currentRole();
  };
  deps.studioProfile = deps_.studioProfile ? deps_.studioProfile : StudioProfileSource(studioProfileStandIn);
  deps.timers = deps_.timers;
  return deps;
}

ShareDialogRequests& SharingModule::shareDialogRequests() {
  if (!shareDialogRequests_) shareDialogRequests_ = std::make_unique<ShareDialogRequests>();
  return *shareDialogRequests_;
}

ControllerFamily<std::monostate, MemberChoices>& SharingModule::memberChoices() {
  if (!memberChoices_) {
    // The key type has a single value, so all watchers share one MemberChoices.
    memberChoices_ = std::make_unique<ControllerFamily<std::monostate, MemberChoices>>(
        [this, life = scope_.life()](const std::monostate&) -> std::unique_ptr<MemberChoices> {
          MemberChoices::Deps deps;
          // Once the module is gone the object is still made, but with empty deps. The two inner
          // functions hold a plain pointer to the module and don't test life again.
          if (life) {
            deps.sharing = [this] { return sharingRepository(); };
            deps.settings = [this] { return settingsRepository(); };
          }
          return std::make_unique<MemberChoices>(std::move(deps));
        });
  }
  return *memberChoices_;
}

// Captures copies of the two readers and not the module. The result is an empty string when
// neither gives a URL.
std::function<QString()> SharingModule::publicShareBase() const {
  return [activeUrl = deps_.activeUrl, localNas = deps_.localNasBaseUrl] {
    const QString active = activeUrl ? activeUrl() : QString();
    if (!active.isEmpty()) return active;
    return localNas ? localNas() : QString();
  };
}

QString SharingModule::publicShareBaseUrl() const { return publicShareBase()(); }

std::function<std::optional<QString>()> SharingModule::nasPublicBase() const {
  // Without a profile reader the lookup runs on an empty profile, which spares callers a check of
  // their own.
  return [profile = deps_.profile]() -> std::optional<QString> {
    return publicBaseOf(profile ? profile() : std::nullopt);
  };
}

std::function<bool()> SharingModule::shareLinkAvailable() const {
  return [base = nasPublicBase()] { return base().has_value(); };
}

std::function<std::optional<QString>(const QString&)> SharingModule::shareLinkBuilder() const {
  return [base = nasPublicBase()](const QString& token) { return shareLinkUrl(base(), token); };
}

std::function<std::optional<QString>()> SharingModule::shareLaunchBase(std::optional<QString> origin) const {
  // Copies of the deps' readers: the function may outlive a call frame, not the module.
  return [origin = std::move(origin), shareBase = publicShareBase(),
          publicBase = nasPublicBase()]() -> std::optional<QString> {
    // The qualifier is needed: inside the class the member of the same name would hide the free
    // function. The share base is read now, but the public base is passed as a function.
    return lk::shareLaunchBase(origin, shareBase(), publicBase);
  };
}

SharingModule::ShareUrlBuilder SharingModule::shareDownloadUrlBuilder(std::optional<QString> origin) const {
  return [launch = shareLaunchBase(std::move(origin))](const QString& token, const std::optional<QString>& pass) {
    return shareApiUrl(launch(), token, QStringLiteral("/content"), pass);
  };
}

SharingModule::ShareUrlBuilder SharingModule::shareContentUrlBuilder(std::optional<QString> origin) const {
  return [origin = std::move(origin), shareBase = publicShareBase()](const QString& token,
                                                                     const std::optional<QString>& pass) {
    // A link's own origin wins; otherwise the active base is used as it stands, loopback included,
    // because the request is made inside the application.
    return shareApiUrl(origin ? *origin : shareBase(), token, QStringLiteral("/content"), pass);
  };
}

SharingModule::ShareUrlBuilder SharingModule::shareWebUrlBuilder(std::optional<QString> origin) const {
  return [origin = std::move(origin), shareBase = publicShareBase()](const QString& token,
                                                                     const std::optional<QString>& pass) {
    return shareApiUrl(origin ? *origin : shareBase(), token, QStringLiteral("/web"), pass);
  };
}

SharingModule::ShareSheet SharingModule::shareSheet() const {
  return [open = deps_.urlOpener](QString text, QString subject) {
    return openShareSheet(open, std::move(text), std::move(subject));
  };
}

std::shared_ptr<SettingsRepository> SharingModule::settingsRepository() {
  std::shared_ptr<SettingsRepository> settings = deps_.settingsRepository ? deps_.settingsRepository() : nullptr;
  // Without one of its own (or once the graph is gone) a repository over the main
  // client, which then answers RUNTIME_NOT_CONNECTED.
  return settings ? settings : std::make_shared<SettingsRepository>(deps_.mainClient);
}

// settingsRepository() never returns null, so the failures here are those of the request itself.
QCoro::Task<QString> SharingModule::currentRole() { return roleOf(settingsRepository()); }

// Returns the last role at once and starts a read for later calls, so the first answer is empty
// unless that read ends immediately.
QString SharingModule::knownRole() {
  if (!roleReading_) {
    // Set before readRole() is called: a read that ends without suspending clears the flag within
    // that call, and setting it afterwards would block later reads.
    roleReading_ = true;
    scope_.start(readRole());
  }
  return knownRole_;
}

QCoro::Task<void> SharingModule::readRole() {
  try {
    auto role = co_await scope_(currentRole());
    knownRole_ = role;
  } catch (const OwnerGone&) {
    // Leaves at once, so that the write to roleReading_ below isn't reached when the owner no
    // longer exists.
    throw;
  } catch (...) {
    // Failures that this call lets pass are dropped: the role last read stays, and the next
    // knownRole() tries again.
    rethrowIfProgrammingError(QStringLiteral("sharing"));
  }
  roleReading_ = false;
}

ControllerFamily<QString, AlbumImportsList>& SharingModule::albumImports() {
  if (!albumImports_) {
    // The factory ignores the key, which only separates one list from another. All lists read
    // through the same repository, whose client is that of the active NAS.
    albumImports_ = std::make_unique<ControllerFamily<QString, AlbumImportsList>>(
        [this, life = scope_.life()](const QString&) -> std::unique_ptr<AlbumImportsList> {
          // No list at all without life, unlike memberChoices(), which still makes an object.
          if (!life) return nullptr;
          return std::make_unique<AlbumImportsList>(albumImportRepository());
        });
  }
  return *albumImports_;
}

bool SharingModule::albumImportSignedIn() const { return deps_.fullyAuthenticated && deps_.fullyAuthenticated(); }

// None in three cases: no card reader, no card yet, or a card without an active NAS.
std::optional<QString> SharingModule::albumImportActiveNasName() const {
  const std::optional<AccountCard> card = deps_.card ? deps_.card() : std::nullopt;
  if (!card) return std::nullopt;
  const std::optional<CardNasEntry> active = card->activeNas();
  if (!active) return std::nullopt;
  return active->name;
}

}  // namespace lk
