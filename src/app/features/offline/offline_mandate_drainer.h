#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/owned_http_clients.h"
#include "core/network/client_link.h"
#include "core/network/endpoint_race.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/offline/offline_mandate.h"

namespace lk {

class HttpClient;
class LocalNotifier;
class OfflineNamespaceDeleter;
class SecureStorage;
class TimerSource;
class TokenStore;
class UploadGate;
class UserNamespace;

// What a drain did; nobody reads it.
struct DrainReport {};

// Carries out the background-save mandates of signed-out accounts: each active one
// uploads its namespace's edits over a NAS session of its own, until every row is
// saved (completed), its sign-in is refused (failed) or 7 days have passed (expired).
// Overlapping drains join the one running.
class OfflineMandateDrainer {
public:
  static constexpr const char* kExpiredReason = "the 7-day background-saving limit was reached";
  static constexpr const char* kRefusedReason = "the saved sign-in stopped working";

  using ClientFactory = std::function<std::shared_ptr<HttpClient>(
      const QUrl& baseUrl, std::shared_ptr<TokenStore> tokens, std::function<void()> onAuthFailure)>;

  struct Deps {
    MandateStore* mandates = nullptr;        // outlives the drainer
    RescueStateStore* rescues = nullptr;     // outlives the drainer
    const UserNamespace* names = nullptr;    // the bound owner and the folders
    std::shared_ptr<SecureStorage> storage;  // the mandates' token keys
    EndpointResolveFn resolve;               // asked without a P2P dial
    ClientFactory makeClient;                // buildNasDio
    std::function<QCoro::Task<ClientLink>()> clientLink;
    std::function<std::shared_ptr<UploadGate>(const QString& nasDeviceId)> uploadGate;  // none: a gate of its own
    LocalNotifier* notifier = nullptr;                                                  // outlives the drainer
    OfflineNamespaceDeleter* deleter = nullptr;                                         // outlives the drainer
    TimerSource* timers = nullptr;  // the clock and the uploads' back-offs
    // (component, level, message); empty: the app-wide log call.
    std::function<void(const QString&, const QString&, const QString&)> log;
    MandateDebugLog debug;  // empty: the debug console
  };

  explicit OfflineMandateDrainer(Deps deps);
  ~OfflineMandateDrainer();

  // Every active mandate but the bound owner's, one after the other. A write or
  // storage failure ends the drain with it.
  QCoro::Task<DrainReport> drainAll();
  // The account signs in again here: its mandate ends as cancelled (a failed or
  // expired one leaves its rescue outcome first).
  QCoro::Task<void> cancelMandateForOwner(QString uid);
  // Completes once no drain works on that namespace.
  QCoro::Task<void> untilIdle(QString slug);

  // The namespace a drain works on now.
  const std::optional<QString>& busySlug() const { return busySlug_; }

private:
  struct Stack;

  QCoro::Task<void> run(std::shared_ptr<Pending<DrainReport>> done);
  QCoro::Task<void> drainMandates();
  QCoro::Task<void> drainOne(OfflineSyncMandate mandate);
  QCoro::Task<void> saveAndComplete(OfflineSyncMandate mandate);
  QCoro::Task<void> endWith(OfflineSyncMandate mandate, MandateStatus status, QString reason);
  QCoro::Task<void> deleteAfterSync(OfflineSyncMandate mandate, qsizetype entryCount);
  QCoro::Task<void> clearTokens(const OfflineSyncMandate& mandate);
  std::optional<QString> boundSlug() const;
  void setBusy(std::optional<QString> slug);
  void log(const QString& level, const QString& message) const;

  Deps deps_;
  std::shared_ptr<Pending<DrainReport>> running_;
  std::optional<QString> busySlug_;
  std::shared_ptr<Pending<>> idle_;
  // The detached upload stack of the mandate being drained, dropped at its end.
  std::unique_ptr<Stack> stack_;
  OwnedHttpClients clients_;
  TaskScope scope_;
};

}  // namespace lk
