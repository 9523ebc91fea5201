#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/router/router.h"

namespace lk {

class ConnectionManager;
class RecoveryAcknowledgement;

// What the application's router reads and follows: the sign-in state, the active
// NAS's connection state and profile, the recovery acknowledgement and the
// dashboard's NAS selection.
struct RouterSources {
  std::function<AuthState()> authState;
  ConnectionManager* connection = nullptr;
  RecoveryAcknowledgement* acknowledgement = nullptr;
  // Takes the pending hand-off step (none on this build until its owner lands).
  std::function<std::optional<QString>()> takeHandoffStep;
  // Tests only: the "/backups" locations are let through (RedirectInputs::backupRoutesOpen).
  bool backupRoutesOpen = false;
};

// The router over these sources, with the refresh triggers connected: a change of
// the connection state, of the acknowledgement or of the dashboard selection
// refreshes it. The sign-in state's changes go to Router::authStateChanged (the
// graph connects its controller).
std::unique_ptr<Router> makeAppRouter(RouterSources sources, QObject* parent = nullptr);

}  // namespace lk
