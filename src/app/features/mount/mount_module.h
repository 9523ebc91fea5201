#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class AccountCardStore;
class ConnectionManager;
class FirebaseTokenNotifier;
class HttpClient;
class InstallIdentity;
class LocalNasPortNotifier;
class NasProbes;
class SecureStorage;
class TimerSource;
struct SignedOutNasSession;
class MountAskPrompt;
class MountController;
class MountCredentialStore;
class MountOwnerCheck;
class MountPreferenceStore;
class NasMountAuth;
class NativeMounter;
class ProcessRunner;
struct SignedOutSession;

// What drive mounting takes: core services and the start-up's question, never AppGraph.
struct MountDeps {
  TimerSource* timers = nullptr;
  // The mounter; none: GVfs's gio.
  std::shared_ptr<NativeMounter> nativeMounter;
  std::function<std::shared_ptr<SecureStorage>()> secureStorage;
  // The active NAS's main client, asked at each call (none once the graph is gone).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // A bare client on a NAS base (the bug reporter's interceptor on it), which the
  // graph closes once the services are gone; none once the graph is gone.
  std::function<std::shared_ptr<HttpClient>(QUrl base)> bareNasClient;
  // Core services, reached when the controller is made or when they are called.
  std::function<FirebaseTokenNotifier&()> firebaseToken;
  std::function<InstallIdentity&()> installIdentity;
  std::function<ConnectionManager&()> connectionManager;
  std::function<std::shared_ptr<AccountCardStore>()> accountCardStore;
  std::function<NasProbes&()> nasProbes;
  std::function<LocalNasPortNotifier&()> localNasPort;
  // Read at each call, as they may be installed after the controller is made: the NAS
  // settings' seams (each empty: loaded, without an id) and the start-up's "Mount as
  // Drive?" question (empty: false, nothing shown).
  const std::function<bool()>* nasSettingsLoading = nullptr;
  const std::function<QString()>* nasSettingsProfileId = nullptr;
  const std::function<QCoro::Task<bool>(QStringList names)>* mountAskPrompt = nullptr;
};

// Builds drive mounting's objects on first use and owns them.
class MountModule {
public:
  explicit MountModule(MountDeps deps);
  ~MountModule();

  // drive mounting: the controller of the NAS drives (built at start, kept for the
  // run) and the "Mount as Drive?" question the root window shows.
  MountController& mountController();
  MountAskPrompt& mountAskPrompt();

private:
  MountDeps deps_;
  // The controller goes first.
  std::unique_ptr<ProcessRunner> processRunner_;
  std::shared_ptr<NativeMounter> nativeMounter_;
  std::unique_ptr<MountCredentialStore> mountCredentials_;
  std::unique_ptr<MountPreferenceStore> mountPreferences_;
  std::unique_ptr<MountOwnerCheck> mountOwnerCheck_;
  std::unique_ptr<NasMountAuth> nasMountAuth_;
  std::unique_ptr<MountAskPrompt> mountAskPrompt_;
  std::unique_ptr<MountController> mountController_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

// drive mounting: the sign-out's session as the mount controller revokes with it.
std::optional<SignedOutSession> mountSessionOf(SignedOutNasSession session);

}  // namespace lk
