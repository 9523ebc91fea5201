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
  auto check = [target = QPointer<Router>(&router), source = QPointer<AuthController>(&auth), location, connection,
                done] {
    if (*done || !target || !source) return;
    const AuthStatus status = source->state().status;
    if (status != AuthStatus::unauthenticated && status != AuthStatus::fullyAuthenticated) return;
    *done = true;
    QObject::disconnect(*connection);
    *connection = {};
    target->push(location);
  };
  // The router's own refresh for the same change runs first (it was connected earlier).
  *connection = QObject::connect(&auth, &AuthController::stateChanged, &router, check, Qt::QueuedConnection);
  QMetaObject::invokeMethod(&router, check, Qt::QueuedConnection);
}

}  // namespace lk
