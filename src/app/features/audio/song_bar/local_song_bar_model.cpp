/*
 * Mirrors the local song and its playing flag for the shell's bar. Song and playback changes both
 * lead to followPlayback(), which fetches the playback at the first held song, keeps it from then
 * on, and emits only when the flag differs.
 */
#include "features/audio/song_bar/local_song_bar_model.h"

namespace lk {

LocalSongBarModel::LocalSongBarModel(LocalSongBarDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  connect(deps_.song, &LocalSongController::songChanged, this, [this] {
    // Runs before songChanged() goes out, so its listeners already read the new playing flag.
    followPlayback();
    emit songChanged();
  });
  followPlayback();
}

bool LocalSongBarModel::shown() const { return deps_.song->hasSong(); }

QString LocalSongBarModel::title() const { return deps_.song->name(); }

bool LocalSongBarModel::playing() const { return playing_; }

void LocalSongBarModel::followPlayback() {
  if (!playback_ && deps_.song->hasSong()) {
    playback_ = &deps_.playback();
    connect(playback_, &PlayerControlsNotifier::stateChanged, this, &LocalSongBarModel::followPlayback);
  }
  const bool now = deps_.song->hasSong() && playback_ && playback_->state().playing;
  if (now == playing_) return;
  playing_ = now;
  emit playingChanged();
}

QString LocalSongBarModel::reopen() {
  if (!deps_.song->restoreScope(*deps_.scopes)) return {};
  return deps_.song->fileId();
}

void LocalSongBarModel::togglePlay() {
  if (playback_ && shown()) playback_->togglePlay();
}

void LocalSongBarModel::stop() {
  if (!shown()) return;
  // Cleared first, so a second stop() finds no song and returns.
  deps_.song->clear();
  scope_.start(deps_.handler().stop());
}

}  // namespace lk
