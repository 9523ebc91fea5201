#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/audio/audio_stream.h"
#include "features/player/player_platform.h"

namespace lk {

using std::chrono::microseconds;

enum class AudioProcessingState { Idle, Loading, Buffering, Ready, Completed };

// What the player loads: a file URI or an http(s) URL, and the request headers that go
// with this item only.
struct AudioSource {
  QString url;
  std::optional<PlayerHeaders> headers;
};

// One change of the player's playback state.
struct AudioPlaybackEvent {
  std::optional<int> currentIndex;
};

// The one audio player of the application, as the audio handler drives it. Its
// values are read at any moment; durationStream replays the latest duration and never
// repeats one, playbackEvents carries one event per change of the playback state.
class JustAudioEngine : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~JustAudioEngine() override = default;

  // Completes once the player has loaded the item; fails with its loading error.
  virtual QCoro::Task<void> setAudioSource(AudioSource source) = 0;
  virtual QCoro::Task<void> play() = 0;
  virtual QCoro::Task<void> pause() = 0;
  virtual QCoro::Task<void> stop() = 0;
  virtual QCoro::Task<void> seek(microseconds position) = 0;

  virtual bool playing() const = 0;
  virtual AudioProcessingState processingState() const = 0;
  virtual microseconds position() const = 0;
  virtual microseconds bufferedPosition() const = 0;
  virtual double speed() const = 0;
  virtual std::optional<microseconds> duration() const = 0;

  AudioStream<std::optional<microseconds>>& durationStream() { return durationStream_; }
  AudioStream<AudioPlaybackEvent>& playbackEvents() { return playbackEvents_; }

protected:
  AudioStream<std::optional<microseconds>> durationStream_{
      AudioStream<std::optional<microseconds>>::Mode::ReplayDistinct, std::optional<microseconds>{}};
  AudioStream<AudioPlaybackEvent> playbackEvents_;
};

}  // namespace lk
