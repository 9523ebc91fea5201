#pragma once

#include <memory>

#include "core/utils/shell/web_services.h"

namespace lk {

struct AppConfig;
class BrowserLoopbackAuthService;
class FirebaseAuthService;
class InstallIdentity;
class OIDCLoopbackAuthService;
class OwnedHttpClients;
class PhoneOtpClient;
class SecureStorage;
class TimerSource;

// What the composition root hands the sign-in services. Everything must outlive them.
struct SignInDeps {
  const AppConfig* config = nullptr;
  SecureStorage* storage = nullptr;
  TimerSource* timers = nullptr;
  OwnedHttpClients* clients = nullptr;
  InstallIdentity* installIdentity = nullptr;
  UrlOpener openUrl;
};

// The desktop's cloud identity on the configured web login and identity endpoints.
std::shared_ptr<BrowserLoopbackAuthService> makeBrowserLoopbackAuthService(const SignInDeps& deps);
std::unique_ptr<OIDCLoopbackAuthService> makeOidcLoopbackAuthService(const SignInDeps& deps);
// The phone-code service for that identity (the mock with the test identity in a test run).
std::unique_ptr<PhoneOtpClient> makePhoneOtpService(const SignInDeps& deps, FirebaseAuthService& identity);

}  // namespace lk
