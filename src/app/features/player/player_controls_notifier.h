#pragma once

#include <QObject>

#include "features/player/player_state.h"

namespace lk {

// What a control bar drives: any player over a PlayerState. Speed and fullscreen do
// nothing unless the player provides them; skip is the same for every player.
class PlayerControlsNotifier : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::PlayerState state READ state NOTIFY stateChanged)
public:
  using QObject::QObject;
  ~PlayerControlsNotifier() override = default;

  const PlayerState& state() const { return state_; }

  Q_INVOKABLE virtual void togglePlay() = 0;
  Q_INVOKABLE virtual void seek(double seconds) = 0;
  Q_INVOKABLE virtual void setSpeed(double rate) {}
  Q_INVOKABLE virtual void toggleFullscreen() {}
  // Seeks by the delta, kept inside [0, duration]; nothing while the length is unknown.
  Q_INVOKABLE void skip(double deltaSeconds);

signals:
  void stateChanged();

protected:
  void setState(const PlayerState& next) {
    if (next == state_) return;
    state_ = next;
    emit stateChanged();
  }

private:
  PlayerState state_;
};

}  // namespace lk
