/*
 * Drives the one audio engine and republishes its changes as playback states and media items for
 * the controls. Each engine event is turned into a full snapshot, while durations are merged into
 * the current item. Opening an entry publishes the item first, loads it, then follows the engine's
 * duration stream. The handler lives in a process-wide slot that initLarkspenAudio must fill
 * before audioHandler() is called.
 */
#include "features/audio/larkspen_audio_handler.h"

#include <stdexcept>

namespace lk {

QString audioControlLabel(AudioControl control) {
  switch (control) {
    case AudioControl::Pause:
      return QStringLiteral("Pause");
    case AudioControl::Play:
      return QStringLiteral("Play");
    case AudioControl::Stop:
      return QStringLiteral("Stop");
  }
  return {};
}

LarkspenAudioHandler::LarkspenAudioHandler(std::unique_ptr<JustAudioEngine> engine) : engine_(std::move(engine)) {
  subscriptions_.push_back(engine_->playbackEvents().listen(
      [this](const AudioPlaybackEvent& event) { playbackState_.add(stateOf(*engine_, event)); }));
}

LarkspenAudioHandler::~LarkspenAudioHandler() {
  for (AudioSubscription& subscription : subscriptions_) subscription.cancelNow();
  if (durationSubscription_) durationSubscription_->cancelNow();
}

// Apart from the queue index, the values are read from the engine at the time of the call, so the
// engine must update them before it reports the event.
AudioPlaybackState LarkspenAudioHandler::stateOf(const JustAudioEngine& engine, const AudioPlaybackEvent& event) {
  AudioPlaybackState state;
  state.controls = {engine.playing() ? AudioControl::Pause : AudioControl::Play, AudioControl::Stop};
  state.systemActions = {AudioSystemAction::Seek, AudioSystemAction::Stop};
  // These index into controls above: while playing, 0 is Pause and 1 is Stop.
  state.compactControlIndices = {0, 1};
  state.processingState = engine.processingState();  // the published states are the engine's, one to one
  state.playing = engine.playing();
  state.position = engine.position();
  state.bufferedPosition = engine.bufferedPosition();
  state.speed = engine.speed();
  state.queueIndex = event.currentIndex;
  return state;
}

QCoro::Task<void> LarkspenAudioHandler::openEntry(FileEntry entry, QString url, std::optional<PlayerHeaders> headers) {
  const AudioMediaItem item{entry.id, entry.name, std::nullopt};
  // Published before the load, so listeners see the new name at once, still without a duration.
  mediaItem_.add(item);
  AudioSource source{std::move(url), std::move(headers)};
  auto loading = engine_->setAudioSource(std::move(source));
  co_await scope_(std::move(loading));
  syncMediaItemDuration(engine_->duration());
  if (durationSubscription_) {
    // The member is emptied before the await, so nothing that runs during the suspension finds the
    // old subscription there.
    AudioSubscription previous = *std::exchange(durationSubscription_, std::nullopt);
    co_await scope_(previous.cancel());
  }
  // The stream replays its latest duration at once; if the sync above already applied it, the
  // equality check in syncMediaItemDuration drops it.
  durationSubscription_ = engine_->durationStream().listen(
      [this](const std::optional<microseconds>& duration) { syncMediaItemDuration(duration); });
}

void LarkspenAudioHandler::syncMediaItemDuration(std::optional<microseconds> duration) {
  // Nothing published yet and a published empty item both read as no item here. value_or returns a
  // temporary, which the const reference keeps alive to the end of the function.
  const std::optional<AudioMediaItem>& current = mediaItem_.latest().value_or(std::nullopt);
  if (!duration || !current || current->duration == duration) return;
  AudioMediaItem next = *current;
  next.duration = duration;
  mediaItem_.add(next);
}

QCoro::Task<void> LarkspenAudioHandler::play() { co_await scope_(engine_->play()); }

QCoro::Task<void> LarkspenAudioHandler::pause() { co_await scope_(engine_->pause()); }

QCoro::Task<void> LarkspenAudioHandler::seek(microseconds position) { co_await scope_(engine_->seek(position)); }

QCoro::Task<void> LarkspenAudioHandler::stop() {
  co_await scope_(engine_->stop());
  // The idle state is published whether or not the engine reports an event for the stop; fields
  // not set here, such as the position, keep their last values.
  AudioPlaybackState next = playbackState_.latest().value_or(AudioPlaybackState{});
  next.playing = false;
  next.processingState = AudioProcessingState::Idle;
  playbackState_.add(next);
}

namespace {
std::unique_ptr<LarkspenAudioHandler>& slot() {
  static std::unique_ptr<LarkspenAudioHandler> handler;
  return handler;
}
}  // namespace

QCoro::Task<LarkspenAudioHandler*> initLarkspenAudio(AudioEngineFactory makeEngine) {
  // A second call replaces and destroys the earlier handler, so references obtained from
  // audioHandler() before it become invalid.
  slot() = std::make_unique<LarkspenAudioHandler>(makeEngine());
  co_return slot().get();
}

QCoro::Task<void> initLarkspenAudioJob(AudioEngineFactory makeEngine) {
  co_await initLarkspenAudio(std::move(makeEngine));
}

LarkspenAudioHandler& audioHandler() {
  if (!slot()) throw std::logic_error("Larkspen audio not initialized");
  return *slot();
}

void resetLarkspenAudioForTest() { slot().reset(); }

}  // namespace lk
