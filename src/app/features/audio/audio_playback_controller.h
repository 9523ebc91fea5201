#pragma once

#include <vector>

#include "core/utils/task_scope.h"
#include "features/audio/audio_stream.h"
#include "features/audio/larkspen_audio_handler.h"
#include "features/player/player_controls_notifier.h"

namespace lk {

// The player controls' view of the audio handler: position, duration and the playing
// flag (the rest stays at its initial value). Made once and kept for the run; since the
// handler's streams replay, a controller made mid-playback starts from the latest values.
class AudioPlaybackController : public PlayerControlsNotifier {
  Q_OBJECT
public:
  explicit AudioPlaybackController(LarkspenAudioHandler& handler, QObject* parent = nullptr);
  ~AudioPlaybackController() override;

  // Neither waits for the engine.
  void togglePlay() override;
  void seek(double seconds) override;

  // Cancels the subscriptions in the order they were made, each awaited.
  QCoro::Task<void> dispose();

private:
  LarkspenAudioHandler& handler_;
  std::vector<AudioSubscription> subscriptions_;
  TaskScope scope_;  // last member: destroyed first
};

}  // namespace lk
