/*
 * A snapshot of what the player shows, changed by replacing it: copyWith applies the fields set in
 * Changes to a copy, and the comparison tells whether two snapshots differ. The properties are
 * CONSTANT because QML reads them from a copy and gets no change signals from it.
 */
#pragma once

#include <QMetaType>

#include <optional>

namespace lk {

// What a player shows: position and length in seconds (millisecond precision), the
// engine's playing and waiting flags, the screen's fullscreen flag and the rate.
struct PlayerState {
  Q_GADGET
  Q_PROPERTY(double positionSeconds MEMBER positionSeconds CONSTANT)
  Q_PROPERTY(double durationSeconds MEMBER durationSeconds CONSTANT)
  Q_PROPERTY(bool playing MEMBER playing CONSTANT)
  Q_PROPERTY(bool buffering MEMBER buffering CONSTANT)
  Q_PROPERTY(bool fullscreen MEMBER fullscreen CONSTANT)
  Q_PROPERTY(double speed MEMBER speed CONSTANT)

public:
  double positionSeconds = 0.0;
  double durationSeconds = 0.0;
  bool playing = false;
  bool buffering = false;
  bool fullscreen = false;
  double speed = 1.0;

  // An empty field means "keep", which leaves false and 0.0 free to be set as real values.
  struct Changes {
    std::optional<double> positionSeconds;
    std::optional<double> durationSeconds;
    std::optional<bool> playing;
    std::optional<bool> buffering;
    std::optional<bool> fullscreen;
    std::optional<double> speed;
  };
  // With only playing set to true, a state at 12.5 s and speed 1.5 keeps both.
  PlayerState copyWith(const Changes& changes) const {
    PlayerState next = *this;
    if (changes.positionSeconds) next.positionSeconds = *changes.positionSeconds;
    if (changes.durationSeconds) next.durationSeconds = *changes.durationSeconds;
    if (changes.playing) next.playing = *changes.playing;
    if (changes.buffering) next.buffering = *changes.buffering;
    if (changes.fullscreen) next.fullscreen = *changes.fullscreen;
    if (changes.speed) next.speed = *changes.speed;
    return next;
  }

  // Compares every field exactly, so a position one millisecond on is a different state.
  bool operator==(const PlayerState&) const = default;
};

}  // namespace lk

// Has to stand outside the namespace and after the complete type.
Q_DECLARE_METATYPE(lk::PlayerState)
