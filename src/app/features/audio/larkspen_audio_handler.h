#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/audio/audio_stream.h"
#include "features/audio/just_audio_engine.h"

namespace lk {

// The now-playing item: the file's id and name, and its length once the player knows.
struct AudioMediaItem {
  QString id;
  QString title;
  std::optional<microseconds> duration;
  bool operator==(const AudioMediaItem&) const = default;
};

enum class AudioControl { Pause, Play, Stop };
enum class AudioSystemAction { Seek, Stop };
// "Pause", "Play", "Stop".
QString audioControlLabel(AudioControl control);

// What the handler publishes about playback; the default is the state before any event.
struct AudioPlaybackState {
  QList<AudioControl> controls;
  QList<AudioSystemAction> systemActions;
  QList<int> compactControlIndices;
  AudioProcessingState processingState = AudioProcessingState::Idle;
  bool playing = false;
  microseconds position{0};
  microseconds bufferedPosition{0};
  double speed = 1.0;
  std::optional<int> queueIndex;
  bool operator==(const AudioPlaybackState&) const = default;
};

// The application's one audio handler: it loads files into the engine, forwards the
// controls and publishes the now-playing item and the playback state as replaying
// streams. It is never registered with the operating system (no media-player service,
// no now-playing entry): only the app's own controls read it.
class LarkspenAudioHandler {
public:
  explicit LarkspenAudioHandler(std::unique_ptr<JustAudioEngine> engine);
  ~LarkspenAudioHandler();
  LarkspenAudioHandler(const LarkspenAudioHandler&) = delete;
  LarkspenAudioHandler& operator=(const LarkspenAudioHandler&) = delete;

  AudioStream<AudioPlaybackState>& playbackState() { return playbackState_; }
  AudioStream<std::optional<AudioMediaItem>>& mediaItem() { return mediaItem_; }
  JustAudioEngine& engine() { return *engine_; }

  // Loads url (with headers for this item only); never starts playback. The item is
  // published first and stays when loading fails.
  QCoro::Task<void> openEntry(FileEntry entry, QString url, std::optional<PlayerHeaders> headers);
  QCoro::Task<void> play();
  QCoro::Task<void> pause();
  QCoro::Task<void> seek(microseconds position);
  // Once the engine has stopped: the latest state, not playing and idle.
  QCoro::Task<void> stop();

  // The state an engine event stands for, from the engine's values now.
  static AudioPlaybackState stateOf(const JustAudioEngine& engine, const AudioPlaybackEvent& event);

private:
  void syncMediaItemDuration(std::optional<microseconds> duration);

  std::unique_ptr<JustAudioEngine> engine_;
  AudioStream<AudioPlaybackState> playbackState_{AudioStream<AudioPlaybackState>::Mode::ReplayLatest,
                                                 AudioPlaybackState{}};
  AudioStream<std::optional<AudioMediaItem>> mediaItem_{AudioStream<std::optional<AudioMediaItem>>::Mode::ReplayLatest,
                                                        std::optional<AudioMediaItem>{}};
  std::vector<AudioSubscription> subscriptions_;
  std::optional<AudioSubscription> durationSubscription_;
  TaskScope scope_;  // last member: destroyed first
};

// The handler of the run, made once at start-up by initLarkspenAudio.
using AudioEngineFactory = std::function<std::unique_ptr<JustAudioEngine>()>;
QCoro::Task<LarkspenAudioHandler*> initLarkspenAudio(AudioEngineFactory makeEngine);
// The same as a start-up job.
QCoro::Task<void> initLarkspenAudioJob(AudioEngineFactory makeEngine);
// Throws std::logic_error "Larkspen audio not initialized" before initLarkspenAudio.
LarkspenAudioHandler& audioHandler();
// Drops the handler of the run (tests only: the application keeps it to the end).
void resetLarkspenAudioForTest();

}  // namespace lk
