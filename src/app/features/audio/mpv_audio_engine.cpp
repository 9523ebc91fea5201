/*
 * Plays audio through libmpv and turns its events into the engine's state and streams. Commands go
 * straight to mpv, while most state comes back through observed properties: a wakeup leads to
 * drainEvents, which hands each event to handle and then publishes at most one playback event for
 * the batch. A load is a pending result that a loaded file completes, and that an error, a stop, a
 * newer load or destruction fails.
 */
#include "features/audio/mpv_audio_engine.h"

#include <stdexcept>
#include <utility>

#include <mpv/client.h>

#include "features/player/mpv_support.h"

namespace lk {

namespace {

// These ids come back as reply_userdata, and handle chooses the field to update by them. They
// start at 1, which leaves 0 to requests without an id, such as the seek command.
enum Observed : uint64_t { kTimePos = 1, kDuration, kPause, kSeeking, kPausedForCache, kEof, kCacheTime, kSpeed };

// mpv reports a property without a value in another format and without a double to read, so the
// format is checked before the data is touched. Such a value counts as zero.
microseconds durationOf(const mpv_event_property& property) {
  if (property.format != MPV_FORMAT_DOUBLE) return microseconds(0);
  return microseconds(mpvMicroseconds(*static_cast<const double*>(property.data)));
}

bool flagOf(const mpv_event_property& property) {
  return property.format == MPV_FORMAT_FLAG && *static_cast<const int*>(property.data) != 0;
}

}  // namespace

namespace {

std::vector<MpvOption> audioOutputNamed(const char* name) {
  if (!name) return {};
  return {{"ao", name}};
}

}  // namespace

MpvAudioEngine::MpvAudioEngine(const char* audioOutput, QObject* parent)
    : MpvAudioEngine(audioOutputNamed(audioOutput), parent) {}

MpvAudioEngine::MpvAudioEngine(const std::vector<MpvOption>& audioOutput, QObject* parent) : JustAudioEngine(parent) {
  // Starting with pause on matches the initial paused_, and idle keeps mpv running while no file
  // is loaded.
  std::vector<MpvOption> options = {{"vid", "no"},           {"vo", "null"},  {"force-window", "no"},
                                    {"audio-display", "no"}, {"idle", "yes"}, {"keep-open", "yes"},
                                    {"pause", "yes"}};
  options.insert(options.end(), audioOutput.begin(), audioOutput.end());
  mpv_ = createHardenedMpv(options, "the audio engine did not start");
  mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kDuration, "duration", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kPause, "pause", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kSeeking, "seeking", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kEof, "eof-reached", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kCacheTime, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kSpeed, "speed", MPV_FORMAT_DOUBLE);
  postMpvWakeups(mpv_, this);
}

MpvAudioEngine::~MpvAudioEngine() {
  // The callback goes first, so that mpv cannot wake an object that is being destroyed. Failing
  // the load comes last and ends the wait of a setAudioSource still in progress.
  mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
  mpv_terminate_destroy(std::exchange(mpv_, nullptr));
  failLoad(QStringLiteral("player closed"));
}

bool MpvAudioEngine::playing() const { return loaded_ && !paused_; }

// The first match wins. A load hides what is left of the previous file, and a reached end counts
// as completed even while mpv still reports seeking or an empty cache.
AudioProcessingState MpvAudioEngine::processingState() const {
  if (loading_) return AudioProcessingState::Loading;
  if (!loaded_) return AudioProcessingState::Idle;
  if (eof_) return AudioProcessingState::Completed;
  if (pausedForCache_ || seeking_) return AudioProcessingState::Buffering;
  return AudioProcessingState::Ready;
}

QCoro::Task<void> MpvAudioEngine::setAudioSource(AudioSource source) {
  // Checked before anything changes, so a refused URL leaves the current item and a pending load
  // as they were.
  requirePlayableUrl(source.url);
  failLoad(QStringLiteral("replaced by another item"));
  // Loaded paused: playback starts only with play().
  mpv_set_property_string(mpv_, "pause", "yes");
  loaded_ = false;
  eof_ = false;
  mpvLoadFile(mpv_, source.url, source.headers.value_or(PlayerHeaders{}), "the player refused the audio");
  auto loading = Pending<void>::create();
  // The local pointer keeps the pending result alive during the wait, because whoever completes or
  // fails it empties loading_ first.
  loading_ = loading;
  publishIfChanged();
  co_await scope_(*loading);
}

QCoro::Task<void> MpvAudioEngine::play() {
  mpv_set_property_string(mpv_, "pause", "no");
  co_return;
}

QCoro::Task<void> MpvAudioEngine::pause() {
  mpv_set_property_string(mpv_, "pause", "yes");
  co_return;
}

QCoro::Task<void> MpvAudioEngine::stop() {
  const char* args[] = {"stop", nullptr};
  mpv_command(mpv_, args);
  failLoad(QStringLiteral("stopped"));
  // Reset here without waiting for mpv's events, so the engine already reads as idle when the task
  // ends.
  loaded_ = false;
  eof_ = false;
  position_ = microseconds(0);
  buffered_ = microseconds(0);
  publishIfChanged();
  co_return;
}

QCoro::Task<void> MpvAudioEngine::seek(microseconds position) {
  // mpv takes seconds as text: 12,346,000 µs becomes "12.346000". Six decimals keep every
  // microsecond.
  const QByteArray seconds = QByteArray::number(static_cast<double>(position.count()) / 1e6, 'f', 6);
  const char* args[] = {"seek", seconds.constData(), "absolute", nullptr};
  mpv_command_async(mpv_, 0, args);
  co_return;
}

void MpvAudioEngine::drainEvents() {
  // One wakeup can stand for several events, so the queue is read until it is empty; the zero
  // timeout keeps this from blocking.
  while (mpv_) {
    const mpv_event* event = mpv_wait_event(mpv_, 0);
    if (event->event_id == MPV_EVENT_NONE) break;
    handle(*event);
  }
  publishIfChanged();
}

void MpvAudioEngine::failLoad(const QString& message) {
  if (loading_)
    std::exchange(loading_, nullptr)->fail(std::make_exception_ptr(std::runtime_error(message.toStdString())));
}

void MpvAudioEngine::publishIfChanged() {
  const Snapshot now{playing(), processingState(), position_, buffered_, speed_};
  if (published_ == now) return;
  // Stored before the event goes out, so a listener that calls back into the engine does not cause
  // the same snapshot to be published twice.
  published_ = now;
  playbackEvents_.add(AudioPlaybackEvent{loaded_ ? std::optional<int>(0) : std::nullopt});
}

void MpvAudioEngine::handle(const mpv_event& event) {
  switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
      const auto& property = *static_cast<const mpv_event_property*>(event.data);
      switch (event.reply_userdata) {
        case kTimePos:
          position_ = durationOf(property);
          return;
        case kDuration: {
          // Unlike the positions, a missing length stays unknown instead of becoming zero, and
          // listeners are told about that too.
          const bool known = property.format == MPV_FORMAT_DOUBLE;
          duration_ = known ? std::optional<microseconds>(durationOf(property)) : std::nullopt;
          durationStream_.add(duration_);
          return;
        }
        case kPause:
          paused_ = flagOf(property);
          return;
        case kSeeking:
          seeking_ = flagOf(property);
          return;
        case kPausedForCache:
          pausedForCache_ = flagOf(property);
          return;
        case kEof:
          // Counts only for a loaded file, so a late end flag of the previous item cannot mark the
          // new one as completed.
          eof_ = loaded_ && flagOf(property);
          return;
        case kCacheTime:
          buffered_ = durationOf(property);
          return;
        case kSpeed:
          if (property.format == MPV_FORMAT_DOUBLE) speed_ = *static_cast<const double*>(property.data);
          return;
        default:
          return;
      }
    }
    case MPV_EVENT_FILE_LOADED:
      // Set before the pending load completes, so code resumed by it already finds the file
      // loaded.
      loaded_ = true;
      if (loading_) std::exchange(loading_, nullptr)->set();
      return;
    case MPV_EVENT_END_FILE: {
      const auto* end = static_cast<const mpv_event_end_file*>(event.data);
      // Only errors matter here. A file that is stopped or replaced also ends, with another
      // reason, and that must not fail the load that replaced it.
      if (end->reason == MPV_END_FILE_REASON_ERROR) {
        loaded_ = false;
        failLoad(QStringLiteral("the audio could not be loaded: ") + QString::fromUtf8(mpv_error_string(end->error)));
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace lk
