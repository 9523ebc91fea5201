#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/api/realtime_targets.h"
#include "core/utils/shell/web_services.h"
#include "core/utils/task_scope.h"
#include "features/update/apk_update.h"
#include "features/update/update_popup_tag.h"

namespace lk {

class HttpClient;
class RealtimeDispatcher;
class SecureStorage;
class TimerSource;
class UpdateController;
class UpdateDismissStore;
class UpdateRepository;

// What the update feature takes: core services' providers, never the graph.
struct UpdateDeps {
  TimerSource* timers = nullptr;  // required; outlives the module
  // The active NAS's main client, asked at each call (none once the graph is gone).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  std::function<std::shared_ptr<SecureStorage>()> secureStorage;
  QString appVersion;
  std::function<std::optional<QString>()> activeDeviceId;
  std::function<void(QObject* context, std::function<void()> changed)> watchActiveNas;
  // The dispatcher of the active NAS's events; the module is its update sink while it
  // lives and makes the controller at the first "update:" event.
  RealtimeDispatcher* dispatcher = nullptr;
  std::function<UpdatePopupSettings()> settings;
  std::function<void(QObject* context, std::function<void()> changed)> watchSettings;
  // The phone-app notice: the platform served, the release addresses, a plain client
  // for the feed (no NAS, no token) and the browser.
  AppUpdatePlatform platform;
  QUrl releaseFeedUrl;
  QUrl releasePageUrl;
  std::function<std::shared_ptr<HttpClient>()> plainClient;
  UrlOpener urlOpener;
};

// Builds the update repository, dismiss store, controller and the pop-up's tag on
// first use and owns them.
class UpdateModule final : public RealtimeUpdateSink {
public:
  explicit UpdateModule(UpdateDeps deps);
  ~UpdateModule() override;
  UpdateModule(const UpdateModule&) = delete;
  UpdateModule& operator=(const UpdateModule&) = delete;

  std::shared_ptr<UpdateRepository> updateRepository();
  std::shared_ptr<UpdateDismissStore> updateDismissStore();
  // updateControllerProvider: kept for the module's life.
  UpdateController& updateController();
  UpdateController* updateControllerIfMade() { return controller_.get(); }
  UpdatePopupTag& updatePopupTag();
  // apkUpdateProvider: computed once, kept for the module's life.
  ApkUpdateProvider& apkUpdate();

  void ingest(const QJsonObject& event) override;

private:
  UpdateDeps deps_;
  std::shared_ptr<UpdateRepository> repository_;
  std::shared_ptr<UpdateDismissStore> dismissStore_;
  std::unique_ptr<UpdateController> controller_;
  std::unique_ptr<UpdatePopupTag> popupTag_;  // goes before the controller it follows
  std::unique_ptr<ApkUpdateProvider> apkUpdate_;
  TaskScope scope_;  // last
};

}  // namespace lk
