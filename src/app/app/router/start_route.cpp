#include "app/router/start_route.h"

#include <QPointer>

#include <memory>

#include "app/router/router.h"
#include "features/auth/auth_controller.h"

namespace lk {

void openStartRouteOnce(Router& router, AuthController& auth, const QString& location) {
  if (location.isEmpty()) return;
  auto connection = std::make_shared<QMetaObject::Connection>();
  auto done = std::make_shared<bool>(false);
  auto triedSignedOut = std::make_shared<bool>(false);
  auto check = [target = QPointer<Router>(&router), source = QPointer<AuthController>(&auth), location, connection,
                done, triedSignedOut] {
    if (*done || !target || !source) return;
    const AuthStatus status = source->state().status;
    const auto finish = [&] {
      *done = true;
      QObject::disconnect(*connection);
      *connection = {};
    };
    if (status == AuthStatus::fullyAuthenticated) {
      finish();
      target->push(location);
    } else if (status == AuthStatus::unauthenticated && !*triedSignedOut) {
      // A screen that needs a session lands on the sign-in page: it opens once
      // the user has signed in.
      *triedSignedOut = true;
      target->push(location);
      if (target->location() == location) finish();
    }
  };
  // The router's own refresh for the same change runs first (it was connected earlier).
  *connection = QObject::connect(&auth, &AuthController::stateChanged, &router, check, Qt::QueuedConnection);
  QMetaObject::invokeMethod(&router, check, Qt::QueuedConnection);
}

}  // namespace lk
