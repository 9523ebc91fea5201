/*
 * Mirrors the handler's playback state and media item into the player controls' state, and turns
 * the controls' calls into handler tasks that run in the scope.
 */
#include "features/audio/audio_playback_controller.h"

#include <chrono>
#include <cmath>

namespace lk {

namespace {
// Whole milliseconds are cut off first: 1,234,567 microseconds become 1234 ms and then 1.234 s.
double wholeMillisecondsInSeconds(microseconds value) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(value).count()) / 1000.0;
}
}  // namespace

AudioPlaybackController::AudioPlaybackController(LarkspenAudioHandler& handler, QObject* parent)
    : PlayerControlsNotifier(parent), handler_(handler) {
  subscriptions_.push_back(handler_.playbackState().listen([this](const AudioPlaybackState& playback) {
    setState(state().copyWith(
        {.positionSeconds = wholeMillisecondsInSeconds(playback.position), .playing = playback.playing}));
  }));
  subscriptions_.push_back(handler_.mediaItem().listen([this](const std::optional<AudioMediaItem>& item) {
    // An item without a duration leaves durationSeconds at its last value.
    if (!item || !item->duration) return;
    setState(state().copyWith({.durationSeconds = wholeMillisecondsInSeconds(*item->duration)}));
  }));
}

AudioPlaybackController::~AudioPlaybackController() {
  // A destructor cannot await, so the flags are cleared directly; the callbacks capture this and
  // must not run afterwards.
  for (AudioSubscription& subscription : subscriptions_) subscription.cancelNow();
}

QCoro::Task<void> AudioPlaybackController::dispose() {
  for (AudioSubscription& subscription : subscriptions_) co_await scope_(subscription.cancel());
}

void AudioPlaybackController::togglePlay() {
  // The choice rests on the last mirrored flag, not on the engine, so it changes only after the
  // handler publishes a new state.
  if (state().playing)
    scope_.start(handler_.pause());
  else
    scope_.start(handler_.play());
}

void AudioPlaybackController::seek(double seconds) {
  // std::llround rounds halves away from zero.
  const auto milliseconds = std::chrono::milliseconds(std::llround(seconds * 1000.0));
  // For example, 0.0625 s is 62.5 ms, which rounds to 63 ms and is sent as 63,000 microseconds.
  scope_.start(handler_.seek(std::chrono::duration_cast<microseconds>(milliseconds)));
}

}  // namespace lk
