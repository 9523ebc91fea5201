#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"

namespace lk {

class AuthRepository;
class HttpClient;
class NasTokenStore;
class PhoneOtpClient;

// The NAS session being signed out, read before the sign-out resets anything.
struct NasLogoutTokens {
  std::optional<QString> access;
  std::optional<QString> refresh;
};

// The session being signed out as the drive mounting revokes its WebDAV token with
// it: the device and base captured before the first step (an empty base: offline, so
// nothing is sent) and the tokens once read.
struct SignedOutNasSession {
  std::optional<QString> deviceId;
  QString baseUrl;
  std::shared_ptr<Pending<NasLogoutTokens>> tokens;
};

// What the interactive sign-ins, the account steps and sign-out take from the rest
// of the application. Each one left empty is skipped (a test leaves out what it
// does not watch).
struct AuthAccountDeps {
  using Job = std::function<QCoro::Task<void>()>;

  // The identity guard's ensure: binds the per-user state to the user (none: nobody).
  std::function<QCoro::Task<void>(std::optional<QString> uid)> ensureIdentity;
  // The phone-code service of the current identity.
  std::function<PhoneOtpClient*()> phoneOtp;
  // The active NAS's sign-in endpoints (a new one for each call).
  std::function<std::shared_ptr<AuthRepository>()> authRepository;
  // The active NAS's token store: save, read the access token, clear.
  std::function<QCoro::Task<void>(QString access, QString refresh)> saveActiveTokens;
  std::function<QCoro::Task<std::optional<QString>>()> activeAccessToken;
  Job clearActiveTokens;
  // The device id of the connection manager's profile, none without one.
  std::function<std::optional<QString>()> activeDeviceId;
  // Best effort: a pending revocation of that NAS is withdrawn.
  std::function<QCoro::Task<void>(QString deviceId, std::optional<QString> registryKey)> withdrawRevocation;
  // The account card: the profile written (display name, e-mail, phone; now in UTC),
  // a NAS removed, a refresh started and not awaited.
  std::function<QCoro::Task<bool>(QString displayName, QString email, QString phone)> writeCardProfile;
  std::function<QCoro::Task<bool>(QString deviceId)> removeCardNas;
  std::function<void()> refreshAccountCard;
  // PUT /api/v1/me on the active NAS.
  std::function<QCoro::Task<void>(QString email, QString displayName)> updateNasProfile;
  // Bumps that NAS's purge generation.
  std::function<void(QString deviceId)> forgetPurgeGeneration;
  // The device registry forgets a NAS; the connection manager is configured without one.
  std::function<QCoro::Task<bool>(QString deviceId)> forgetRegisteredDevice;
  Job configureWithoutProfile;
  // The encryption session forgets its keys (synchronous).
  std::function<void()> lockEncryption;
  // The NAS settings state is built again on its next read.
  std::function<void()> invalidateSettings;

  // Sign-out, in its order (none awaited by the sign-out itself).
  // The user whose open cache goes: taken from the per-user namespace and cleared there.
  std::function<std::optional<QString>()> takeOpenCacheUser;
  std::function<QCoro::Task<void>(QString uid)> clearOpenCacheOf;
  std::function<void()> purgeAllSessions;
  // The connection manager's sign-out reset (and the offline queue's emptying).
  std::function<void()> resetConnection;
  // The NAS logout of the captured session: the tokens of that device (the unassigned
  // pair without one), the push token (none on the desktop), and the logout posted to
  // that base through a client of its own.
  std::function<QCoro::Task<NasLogoutTokens>(std::optional<QString> deviceId)> readLogoutTokens;
  std::function<QCoro::Task<std::optional<QString>>()> pushTokenForLogout;
  std::function<QCoro::Task<void>(QUrl base, NasLogoutTokens tokens, std::optional<QString> pushToken)> nasLogout;
  // Every drive unmounted and its stored credentials forgotten, the session's token
  // revoked at its NAS.
  std::function<QCoro::Task<void>(SignedOutNasSession session)> unmountAll;
  Job clearAllNasTokens;
  Job clearConnectionCache;
  Job clearAccountCard;
  std::function<void()> invalidateAccountCard;
};

// The stored pair of that NAS (the unassigned pair for none).
QCoro::Task<NasLogoutTokens> readNasLogoutTokens(std::shared_ptr<NasTokenStore> store, std::optional<QString> deviceId);
// POST /api/v1/auth/logout through a client of its own on the session's base: the
// refresh token, then the push token when there is one; the bearer is the captured
// access token and nothing is renewed. Sends nothing without a refresh token.
QCoro::Task<void> postNasLogout(std::shared_ptr<HttpClient> client, NasLogoutTokens tokens,
                                std::optional<QString> pushToken);

}  // namespace lk
