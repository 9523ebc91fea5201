/*
 * Decides for a path whether navigation may go on (none) or must go elsewhere. globalRedirect runs
 * its steps in a fixed order and the first one with an answer wins: local files, recovery, sign-in
 * state, closed pages, then the pending hand-off step. The sign-in step is resolveAuthRedirect,
 * which lets a path through when it already is the target or belongs to the same stage, as
 * otherwise the redirect would repeat without end.
 */
#include "app/router/redirects.h"

#include <QRegularExpression>

#include <initializer_list>

namespace lk {

namespace {

bool isOneOf(const QString& path, std::initializer_list<const char*> paths) {
  for (const char* candidate : paths) {
    if (path == QLatin1String(candidate)) return true;
  }
  return false;
}

std::optional<QString> to(const char* path) { return QString::fromLatin1(path); }

// The location itself or, when it is not one of the allowed ones, the target.
std::optional<QString> unlessAt(const QString& path, const char* target, std::initializer_list<const char*> allowed) {
  if (isOneOf(path, allowed)) return std::nullopt;
  return to(target);
}

}  // namespace

bool isLocalFileRoute(const QString& path) {
  // Anchored at both ends, so "local:AB12" and "local:ab12/x" do not count as local files.
  static const QRegularExpression localMedia(QStringLiteral("^/media/(viewer|video|audio|pdf)/local:[0-9a-f]+$"));
  return path.startsWith(QLatin1String("/open/local/")) || localMedia.match(path).hasMatch();
}

std::optional<QString> resolveAuthRedirect(const AuthState& state, const QString& path) {
  if (path.startsWith(QLatin1String("/s/")) || isLocalFileRoute(path)) return std::nullopt;
  // These two states are settled before the phone check, so a signed-out user gets "/login" and
  // not "/verify-phone".
  switch (state.status) {
    case AuthStatus::loading:
      return unlessAt(path, "/splash", {"/splash"});
    case AuthStatus::unauthenticated:
      return unlessAt(path, "/login", {"/login", "/verify-phone", "/otp", "/profile-completion"});
    default:
      break;
  }
  if (!state.phoneVerified) return unlessAt(path, "/verify-phone", {"/verify-phone", "/otp"});
  switch (state.status) {
    case AuthStatus::needsProfile:
      return unlessAt(path, "/profile-completion", {"/profile-completion"});
    case AuthStatus::totpSetupRequired:
      return unlessAt(path, "/totp-setup", {"/totp-setup"});
    case AuthStatus::totpRequired:
      return unlessAt(path, "/totp-verify", {"/totp-verify"});
    case AuthStatus::firebaseOnly:
      return unlessAt(path, "/discovery",
                      {"/discovery", "/discovery/connect", "/discovery/connect/qr-scan", "/setup/desktop", "/setup/pi",
                       "/settings/profile/delete-account"});
    case AuthStatus::fullyAuthenticated:
      // "/totp-setup" is not in this list, so a signed-in user can still open it.
      if (isOneOf(path, {"/login", "/verify-phone", "/otp", "/profile-completion", "/totp-verify", "/splash"})) {
        return to("/");
      }
      return std::nullopt;
    case AuthStatus::loading:
    case AuthStatus::unauthenticated:
      break;
  }
  return std::nullopt;
}

std::optional<QString> globalRedirect(const RedirectInputs& inputs, const QString& path) {
  if (isLocalFileRoute(path)) return std::nullopt;
  if (inputs.localFileHoldsStack) return std::nullopt;

  // The recovery page takes over only if the dashboard shows the active NAS. No selection or no
  // profile counts as showing it; "nas-2" selected with profile "nas-1" does not.
  const bool inView =
      inputs.selectedNasId.isEmpty() || !inputs.profileDeviceId || inputs.selectedNasId == *inputs.profileDeviceId;
  const bool atRecovery = path == QLatin1String("/recovery");
  if (inputs.recovery && !inputs.acknowledged && inView) {
    if (atRecovery) return std::nullopt;
    return to("/recovery");
  }
  if (atRecovery) {
    if (!inputs.recovery) return to("/");
    return std::nullopt;
  }

  if (auto auth = resolveAuthRedirect(inputs.auth, path)) return auth;

  // Comes after the sign-in step, so a signed-out user gets "/login" here. "/offline" must match
  // exactly, which leaves "/settings/offline-retention" open.
  if ((path.startsWith(QLatin1String("/backups")) && !inputs.backupRoutesOpen) || path == QLatin1String("/offline")) {
    return to("/settings");
  }
  if (!inputs.desktopPlatform && isOneOf(path, {"/settings/sync", "/settings/sync/pairs"})) return to("/settings");

  if (inputs.auth.status == AuthStatus::fullyAuthenticated && inputs.takeHandoffStep) {
    // Taking the step clears it, so this comes last: a path redirected earlier leaves the step
    // pending, and the run for the new location finds none and does not redirect again.
    const std::optional<QString> step = inputs.takeHandoffStep();
    if (step == QStringLiteral("e2eeRecovery")) return to("/settings/encryption/phone-recovery");
    if (step == QStringLiteral("deleteAccount")) return to("/settings/profile/delete-account");
  }
  return std::nullopt;
}

}  // namespace lk
