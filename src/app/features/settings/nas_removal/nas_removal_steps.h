#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/connection_manager.h"

class QQuickItem;

namespace lk {

class AccountCardNotifier;
class ApiException;
class AccountCardStore;
class RevocationPendingStore;
class RevocationStore;
class SettingsRepository;

// What leaving, forgetting and resetting a NAS take; each provider is asked at its
// use and answers none (or does nothing) once the graph is gone.
struct NasRemovalDeps {
  // The destructive pre-flight gate over the given item's window; never throws.
  std::function<QCoro::Task<void>(QQuickItem* context)> preflight;
  // The active NAS's settings endpoints.
  std::function<std::shared_ptr<SettingsRepository>()> repository;
  QPointer<ConnectionManager> connection;
  // The card as shown (its current value, kept while it reloads or fails).
  std::function<AccountCardNotifier*()> accountCard;
  std::function<std::shared_ptr<AccountCardStore>()> cardStore;
  std::function<std::shared_ptr<RevocationStore>()> revocations;
  std::function<std::shared_ptr<RevocationPendingStore>()> pendingRevocations;
  // The active NAS's tokens and the cached connection profile.
  std::function<QCoro::Task<void>()> clearActiveTokens;
  std::function<QCoro::Task<void>()> clearConnectionCache;
  std::function<void(const QString& deviceId)> beginForget;
  std::function<QCoro::Task<void>(QString deviceId)> purgeNas;
  // GET base + /api/v1/health within 3 s: true only for 200.
  std::function<QCoro::Task<bool>(QString baseUrl)> probeNasHealth;
  // The card read again and the dashboard rebuilt.
  std::function<void()> invalidateCardAndDashboard;
  // Sign-in's ends of a leave and of a reset.
  std::function<void()> handleNasLeave;
  std::function<QCoro::Task<void>(QString deviceId)> handleDeviceReset;
  // A snack bar of the given length.
  std::function<void(const QString& text, qint64 durationMs)> notice;
};

namespace nas_removal {

inline constexpr const char* kUnreachableText = "Could not reach the device. Check the connection and try again.";
inline constexpr const char* kAccountErrorText =
    "Could not update your account. Check your internet connection and try again.";
inline constexpr const char* kRevocationQueuedText =
    "We couldn't tell this NAS you left remotely right now. Find it again later via \"Find your NAS\" and leaving from "
    "there should clear it up.";
inline constexpr const char* kRevocationFailedText =
    "Removed from your account, but we couldn't tell this NAS \u2014 it may still list you as a member, and this "
    "won't retry. Find it via \"Find your NAS\" to leave.";
inline constexpr qint64 kPendingNoticeMs = 9000;

// The text a dialog shows for a failed NAS call: the NAS's message, but "could not
// reach" when no NAS answered (no route, a time-out, no connection).
QString nasErrorText(const ApiException& error);

// The active profile's device id (none without one).
std::optional<QString> activeDeviceId(const ConnectionManager* connection);
// The NAS is the active one and some route answers.
bool isConnected(const ConnectionManager* connection, const QString& deviceId);

// The shared end of leaving a NAS, as one unit: the NAS's leave, the active NAS's
// tokens and cached profile, no profile configured, the data plane's forget, the card
// entry (its result makes no difference) and the purge (its failure ignored). The
// first failure ends it; what was done before stays done.
QCoro::Task<void> leaveDevice(std::shared_ptr<const NasRemovalDeps> deps, QString deviceId);

// What forgetting takes at the moment it goes on (after the gate).
struct ForgetSnapshot {
  QString deviceId;
  bool wasActive = false;
  bool connected = false;
  bool admin = false;
  std::optional<QString> registryKey;
  bool leaveAtNas() const { return connected && !admin; }
};

struct ForgetOutcome {
  // False: the cloud copy of the card was not written and nothing else changed (a
  // revocation this forget wrote or queued is gone again).
  bool removed = false;
  // The snack bar text after a revocation that was not written.
  std::optional<QString> pendingMessage;
};

// Forgets the NAS; failures after the card changed fail the task.
QCoro::Task<ForgetOutcome> forgetDevice(std::shared_ptr<const NasRemovalDeps> deps, ForgetSnapshot snapshot);

}  // namespace nas_removal

}  // namespace lk
