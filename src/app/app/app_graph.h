#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/utils/app_config.h"
#include "core/utils/timer_source.h"
#include "core/channels/method_channel.h"

namespace lk {

class SecureStorage;


// The one composition root of the application library. Every service is a lazily
// created member reached through an accessor named after what it provides; tests
// build their own graph with fakes injected through Overrides.
class AppGraph : public QObject {
  Q_OBJECT
public:
  struct Overrides {
    std::shared_ptr<TimerSource> timers;
    std::optional<AppConfig> config;
    QObject* messenger = nullptr;  // channel messenger; the application object's when null
    std::shared_ptr<SecureStorage> secureStorage;  // the refusal-remembering wrapper is added on top
  };

  explicit AppGraph(QObject* parent = nullptr);
  explicit AppGraph(Overrides overrides, QObject* parent = nullptr);
  ~AppGraph() override;

  const AppConfig& config() const { return config_; }
  TimerSource& timers() { return *timers_; }
  std::shared_ptr<TimerSource> timersShared() const { return timers_; }
  QObject* messenger() const { return messenger_; }

  // Every small persisted value goes through it (refusals remembered for the run).
  std::shared_ptr<SecureStorage> secureStorage();

  // larkspen/incoming: files opened with the application.
  MethodChannel& incomingChannel();
  // io.larkspen/desktop_open: the host's "open with" plug-in.
  MethodChannel& desktopOpenChannel();

  // Files the host handed over (pending at start and pushed later).
  const QStringList& incomingFiles() const { return incomingFiles_; }

  // Start-up steps of the application library; later subsystems join here.
  QCoro::Task<void> start();

signals:
  void filesOpened(const QStringList& paths);

private:
  QCoro::Task<ChannelResult> handleIncoming(const QString& method, const QVariant& arguments);
  void acceptFiles(const QVariant& paths);

  AppConfig config_;
  std::shared_ptr<TimerSource> timers_;
  QObject* messenger_;
  std::shared_ptr<SecureStorage> secureStorageBackend_;
  std::shared_ptr<SecureStorage> secureStorage_;
  std::unique_ptr<MethodChannel> incoming_;
  std::unique_ptr<MethodChannel> desktopOpen_;
  QStringList incomingFiles_;
  bool started_ = false;
};

}  // namespace lk
