#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/connection_profile.h"
#include "core/utils/task_scope.h"

namespace lk {

class AccountCardStore;
class AvatarService;
class ConnectionManager;
class FirebaseAuthService;
class HttpClient;
class SettingsController;
class SettingsRepository;
class StudioProfileProvider;
class TimerSource;

// Tells whoever shows the settings controller that it was discarded (sign-in's
// invalidation): the next read makes a new one, which loads again.
class SettingsControllerEvents : public QObject {
  Q_OBJECT
signals:
  void replaced();
  // The first NAS session arrived: what loaded before it had none and loads again.
  void nasSessionArrived();
};

// What the settings feature takes: core services' providers, never the graph.
struct SettingsDeps {
  // The active NAS's main client, asked at each call (none once the graph is gone).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // The client of another NAS's existing data-plane session (none without one).
  std::function<std::shared_ptr<HttpClient>(const QString& nasId)> sessionClient;
  // Calls `changed` (in `context`) whenever the main client is replaced.
  std::function<void(QObject* context, std::function<void()> changed)> watchMainClient;
  // What the settings controller reads, each asked at its use: the timers (outlive the
  // module), the account card store, the cloud identity, the avatar pick, and the card
  // provider's refresh (started, not awaited).
  TimerSource* timers = nullptr;
  std::function<std::shared_ptr<AccountCardStore>()> accountCardStore;
  std::function<std::shared_ptr<FirebaseAuthService>()> identity;
  std::function<AvatarService*()> avatarService;
  std::function<void()> refreshAccountCard;
  // The rename's: the current profile, the cached profile's write, the connection
  // manager's configure, and the dashboard's focus on a NAS.
  std::function<std::optional<ConnectionProfile>()> currentProfile;
  std::function<QCoro::Task<void>(ConnectionProfile)> persistProfile;
  std::function<QCoro::Task<void>(std::optional<ConnectionProfile>)> configure;
  std::function<void(QString deviceId)> focusDashboardOn;
  // Remote-access changes follow into its profile (outlives the module; none: not followed).
  ConnectionManager* connection = nullptr;
};

// Builds the settings feature's objects on first use and owns them.
class SettingsModule {
public:
  explicit SettingsModule(SettingsDeps deps);
  ~SettingsModule();
  SettingsModule(const SettingsModule&) = delete;
  SettingsModule& operator=(const SettingsModule&) = delete;

  // The settings repository; a new one once the main client was replaced, so whoever
  // reads it at each call follows the active NAS.
  std::shared_ptr<SettingsRepository> settingsRepository();

  // The one settings controller of the active NAS: made (and loading) on first use,
  // kept while unwatched; invalidation discards it with its state.
  SettingsController& settingsController();
  SettingsController* settingsControllerIfMade() const { return controller_.get(); }
  void invalidateSettingsController();
  // Sign-in's first NAS session: the controller is dropped (the next reader loads it
  // again), the studio profile reloads, and the cards hear `nasSessionArrived`.
  void nasSessionArrived();
  SettingsControllerEvents& settingsControllerEvents() { return events_; }

  // studioProfileProvider: made (and loading) on first use, over the main client; it
  // loads again when that client is replaced.
  StudioProfileProvider& studioProfileProvider();

private:
  SettingsDeps deps_;
  SettingsControllerEvents events_;
  std::shared_ptr<SettingsRepository> repository_;
  // Before the repository it reads goes.
  std::unique_ptr<SettingsController> controller_;
  std::unique_ptr<StudioProfileProvider> studio_;
  // Receives the main client's changes.
  std::unique_ptr<QObject> watcher_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
