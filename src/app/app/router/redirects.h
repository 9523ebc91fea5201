#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "features/auth/auth_state.h"

namespace lk {

// A path that opens a file of this computer (no sign-in needed): "/open/local/…" or
// a media viewer of "local:" and lower-case hexadecimal digits.
bool isLocalFileRoute(const QString& path);

// Where the sign-in state sends a path; none to allow it.
std::optional<QString> resolveAuthRedirect(const AuthState& state, const QString& path);

// What the global redirect reads at each run.
struct RedirectInputs {
  AuthState auth;
  bool recovery = false;      // the active NAS reports a recovery state
  bool acknowledged = false;  // the user acknowledged it
  QString selectedNasId;      // the dashboard's selection; empty when none
  std::optional<QString> profileDeviceId;
  // A local-file screen is on top of the root stack and the current location is the
  // requested one.
  bool localFileHoldsStack = false;
  bool desktopPlatform = true;
  // Tests only: lets every "/backups" location through (this build sends them to
  // "/settings"), so that the backup screens can be shown in a test router.
  bool backupRoutesOpen = false;
  // Takes (and so clears) the pending hand-off step: "e2eeRecovery", "deleteAccount",
  // or none.
  std::function<std::optional<QString>()> takeHandoffStep;
};

// The redirect every navigation and refresh passes, on the path only (the query is
// not looked at); none allows the path.
std::optional<QString> globalRedirect(const RedirectInputs& inputs, const QString& path);

}  // namespace lk
