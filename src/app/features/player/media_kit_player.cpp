#include "features/player/media_kit_player.h"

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

enum Observed : uint64_t { kTimePos = 1, kDuration, kPause, kCoreIdle, kPausedForCache };

// Options applied before the engine starts; every one keeps media from running code.
const char* const kSafetyOptions[][2] = {
    {"config", "no"},
    {"load-scripts", "no"},
    {"ytdl", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"osc", "no"},
    {"load-unsafe-playlists", "no"},
    {"vo", "libmpv"},
    {"idle", "yes"},
    {"keep-open", "no"},
};

// FFmpeg's own protocols (concat, subfile, data, pipes …) stay closed to media.
constexpr char kProtocolWhitelist[] = "file,http,https,tcp,tls,crypto";

std::runtime_error mpvFailure(const char* what, int code) {
  return std::runtime_error(std::string(what) + ": " + mpv_error_string(code));
}

qint64 microsecondsOf(double seconds) {
  return std::isfinite(seconds) ? static_cast<qint64>(std::llround(seconds * 1e6)) : 0;
}

// mpv's string lists split on ","; a header that holds one (or a line break) could
// not be sent as written.
QByteArray headerList(const PlayerHeaders& headers) {
  QByteArrayList fields;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    const QString field = it.key() + QStringLiteral(": ") + it.value();
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r')))
      throw std::invalid_argument("a request header the player cannot send");
    fields.append(field.toUtf8());
  }
  return fields.join(',');
}

}  // namespace

MediaKitPlayer::MediaKitPlayer(QObject* parent) : PlayerPlatform(parent) {
  mpv_ = mpv_create();
  if (!mpv_) throw std::runtime_error("the video engine did not start");
  for (const auto& option : kSafetyOptions) {
    const int code = mpv_set_option_string(mpv_, option[0], option[1]);
    if (code < 0) {
      mpv_terminate_destroy(std::exchange(mpv_, nullptr));
      throw mpvFailure(option[0], code);
    }
  }
  // A key-value map as a node: the whitelist's commas need no quoting.
  mpv_node value{};
  value.format = MPV_FORMAT_STRING;
  value.u.string = const_cast<char*>(kProtocolWhitelist);
  char* key = const_cast<char*>("protocol_whitelist");
  mpv_node_list list{1, &value, &key};
  mpv_node map{};
  map.format = MPV_FORMAT_NODE_MAP;
  map.u.list = &list;
  int code = mpv_set_option(mpv_, "stream-lavf-o", MPV_FORMAT_NODE, &map);
  if (code >= 0) code = mpv_initialize(mpv_);
  if (code < 0) {
    mpv_terminate_destroy(std::exchange(mpv_, nullptr));
    throw mpvFailure("the video engine did not start", code);
  }
  render_->mpv = mpv_;
  mpv_request_log_messages(mpv_, "error");
  mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kDuration, "duration", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kPause, "pause", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kCoreIdle, "core-idle", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
  // Runs on one of mpv's threads: only post to ours.
  mpv_set_wakeup_callback(
      mpv_,
      [](void* self) {
        QMetaObject::invokeMethod(static_cast<MediaKitPlayer*>(self), &MediaKitPlayer::drainEvents,
                                  Qt::QueuedConnection);
      },
      this);
}

MediaKitPlayer::~MediaKitPlayer() { dispose(); }

QQuickItem* MediaKitPlayer::buildSurface(QQuickItem* parent) { return new MpvVideoItem(render_, parent); }

mpv_render_context* MediaKitPlayer::createRenderContext(mpv_render_param* params) {
  const std::lock_guard lock(render_->lock);
  if (!render_->mpv || render_->owner) return nullptr;
  mpv_render_context* context = nullptr;
  if (mpv_render_context_create(&context, render_->mpv, params) < 0) return nullptr;
  render_->context = context;
  render_->owner = this;
  return context;
}

void MediaKitPlayer::freeRenderContext() {
  const std::lock_guard lock(render_->lock);
  if (render_->owner != this) return;
  if (render_->context) mpv_render_context_free(std::exchange(render_->context, nullptr));
  render_->owner = nullptr;
}

void MediaKitPlayer::dispose() {
  if (!mpv_) return;
  {
    // A surface still drawing loses its context here, before the engine goes.
    const std::lock_guard lock(render_->lock);
    if (render_->context) mpv_render_context_free(std::exchange(render_->context, nullptr));
    render_->owner = nullptr;
    render_->mpv = nullptr;
  }
  mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
  mpv_terminate_destroy(std::exchange(mpv_, nullptr));
  if (opening_) std::exchange(opening_, nullptr)->fail(std::make_exception_ptr(std::runtime_error("player closed")));
}

QCoro::Task<void> MediaKitPlayer::open(QString url, std::optional<PlayerHeaders> headers) {
  if (!mpv_) throw std::runtime_error("player closed");
  const QString scheme = QUrl(url).scheme().toLower();
  if (scheme != QLatin1String("file") && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    throw std::invalid_argument("the player opens only file and http(s) URLs");
  // Always set, so that a following open without headers sends none.
  const QByteArray fields = headerList(headers.value_or(PlayerHeaders{}));
  const QByteArray target = url.toUtf8();

  mpv_node args[4]{};
  args[0].format = MPV_FORMAT_STRING;
  args[0].u.string = const_cast<char*>("loadfile");
  args[1].format = MPV_FORMAT_STRING;
  args[1].u.string = const_cast<char*>(target.constData());
  args[2].format = MPV_FORMAT_STRING;
  args[2].u.string = const_cast<char*>("replace");
  mpv_node optionValue{};
  optionValue.format = MPV_FORMAT_STRING;
  optionValue.u.string = const_cast<char*>(fields.constData());
  char* optionKey = const_cast<char*>("http-header-fields");
  mpv_node_list options{1, &optionValue, &optionKey};
  args[3].format = MPV_FORMAT_NODE_MAP;
  args[3].u.list = &options;
  mpv_node_list argList{4, args, nullptr};
  mpv_node command{};
  command.format = MPV_FORMAT_NODE_ARRAY;
  command.u.list = &argList;

  if (opening_) failOpen(QStringLiteral("replaced by another media"));
  auto opening = Pending<void>::create();
  opening_ = opening;
  const int code = mpv_command_node(mpv_, &command, nullptr);
  if (code < 0) {
    opening_.reset();
    throw mpvFailure("the player refused the media", code);
  }
  paused_ = false;
  mpv_set_property_string(mpv_, "pause", "no");
  co_await scope_(*opening);
}

void MediaKitPlayer::play() {
  if (mpv_) mpv_set_property_string(mpv_, "pause", "no");
}

void MediaKitPlayer::pause() {
  if (mpv_) mpv_set_property_string(mpv_, "pause", "yes");
}

void MediaKitPlayer::seek(std::chrono::milliseconds position) {
  if (!mpv_) return;
  const QByteArray seconds = QByteArray::number(static_cast<double>(position.count()) / 1000.0, 'f', 3);
  const char* args[] = {"seek", seconds.constData(), "absolute", nullptr};
  mpv_command_async(mpv_, 0, args);
}

void MediaKitPlayer::setRate(double rate) {
  if (mpv_) mpv_set_property_async(mpv_, 0, "speed", MPV_FORMAT_DOUBLE, &rate);
}

void MediaKitPlayer::drainEvents() {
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
  const bool playing = !paused_ && !coreIdle_;
  if (playing_ == playing) return;
  playing_ = playing;
  emit playingChanged(playing);
}

void MediaKitPlayer::handle(const mpv_event& event) {
  switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE: {
      const auto* property = static_cast<const mpv_event_property*>(event.data);
      const bool known = property->format != MPV_FORMAT_NONE;
      switch (event.reply_userdata) {
        case kTimePos:
        case kDuration: {
          const qint64 us = known ? microsecondsOf(*static_cast<const double*>(property->data)) : 0;
          std::optional<qint64>& last = event.reply_userdata == kTimePos ? position_ : duration_;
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
          coreIdle_ = !known || *static_cast<const int*>(property->data) != 0;
          updatePlaying();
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
      if (end->reason != MPV_END_FILE_REASON_ERROR) return;
      const QString message = QString::fromUtf8(mpv_error_string(end->error));
      failOpen(message);
      emit errorOccurred(message);
      return;
    }
    case MPV_EVENT_LOG_MESSAGE: {
      const auto* log = static_cast<const mpv_event_log_message*>(event.data);
      if (log->log_level > MPV_LOG_LEVEL_ERROR) return;
      emit errorOccurred(QString::fromUtf8(log->prefix) + QStringLiteral(": ") +
                         QString::fromUtf8(log->text).trimmed());
      return;
    }
    default:
      return;
  }
}

}  // namespace lk
