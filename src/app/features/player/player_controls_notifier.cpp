/*
 * Turns a relative skip into an absolute seek from the position held in the state.
 */
#include "features/player/player_controls_notifier.h"

#include <algorithm>

namespace lk {

void PlayerControlsNotifier::skip(double deltaSeconds) {
  const PlayerState& current = state();
  // Negated so that a NaN duration returns here too.
  if (!(current.durationSeconds > 0)) return;
  seek(std::clamp(current.positionSeconds + deltaSeconds, 0.0, current.durationSeconds));
}

}  // namespace lk
