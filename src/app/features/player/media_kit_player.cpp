/*
 * Drives a libmpv handle and turns its events into the player's signals. Commands go straight to
 * mpv. Its answers come back through drainEvents and handle, which keep the last known state and
 * settle the open in progress. An open may first wait for a video surface; surfaceChanged then
 * loads or drops it. The render link is shared with the surfaces and read or written here under
 * its lock once the constructor is done, while dispose clears it before mpv is destroyed.
 */
#include "features/player/media_kit_player.h"

#include "features/player/mpv_support.h"
#include "features/player/mpv_video_item.h"

#include <QMetaObject>
#include <QUrl>

#include <cmath>
#include <stdexcept>
#include <vector>

#include <mpv/client.h>
#include <mpv/render.h>

namespace lk {

namespace {

// Sent with each observed property and returned as reply_userdata, by which handle tells them
// apart.
enum Observed : uint64_t { kTimePos = 1, kDuration, kPause, kCoreIdle, kPausedForCache, kEofReached };

}  // namespace

MediaKitPlayer::MediaKitPlayer(const std::vector<MpvOption>& audioOutput, QObject* parent) : PlayerPlatform(parent) {
  // With keep-open mpv pauses on the last frame instead of unloading the file, so play() can still
  // seek back in it.
  std::vector<MpvOption> options = {{"vo", "libmpv"}, {"idle", "yes"}, {"keep-open", "yes"}};
  options.insert(options.end(), audioOutput.begin(), audioOutput.end());
  mpv_ = createHardenedMpv(options, "the video engine did not start");
  render_->mpv = mpv_;
  render_->engine = this;
  mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kDuration, "duration", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kPause, "pause", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kCoreIdle, "core-idle", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
  postMpvWakeups(mpv_, this);
}

MediaKitPlayer::~MediaKitPlayer() { dispose(); }

QQuickItem* MediaKitPlayer::buildSurface(QQuickItem* parent) { return new MpvVideoItem(render_, parent); }

mpv_render_context* MediaKitPlayer::createRenderContext(mpv_render_param* params) {
  const std::lock_guard lock(render_->lock);
  // One context at a time: a second request gets null until the first is freed.
  if (!render_->mpv || render_->owner || render_->context) return nullptr;
  mpv_render_context* context = nullptr;
  if (mpv_render_context_create(&context, render_->mpv, params) < 0) return nullptr;
  render_->context = context;
  render_->owner = this;
  render_->glContext = nullptr;
  return context;
}

void MediaKitPlayer::freeRenderContext() {
  const std::lock_guard lock(render_->lock);
  // A context made by a surface is left alone here; only dispose() frees that one too.
  if (render_->owner != this) return;
  if (render_->context) mpv_render_context_free(std::exchange(render_->context, nullptr));
  render_->owner = nullptr;
}

void MediaKitPlayer::dispose() {
  // The destructor calls this again after an explicit dispose(), so a second call must do nothing.
  if (!mpv_) return;
  {
    // A surface still drawing loses its context here, before the engine goes.
    const std::lock_guard lock(render_->lock);
    if (render_->context) mpv_render_context_free(std::exchange(render_->context, nullptr));
    render_->owner = nullptr;
    // Surfaces share this link and may outlive the engine; the nulls tell them that it is gone.
    render_->mpv = nullptr;
    render_->engine = nullptr;
  }
  waiting_.reset();
  mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
  mpv_terminate_destroy(std::exchange(mpv_, nullptr));
  // Fails last, so that whoever awaited the open finds the player already closed.
  if (opening_) std::exchange(opening_, nullptr)->fail(std::make_exception_ptr(std::runtime_error("player closed")));
}

QCoro::Task<void> MediaKitPlayer::open(QString url, std::optional<PlayerHeaders> headers) {
  if (!mpv_) throw std::runtime_error("player closed");
  // Throws before any state changes: a refused URL leaves the current media and a pending open as
  // they were.
  requirePlayableUrl(url);
  // Always set, so that a following open without headers sends none.
  const PlayerHeaders fields = headers.value_or(PlayerHeaders{});
  if (opening_) failOpen(QStringLiteral("replaced by another media"));
  waiting_.reset();
  if (waitsForSurface())
    waiting_ = Load{url, fields};
  else
    mpvLoadFile(mpv_, url, fields, "the player refused the media");
  // Created after the load, so a refusal above reaches the caller directly and leaves no pending
  // open. The local copy keeps it alive when handle empties opening_.
  auto opening = Pending<void>::create();
  opening_ = opening;
  paused_ = false;
  ended_ = false;
  // mpv keeps its pause flag from one file to the next; without this, media opened after a pause
  // or an end would start paused.
  mpv_set_property_string(mpv_, "pause", "no");
  co_await scope_(*opening);
}

bool MediaKitPlayer::waitsForSurface() {
  const std::lock_guard lock(render_->lock);
  return render_->surfaces > 0 && !render_->context;
}

void MediaKitPlayer::surfaceChanged() {
  if (!waiting_ || !mpv_ || waitsForSurface()) return;
  // Taken out first, so that a second notification cannot load the same media twice.
  const Load load = *std::exchange(waiting_, std::nullopt);
  bool drew = false;
  {
    const std::lock_guard lock(render_->lock);
    // The wait ends either with a context made or with no surfaces left; only the context tells
    // the two apart.
    drew = render_->context != nullptr;
  }
  // The page that built the surface left before it drew: nobody waits for a picture,
  // and a load now would stream the file behind the pages.
  if (!drew) {
    failOpen(QStringLiteral("the video surface went before it drew"));
    return;
  }
  try {
    mpvLoadFile(mpv_, load.url, load.headers, "the player refused the media");
  } catch (const std::exception& refused) {
    // open() is already suspended, so the refusal reaches its caller through the pending result
    // instead of a throw from here.
    failOpen(QString::fromUtf8(refused.what()));
  }
}

void MediaKitPlayer::play() {
  if (!mpv_) return;
  // At the end there is nothing left to play, so lifting the pause alone would not restart the
  // media.
  if (ended_) {
    const char* args[] = {"seek", "0", "absolute", nullptr};
    mpv_command_async(mpv_, 0, args);
  }
  mpv_set_property_string(mpv_, "pause", "no");
}

void MediaKitPlayer::pause() {
  if (mpv_) mpv_set_property_string(mpv_, "pause", "yes");
}

void MediaKitPlayer::seek(std::chrono::milliseconds position) {
  if (!mpv_) return;
  // mpv takes seconds, and QByteArray::number writes a decimal point in any locale: 1500 ms
  // becomes "1.500".
  const QByteArray seconds = QByteArray::number(static_cast<double>(position.count()) / 1000.0, 'f', 3);
  const char* args[] = {"seek", seconds.constData(), "absolute", nullptr};
  mpv_command_async(mpv_, 0, args);
}

void MediaKitPlayer::setRate(double rate) {
  if (mpv_) mpv_set_property_async(mpv_, 0, "speed", MPV_FORMAT_DOUBLE, &rate);
}

void MediaKitPlayer::drainEvents() {
  // Checked again each round, because a receiver of a signal from handle may dispose the player.
  while (mpv_) {
    const mpv_event* event = mpv_wait_event(mpv_, 0);
    if (event->event_id == MPV_EVENT_NONE) break;
    handle(*event);
  }
}

void MediaKitPlayer::failOpen(const QString& message) {
  if (opening_)
    std::exchange(opening_, nullptr)->fail(std::make_exception_ptr(std::runtime_error(message.toStdString())));
}

void MediaKitPlayer::updatePlaying() {
  // Both flags must agree: pause lifted while the core is still idle gives false, and true follows
  // once core-idle clears. playing_ starts empty, so the first result is emitted even when false.
  const bool playing = !paused_ && !coreIdle_;
  if (playing_ == playing) return;
  playing_ = playing;
  emit playingChanged(playing);
}

void MediaKitPlayer::handle(const mpv_event& event) {
  switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
      const auto* property = static_cast<const mpv_event_property*>(event.data);
      // Without a format the property has no value and its data must not be read; each case below
      // then uses a fallback.
      const bool known = property->format != MPV_FORMAT_NONE;
      switch (event.reply_userdata) {
        case kTimePos:
        case kDuration: {
          const qint64 us = known ? mpvMicroseconds(*static_cast<const double*>(property->data)) : 0;
          std::optional<qint64>& last = event.reply_userdata == kTimePos ? position_ : duration_;
          // Compared after conversion to microseconds; the first value, even 0, is emitted because
          // last starts empty.
          if (last == us) return;
          last = us;
          if (event.reply_userdata == kTimePos)
            emit positionChanged(us);
          else
            emit durationChanged(us);
          return;
        }
        case kPause:
          paused_ = known && *static_cast<const int*>(property->data) != 0;
          updatePlaying();
          return;
        case kCoreIdle:
          // Unlike the other flags, an unknown value counts as true here, so nothing is reported
          // as playing without a known core state.
          coreIdle_ = !known || *static_cast<const int*>(property->data) != 0;
          updatePlaying();
          return;
        case kEofReached:
          ended_ = known && *static_cast<const int*>(property->data) != 0;
          return;
        case kPausedForCache: {
          const bool buffering = known && *static_cast<const int*>(property->data) != 0;
          if (buffering_ == buffering) return;
          buffering_ = buffering;
          emit bufferingChanged(buffering);
          return;
        }
        default:
          return;
      }
    }
    case MPV_EVENT_FILE_LOADED:
      if (opening_) std::exchange(opening_, nullptr)->set();
      return;
    case MPV_EVENT_END_FILE: {
      const auto* end = static_cast<const mpv_event_end_file*>(event.data);
      // Media that was stopped or replaced also ends with this event; only an error is reported.
      if (end->reason != MPV_END_FILE_REASON_ERROR) return;
      // Copied before the emit, since a receiver may dispose the player and the event's memory
      // with it.
      const QString message = QString::fromUtf8(mpv_error_string(end->error));
      failOpen(message);
      emit errorOccurred(message);
      return;
    }
    case MPV_EVENT_LOG_MESSAGE: {
      const auto* log = static_cast<const mpv_event_log_message*>(event.data);
      // mpv's levels grow with verbosity, so this drops warnings and below. Audio output messages
      // are dropped too, as a failed sound device only mutes playback.
      if (log->log_level > MPV_LOG_LEVEL_ERROR || isAudioOutputLog(log->prefix)) return;
      emit errorOccurred(QString::fromUtf8(log->prefix) + QStringLiteral(": ") +
                         QString::fromUtf8(log->text).trimmed());
      return;
    }
    default:
      return;
  }
}

}  // namespace lk
