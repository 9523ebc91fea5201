#include "features/auth/auth_factory.h"

namespace lk {

std::unique_ptr<AuthController> makeAuthController(AuthControllerDeps deps) {
  // The full auto-login and its fallback, unless a caller put its own in.
  if (!deps.runAutoLogin)
    deps.runAutoLogin = [](AuthController& controller, int generation) { return controller.runAutoLogin(generation); };
  if (!deps.fallbackToCachedSessionOrFirebaseOnly)
    deps.fallbackToCachedSessionOrFirebaseOnly = [](AuthController& controller, int generation) {
      return controller.fallbackToCachedSessionOrFirebaseOnly(generation);
    };
  return std::make_unique<AuthController>(std::move(deps));
}

}  // namespace lk
