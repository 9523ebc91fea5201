#pragma once

#include <functional>
#include <memory>
#include <variant>

#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"

namespace lk {

struct AppConfig;
class CardAccountServices;
class CloudApiClient;
class FirebaseAuthService;
class NasDataPlane;
class PhoneOtpClient;
template <typename Key, typename Controller>
class ControllerFamily;
// The account deletion feature's own.
class DeleteAccountController;
class DeleteAccountLinkOpener;
struct PhoneReauthDeps;

// What account deletion takes: core services (asked when first needed) and the
// sign-in feature's phone codes, never the graph.
struct AccountDeletionDeps {
  const AppConfig* config = nullptr;
  UrlOpener urlOpener;
  // The cloud account service and the cloud identity (none once the graph is gone).
  std::function<std::shared_ptr<CloudApiClient>()> cloud;
  std::function<std::shared_ptr<FirebaseAuthService>()> identity;
  // The account's NAS devices and the sessions to them.
  std::function<std::shared_ptr<CardAccountServices>()> accountServices;
  std::function<NasDataPlane*()> nasDataPlane;
  // The phone-code service of the current identity (none once the graph is gone).
  std::function<PhoneOtpClient*()> phoneOtp;
  // The direct sign-out (no logout gate).
  std::function<void()> signOut;
};

// Builds the account deletion feature's objects on first use and owns them.
class AccountDeletionModule {
public:
  explicit AccountDeletionModule(AccountDeletionDeps deps);
  ~AccountDeletionModule();
  AccountDeletionModule(const AccountDeletionModule&) = delete;
  AccountDeletionModule& operator=(const AccountDeletionModule&) = delete;

  // The deletion screen's controller (disposed once unwatched; a running
  // confirmation keeps it), the deletion-page link, and what each phone
  // re-confirmation panel takes.
  ControllerFamily<std::monostate, DeleteAccountController>& deleteAccount();
  DeleteAccountLinkOpener& deleteAccountLink();
  PhoneReauthDeps phoneReauthDeps();

private:
  AccountDeletionDeps deps_;
  std::unique_ptr<ControllerFamily<std::monostate, DeleteAccountController>> deleteAccount_;
  std::unique_ptr<DeleteAccountLinkOpener> deleteAccountLink_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
