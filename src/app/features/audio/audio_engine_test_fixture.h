#pragma once

#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

#include "core/utils/pending.h"
#include "features/audio/just_audio_engine.h"
#include "features/audio/larkspen_audio_handler.h"

namespace lk::test {

// An engine whose values the test sets; loads complete at once unless holdLoads is on
// (then the test settles `load`), and fail when failLoads is set.
class FakeAudioEngine : public JustAudioEngine {
public:
  QCoro::Task<void> setAudioSource(AudioSource source) override {
    calls.append(QStringLiteral("load ") + source.url);
    sources.push_back(source);
    if (failLoads) throw std::runtime_error(failLoads->toStdString());
    if (holdLoads) {
      load = Pending<void>::create();
      co_await *load;
    }
  }
  QCoro::Task<void> play() override {
    calls.append(QStringLiteral("play"));
    co_return;
  }
  QCoro::Task<void> pause() override {
    calls.append(QStringLiteral("pause"));
    co_return;
  }
  QCoro::Task<void> stop() override {
    calls.append(QStringLiteral("stop"));
    co_return;
  }
  QCoro::Task<void> seek(microseconds position) override {
    calls.append(QStringLiteral("seek %1").arg(position.count()));
    co_return;
  }

  bool playing() const override { return playing_; }
  AudioProcessingState processingState() const override { return state_; }
  microseconds position() const override { return position_; }
  microseconds bufferedPosition() const override { return buffered_; }
  double speed() const override { return speed_; }
  std::optional<microseconds> duration() const override { return duration_; }

  // The engine's values change, then it reports one event.
  void event(bool playing, AudioProcessingState state, microseconds position, std::optional<int> index = 0) {
    playing_ = playing;
    state_ = state;
    position_ = position;
    playbackEvents_.add(AudioPlaybackEvent{index});
  }
  void reportDuration(std::optional<microseconds> duration) {
    duration_ = duration;
    durationStream_.add(duration);
  }
  int durationListeners() { return durationStream_.listenerCount(); }

  QStringList calls;
  std::vector<AudioSource> sources;
  std::optional<QString> failLoads;
  bool holdLoads = false;
  std::shared_ptr<Pending<void>> load;
  bool playing_ = false;
  AudioProcessingState state_ = AudioProcessingState::Idle;
  microseconds position_{0};
  microseconds buffered_{0};
  double speed_ = 1.0;
  std::optional<microseconds> duration_;
};

// The run's audio slot, empty before and after: held by a test (as a base before its
// graph's owner) so that it empties after the graph, which reads the handler, is gone.
struct AudioSlot {
  AudioSlot() { resetLarkspenAudioForTest(); }
  ~AudioSlot() { resetLarkspenAudioForTest(); }
};

}  // namespace lk::test
