#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/audio/just_audio_engine.h"
#include "features/player/mpv_support.h"

struct mpv_handle;
struct mpv_event;

namespace lk {

// The audio player on a libmpv handle of its own, audio only: no video track, no
// window, and the item is kept open at its end so that the end reads as completed. It
// is hardened like the video engine (mpv_support.h). Qt Multimedia 6.4's QMediaPlayer
// would be the obvious player here, but it cannot send request headers, and a NAS
// stream needs its Authorization header.
class MpvAudioEngine : public JustAudioEngine {
  Q_OBJECT
public:
  // audioOutput picks mpv's audio output ("null" plays to nowhere, for tests); none
  // lets mpv choose. Throws std::runtime_error when libmpv does not start.
  explicit MpvAudioEngine(const char* audioOutput = nullptr, QObject* parent = nullptr);
  // The audio output as mpv options ({"ao", "pcm"}, {"ao-pcm-file", …}); one that
  // fails plays muted (mpv_support.h).
  explicit MpvAudioEngine(const std::vector<MpvOption>& audioOutput, QObject* parent = nullptr);
  ~MpvAudioEngine() override;

  // Only file: and http(s): URLs; the headers go with this item's requests only.
  QCoro::Task<void> setAudioSource(AudioSource source) override;
  QCoro::Task<void> play() override;
  QCoro::Task<void> pause() override;
  QCoro::Task<void> stop() override;
  QCoro::Task<void> seek(microseconds position) override;

  bool playing() const override;
  AudioProcessingState processingState() const override;
  microseconds position() const override { return position_; }
  microseconds bufferedPosition() const override { return buffered_; }
  double speed() const override { return speed_; }
  std::optional<microseconds> duration() const override { return duration_; }

private:
  Q_INVOKABLE void drainEvents();
  void handle(const mpv_event& event);
  void failLoad(const QString& message);
  // One playback event when anything it stands for changed.
  void publishIfChanged();

  mpv_handle* mpv_ = nullptr;
  std::shared_ptr<Pending<void>> loading_;
  bool loaded_ = false;
  bool paused_ = true;
  bool seeking_ = false;
  bool pausedForCache_ = false;
  bool eof_ = false;
  microseconds position_{0};
  microseconds buffered_{0};
  double speed_ = 1.0;
  std::optional<microseconds> duration_;
  struct Snapshot {
    bool playing;
    AudioProcessingState state;
    microseconds position;
    microseconds buffered;
    double speed;
    bool operator==(const Snapshot&) const = default;
  };
  std::optional<Snapshot> published_;
  TaskScope scope_;  // last member: destroyed first
};

}  // namespace lk
