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
class FirebaseAuthService;
class HttpClient;
class SettingsController;
class SettingsRepository;
class TimerSource;

// Tells whoever shows the settings controller that it was discarded (sign-in's
// invalidation): the next read makes a new one, which loads again.
class SettingsControllerEvents : public QObject {
  Q_OBJECT
signals:
  void replaced();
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
  SettingsControllerEvents& settingsControllerEvents() { return events_; }

private:
  SettingsDeps deps_;
  SettingsControllerEvents events_;
  std::shared_ptr<SettingsRepository> repository_;
  // Before the repository it reads goes.
  std::unique_ptr<SettingsController> controller_;
  // Receives the main client's changes.
  std::unique_ptr<QObject> watcher_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
