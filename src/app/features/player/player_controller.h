#pragma once

#include <QMetaObject>

#include <array>
#include <memory>
#include <optional>

#include "core/utils/task_scope.h"
#include "features/player/player_controls_notifier.h"
#include "features/player/player_platform.h"

namespace lk {

// The video player: one engine, made once from the factory, whose streams feed the
// state. Long-lived in the composition root; a page may also own one of its own.
class PlayerController : public PlayerControlsNotifier {
  Q_OBJECT
public:
  explicit PlayerController(const PlayerPlatformFactory& factory, QObject* parent = nullptr);
  ~PlayerController() override;

  // For the surface, pause and the error stream.
  PlayerPlatform& platform() const { return *platform_; }

  // Replaces the media in the same engine and returns the speed to 1.0; a refused
  // open leaves the state (speed included) as it was. Fullscreen stays.
  QCoro::Task<void> open(QString url, std::optional<PlayerHeaders> headers = std::nullopt);
  Q_INVOKABLE void openUrl(const QString& url) { scope_.start(open(url)); }
  // Counts the opens started: a screen that remembers its own can tell when another
  // one has put its media into the shared engine since.
  quint64 opensStarted() const { return opensStarted_; }

  void togglePlay() override;
  void seek(double seconds) override;
  void setSpeed(double rate) override;
  void toggleFullscreen() override;

  // Cancels the four subscriptions, then releases the engine. Also on destruction.
  void dispose();

private:
  std::unique_ptr<PlayerPlatform> platform_;
  std::array<QMetaObject::Connection, 4> subscriptions_;
  bool disposed_ = false;
  quint64 opensStarted_ = 0;
  TaskScope scope_;  // last member: destroyed first
};

}  // namespace lk
