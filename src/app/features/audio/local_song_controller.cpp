/*
 * Keeps the current local song and signals changes: setting emits even for an equal song, clearing
 * only when there was one to drop.
 */
#include "features/audio/local_song_controller.h"

namespace lk {

void LocalSongController::set(LocalSong song) {
  song_ = std::move(song);
  emit songChanged();
}

void LocalSongController::clear() {
  if (!song_) return;
  song_.reset();
  emit songChanged();
}

bool LocalSongController::restoreScope(ViewerScopeController& scopes) const {
  if (!song_) return false;
  scopes.set(song_->scope.files, song_->scope.index, song_->scope.nasId, song_->scope.localSources);
  return true;
}

}  // namespace lk
