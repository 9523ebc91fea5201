#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "core/utils/task_scope.h"

namespace lk {

class HttpClient;
class SettingsRepository;

// What the settings feature takes: core services' providers, never the graph.
struct SettingsDeps {
  // The active NAS's main client, asked at each call (none once the graph is gone).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // The client of another NAS's existing data-plane session (none without one).
  std::function<std::shared_ptr<HttpClient>(const QString& nasId)> sessionClient;
  // Calls `changed` (in `context`) whenever the main client is replaced.
  std::function<void(QObject* context, std::function<void()> changed)> watchMainClient;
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

private:
  SettingsDeps deps_;
  std::shared_ptr<SettingsRepository> repository_;
  // Receives the main client's changes.
  std::unique_ptr<QObject> watcher_;
  // Last: callbacks handed out check it (`life`) before touching the module.
  TaskScope scope_;
};

}  // namespace lk
