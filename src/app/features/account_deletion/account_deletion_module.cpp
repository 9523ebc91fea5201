/*
 * Wires the account deletion objects to the core services and builds them when first asked for.
 * The callbacks it hands out ask deps_ again at each call and check life first, so they give null
 * or do nothing once the module is gone. The pool fetcher is the exception: it works with the
 * account services and data plane taken when the controller is built.
 */
#include "features/account_deletion/account_deletion_module.h"

#include "core/account/card_account_services.h"
#include "core/api/cloud_api_client.h"
#include "core/identity/firebase_auth_service.h"
#include "core/nas_plane/nas_data_plane.h"
#include "core/utils/app_config.h"
#include "core/utils/controller_family.h"
#include "features/account_deletion/delete_account_controller.h"
#include "features/account_deletion/delete_account_link.h"
#include "features/account_deletion/phone_reauth_panel.h"

namespace lk {

AccountDeletionModule::AccountDeletionModule(AccountDeletionDeps deps) : deps_(std::move(deps)) {}

AccountDeletionModule::~AccountDeletionModule() {
  // Its confirmations read the sign-in and the cloud.
  deleteAccount_.reset();
}

ControllerFamily<std::monostate, DeleteAccountController>& AccountDeletionModule::deleteAccount() {
  using Family = ControllerFamily<std::monostate, DeleteAccountController>;
  // The family is built once and returned by reference, so callers share one controller and must
  // not keep the reference beyond the module.
  if (deleteAccount_) return *deleteAccount_;
  deleteAccount_ = std::make_unique<Family>([this](const std::monostate&) {
    const auto life = scope_.life();
    DeleteAccountDeps deps;
    deps.cloud = [this, life]() -> std::shared_ptr<CloudApiClient> { return life ? deps_.cloud() : nullptr; };
    std::shared_ptr<CardAccountServices> account = deps_.accountServices();
    NasDataPlane* plane = deps_.nasDataPlane();
    // These callbacks capture account and plane instead of the module, so they need no life check.
    // The shared pointer keeps account alive; plane is a plain pointer and must outlive the
    // fetches.
    deps.fetchPoolFiles = makePoolFilesFetcher({
        .readCardNases = [account] { return account->readCardNases(true); },
        .sessionDio = [plane](const QString& deviceId) { return plane->sessionDio(deviceId); },
        .ensureSession = [plane](CardNasEntry entry) { return plane->ensureSession(std::move(entry)); },
    });
    // The direct sign-out: a deleted account has nothing left for the logout gate.
    deps.signOut = [this, life] {
      if (life && deps_.signOut) deps_.signOut();
    };
    deps.keepAlive = [this, life]() -> std::shared_ptr<void> {
      // The family can be gone while the module still lives: reset() in the destructor clears
      // deleteAccount_ before it destroys the family.
      if (!life || !deleteAccount_) return nullptr;
      return std::make_shared<Family::Watch>(deleteAccount_->watch());
    };
    return std::make_unique<DeleteAccountController>(std::move(deps));
  });
  return *deleteAccount_;
}

DeleteAccountLinkOpener& AccountDeletionModule::deleteAccountLink() {
  if (!deleteAccountLink_) {
    // Copied out so that the stored callback does not reach back into the module.
    UrlOpener open = deps_.urlOpener;
    deleteAccountLink_ = std::make_unique<DeleteAccountLinkOpener>(
        deleteAccountPageUri(*deps_.config),
        [open](QUrl address) { return openDeleteAccountPage(std::move(address), open); });
  }
  return *deleteAccountLink_;
}

PhoneReauthDeps AccountDeletionModule::phoneReauthDeps() {
  const auto life = scope_.life();
  PhoneReauthDeps deps;
  deps.identity = [this, life]() -> std::shared_ptr<FirebaseAuthService> { return life ? deps_.identity() : nullptr; };
  deps.phoneOtp = [this, life]() -> PhoneOtpClient* { return life ? deps_.phoneOtp() : nullptr; };
  return deps;
}

}  // namespace lk
