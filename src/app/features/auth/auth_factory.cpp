#include "features/auth/auth_factory.h"

namespace lk {

std::unique_ptr<AuthController> makeAuthController(AuthControllerDeps deps) {
  return std::make_unique<AuthController>(std::move(deps));
}

}  // namespace lk
