/*
 * Creates the playback controller and the local song on first request, keeps them, and bundles
 * them with other features' objects for the song bar and the audio screen.
 */
#include "features/audio/audio_module.h"

#include "features/audio/larkspen_audio_handler.h"
#include "features/audio/screen/audio_player_screen_model.h"
#include "features/audio/song_bar/local_song_bar_model.h"
#include "features/incoming/incoming_files.h"
#include "features/player/screen/playback_screen_deps.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

AudioModule::AudioModule(AudioDeps deps) : deps_(std::move(deps)) {}

AudioModule::~AudioModule() = default;

AudioPlaybackController& AudioModule::audioPlayback() {
  // audioHandler() throws while no handler is set; audioPlayback_ then stays null, so a later call
  // tries again.
  if (!audioPlayback_) audioPlayback_ = std::make_unique<AudioPlaybackController>(audioHandler());
  return *audioPlayback_;
}

// local song
LocalSongController& AudioModule::localSong() {
  if (!localSong_) localSong_ = std::make_unique<LocalSongController>();
  return *localSong_;
}

// local song bar
LocalSongBarDeps AudioModule::localSongBarDeps() {
  LocalSongBarDeps deps;
  deps.song = &localSong();
  deps.scopes = &deps_.viewerScope();
  // The lambda delays the handler lookup until a caller needs playback, so the bar's deps can be
  // built before audio is initialized. It captures this and must not be called after the module is
  // gone.
  deps.playback = [this]() -> AudioPlaybackController& { return audioPlayback(); };
  deps.handler = []() -> LarkspenAudioHandler& { return audioHandler(); };
  return deps;
}

// audio screen
AudioScreenDeps AudioModule::audioScreenDeps() {
  AudioScreenDeps deps;
  static_cast<PlaybackScreenDeps&>(deps) = deps_.playbackScreenDeps();
  deps.handler = []() -> LarkspenAudioHandler& { return audioHandler(); };
  deps.localSong = &localSong();
  deps.accessEnded = &deps_.incomingAccessEnded();
  return deps;
}

}  // namespace lk
