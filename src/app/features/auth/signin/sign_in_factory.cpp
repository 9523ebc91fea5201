/*
 * Builds the sign-in services from one SignInDeps, turning the configured addresses into QUrls and
 * giving the browser and phone services HTTP clients made by the shared OwnedHttpClients. The
 * pointers in deps are used without a null check, so the ones a function needs must be set before
 * it is called.
 */
#include "features/auth/signin/sign_in_factory.h"

#include "core/http/owned_http_clients.h"
#include "core/identity/install_identity.h"
#include "core/utils/app_config.h"
#include "features/auth/signin/browser_loopback_auth_service.h"
#include "features/auth/signin/oidc_loopback_auth_service.h"
#include "features/auth/signin/phone_otp_service.h"

namespace lk {

std::shared_ptr<BrowserLoopbackAuthService> makeBrowserLoopbackAuthService(const SignInDeps& deps) {
  BrowserLoopbackAuthService::Options options;
  options.webLoginBase = QUrl(deps.config->webLoginBaseUrl);
  options.tokenBase = QUrl(deps.config->identityBaseUrl);
  options.accountBase = QUrl(deps.config->identityAccountBaseUrl);
  options.openUrl = deps.openUrl;
  options.checkPageFirst = true;
  return std::make_shared<BrowserLoopbackAuthService>(
      options, *deps.storage, deps.clients->create(HttpClientOptions{}, *deps.timers), *deps.timers);
}

std::unique_ptr<OIDCLoopbackAuthService> makeOidcLoopbackAuthService(const SignInDeps& deps) {
  InstallIdentity* identity = deps.installIdentity;
  // The lambda holds the identity's pointer and reads bodyFields() at each call, so the service
  // gets the fields as they are then.
  return std::make_unique<OIDCLoopbackAuthService>([identity] { return identity->bodyFields(); }, deps.openUrl,
                                                   *deps.timers);
}

std::unique_ptr<PhoneOtpClient> makePhoneOtpService(const SignInDeps& deps, FirebaseAuthService& identity) {
  // Copied out of deps so that the lambda below keeps no reference to deps itself, which may be
  // gone when a client is asked for.
  OwnedHttpClients* clients = deps.clients;
  TimerSource* timers = deps.timers;
  return choosePhoneOtpService(
      identity, isTestRun(), QUrl(deps.config->cloudBaseUrl),
      [clients, timers](HttpClientOptions o) { return clients->create(std::move(o), *timers); });
}

}  // namespace lk
