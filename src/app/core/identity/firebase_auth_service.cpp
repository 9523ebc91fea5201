/*
 * Supplies defaults for the browser steps of the sign-in service: two refuse, and the reachability
 * question is answered with yes.
 */
#include "core/identity/firebase_auth_service.h"

#include "core/utils/app_config.h"

namespace lk {

QCoro::Task<FirebaseAuthCredential> FirebaseAuthService::signInWithBrowser() {
  // The co_return below makes this a coroutine, so the exception reaches the caller when the task
  // is awaited, not at the call.
  throw UnsupportedOperation(kBrowserSignInUnsupported);
  co_return FirebaseAuthCredential{};
}

QCoro::Task<void> FirebaseAuthService::reauthenticateWithBrowserPhone(QString) {
  throw UnsupportedOperation(kPhoneReauthUnsupported);
  co_return;
}

QCoro::Task<bool> FirebaseAuthService::signInPageReachable() { co_return true; }

bool mockFirebaseRequested() { return isTestRun(); }

}  // namespace lk
