#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/network/connection_profile.h"
#include "core/network/nas_connection_state.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/mount/mount_intent.h"
#include "features/mount/mount_state.h"
#include "features/mount/native_mounter.h"

namespace lk {

class HttpClient;
class MountOwnerCheck;
class NasMountAuth;

// The session a sign-out captured before its first step: the NAS it was signed in to,
// the base it was reached at, and its access token (the revocation's bearer) once
// read; an empty token sends nothing.
struct SignedOutSession {
  QString deviceId;
  QString baseUrl;
  std::function<QCoro::Task<QString>()> accessToken;
};

// What the controller takes from the rest of the application.
struct MountControllerDeps {
  // The connection: its transport now, and a callback run on any change of its state.
  std::function<ConnTransport()> transport;
  std::function<void(QObject* context, std::function<void()> changed)> watchConnection;
  // The connection manager's current profile (none without one) and the time now.
  std::function<std::optional<ConnectionProfile>()> currentProfile;
  std::function<QDateTime()> now;
  // The account card, the cached copy preferred.
  std::function<QCoro::Task<std::optional<AccountCard>>()> readCard;
  // The device id of a NAS running on this computer, none without one.
  std::function<QCoro::Task<std::optional<QString>>()> localNasId;
  // Whether a base URL answers as that device.
  std::function<QCoro::Task<bool>(QString baseUrl, QString deviceId)> probe;
  NasMountAuth* auth = nullptr;
  MountOwnerCheck* ownerCheck = nullptr;
  NativeMounter* mounter = nullptr;
  MountPreferenceStore* preferences = nullptr;
  // The "Mount as Drive?" question with the names of the NAS devices; none: false.
  std::function<QCoro::Task<bool>(QStringList names)> prompt;
  // The active NAS's client (it carries the session), and a bare one on a base URL
  // (closed after use).
  std::function<std::shared_ptr<HttpClient>()> activeClient;
  std::function<std::shared_ptr<HttpClient>(QString baseUrl)> bareClient;
};

// Decides when and which NAS devices are mounted as WebDAV drives, keeps one row per
// NAS for the settings card, remembers the mode and the mounted devices, follows the
// connection's transport (offline unmounts, back online mounts again) and unmounts
// everything at sign-out.
class MountController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::MountState state READ state NOTIFY stateChanged)

public:
  explicit MountController(MountControllerDeps deps, QObject* parent = nullptr);
  ~MountController() override;

  const MountState& state() const { return state_; }

  // One mount pass; while one is in flight every caller shares it (its own explicit
  // is then ignored). Explicit only for "Mount Now".
  QCoro::Task<void> ensureMounted(bool explicitPass = false);
  // Every drive unmounted; with forgetCredentials the current NAS's token is revoked
  // there and every stored token forgotten.
  QCoro::Task<void> unmountAll(bool forgetCredentials = false);
  // The sign-out's: every drive unmounted and every stored token forgotten; the token
  // of the session's NAS is revoked there through a client of its own with that
  // session's bearer (none: nothing is sent).
  QCoro::Task<void> unmountAllAtSignOut(std::optional<SignedOutSession> session);
  QCoro::Task<void> unmountNas(QString deviceId);
  QCoro::Task<void> setMode(MountMode mode);
  // The stored intent has been read (and the mode set from it).
  QCoro::Task<void> waitForInitialLoad();

  // The card's actions; failures are logged.
  Q_INVOKABLE void mountNow();
  // The resume hook's pass (not explicit, not awaited; failures are logged).
  void resumeMounting();
  Q_INVOKABLE void unmountAllKeepingTokens();
  Q_INVOKABLE void unmountDevice(const QString& deviceId);
  Q_INVOKABLE void chooseMode(const QString& mode);

signals:
  void stateChanged();

private:
  enum class Revocation { none, activeClient, session };

  QCoro::Task<void> loadIntent();
  void onConnectivityChange(ConnTransport transport);
  QCoro::Task<void> runPass(std::shared_ptr<Pending<void>> pass, bool explicitPass);
  QCoro::Task<void> doEnsureMounted(bool explicitPass);
  QCoro::Task<void> mountCandidate(CardNasEntry entry, QString baseUrl);
  QCoro::Task<void> runUnmountAll(bool forgetCredentials, Revocation revocation,
                                  std::optional<SignedOutSession> session);
  QCoro::Task<void> forgetCredentials(Revocation revocation, std::optional<SignedOutSession> session);
  QCoro::Task<void> revokeForSession(SignedOutSession session);
  QCoro::Task<void> revoke(std::shared_ptr<HttpClient> client, QString deviceId, std::optional<QString> bearer);
  QCoro::Task<void> persist(QStringList ids);
  QCoro::Task<void> quietly(QCoro::Task<void> task);
  void recordFailure(const QString& text);
  void setState(MountState next);
  void publishRow(NasMountStatus row);
  void setBusy(bool busy);
  QStringList mountedIds() const;
  void forgetMount(const QString& deviceId);

  MountControllerDeps deps_;
  MountState state_;
  ConnTransport lastTransport_ = ConnTransport::offline;
  bool unmountAllInProgress_ = false;
  std::shared_ptr<Pending<void>> unmountAllDone_;  // settled when the running one ends
  std::shared_ptr<Pending<void>> initialLoad_ = Pending<void>::create();
  std::shared_ptr<Pending<void>> passInFlight_;
  // Device ids in recording order, with what unmount takes and what the row shows.
  QStringList recorded_;
  QHash<QString, QString> mountPoints_;
  QHash<QString, QString> shownPaths_;
  TaskScope scope_;
};

}  // namespace lk
