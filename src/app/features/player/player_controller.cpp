/*
 * Feeds the engine's signals into the state the controls show and passes the controls' commands on
 * to the engine. Position, duration, playing and buffering change here only when the engine
 * reports them, while speed and fullscreen are written directly.
 */
#include "features/player/player_controller.h"

#include <cmath>
#include <stdexcept>

namespace lk {

namespace {

// Whole milliseconds (truncated), in seconds: 1,234,567 µs reads 1.234.
double secondsOf(qint64 microseconds) { return static_cast<double>(microseconds / 1000) / 1000.0; }

}  // namespace

PlayerController::PlayerController(const PlayerPlatformFactory& factory, QObject* parent)
    : PlayerControlsNotifier(parent), platform_(factory()) {
  if (!platform_) throw std::logic_error("the player factory made no engine");
  PlayerPlatform* engine = platform_.get();
  subscriptions_ = {
      connect(engine, &PlayerPlatform::positionChanged, this,
              [this](qint64 us) { setState(state().copyWith({.positionSeconds = secondsOf(us)})); }),
      connect(engine, &PlayerPlatform::durationChanged, this,
              [this](qint64 us) { setState(state().copyWith({.durationSeconds = secondsOf(us)})); }),
      connect(engine, &PlayerPlatform::playingChanged, this,
              [this](bool playing) { setState(state().copyWith({.playing = playing})); }),
      connect(engine, &PlayerPlatform::bufferingChanged, this,
              [this](bool buffering) { setState(state().copyWith({.buffering = buffering})); }),
  };
}

PlayerController::~PlayerController() { dispose(); }

void PlayerController::dispose() {
  if (disposed_) return;
  // Set before the teardown, so the destructor's call after an explicit dispose() returns at once.
  disposed_ = true;
  // Disconnecting first keeps anything the engine emits while it shuts down from reaching
  // setState().
  for (QMetaObject::Connection& subscription : subscriptions_) disconnect(subscription);
  platform_->dispose();
}

QCoro::Task<void> PlayerController::open(QString url, std::optional<PlayerHeaders> headers) {
  // Counted before the await, so a refused open counts too.
  ++opensStarted_;
  co_await scope_(platform_->open(std::move(url), std::move(headers)));
  // Not reached when the awaited open throws, which is what keeps the old speed after a refusal.
  if (state().speed != 1.0) setSpeed(1.0);
}

void PlayerController::togglePlay() {
  // Neither branch touches the flag; it flips when playingChanged arrives.
  if (state().playing)
    platform_->pause();
  else
    platform_->play();
}

// Rounds to whole milliseconds: 1.0625 s gives 1062.5 and seeks to 1063 ms.
void PlayerController::seek(double seconds) {
  // llround: halves away from zero.
  platform_->seek(std::chrono::milliseconds(std::llround(seconds * 1000.0)));
}

void PlayerController::setSpeed(double rate) {
  platform_->setRate(rate);
  // None of the four subscriptions carries the rate, so it is recorded here.
  setState(state().copyWith({.speed = rate}));
}

void PlayerController::toggleFullscreen() { setState(state().copyWith({.fullscreen = !state().fullscreen})); }

}  // namespace lk
