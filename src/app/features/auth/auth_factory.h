#pragma once

#include <memory>

#include "features/auth/auth_controller.h"

namespace lk {

// What the composition root calls to build the sign-in state.
std::unique_ptr<AuthController> makeAuthController(AuthControllerDeps deps);

}  // namespace lk
