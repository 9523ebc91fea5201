#pragma once

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace lk {

class AccessRequestDialogModel;
class AccessRequestPrompt;
class AdminPanelModel;
class NoticeQueue;
class SettingsController;
class SettingsRepository;
class TimerSource;

// What the admin panel takes: core services and the settings feature's objects, asked
// at each use; never the graph.
struct AdminPanelModuleDeps {
  TimerSource* timers = nullptr;
  NoticeQueue* notices = nullptr;
  std::function<SettingsController*()> settingsController;
  std::function<void(QObject* context, std::function<void()> replaced)> watchSettingsReplaced;
  std::function<std::shared_ptr<SettingsRepository>()> settingsRepository;
};

// The admin panel's wiring: the access-request prompt for the container's life, and
// the page and dialog models, each owned by whoever asks.
class AdminPanelModule {
public:
  explicit AdminPanelModule(AdminPanelModuleDeps deps);
  ~AdminPanelModule();

  AccessRequestPrompt& accessRequestPrompt();
  std::unique_ptr<AdminPanelModel> makeAdminPanelModel();
  std::unique_ptr<AccessRequestDialogModel> makeAccessRequestDialogModel(const QVariantMap& data);

private:
  AdminPanelModuleDeps deps_;
  std::unique_ptr<AccessRequestPrompt> prompt_;
};

}  // namespace lk
