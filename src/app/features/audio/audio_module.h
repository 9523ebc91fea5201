#pragma once

#include <functional>
#include <memory>

#include "features/audio/audio_playback_controller.h"
#include "features/audio/local_song_controller.h"
#include "features/player/screen/playback_screen_deps.h"

namespace lk {

class IncomingAccessEnded;
class ViewerScopeController;
struct AudioScreenDeps;
struct LocalSongBarDeps;

// What background audio and the audio screens take: other features' objects, each
// reached when it is first needed (never AppGraph).
struct AudioDeps {
  // The inputs every playing screen shares (the player's).
  std::function<PlaybackScreenDeps()> playbackScreenDeps;
  std::function<ViewerScopeController&()> viewerScope;
  std::function<IncomingAccessEnded&()> incomingAccessEnded;
};

// Builds the audio side's objects of the run on first use and owns them.
class AudioModule {
public:
  explicit AudioModule(AudioDeps deps);
  ~AudioModule();

  // background audio: the player controls' view of the run's audio handler (which the
  // start-up's audio step made), built on first use and kept for the run.
  AudioPlaybackController& audioPlayback();
  // local song: the local file playing on the desktop (none at first), kept for the run.
  LocalSongController& localSong();
  // local song bar: what the shell's bar reads and calls (the local song, the viewer
  // scope it restores, and the playback and handler once a song plays).
  LocalSongBarDeps localSongBarDeps();
  // audio screen: what one "/media/audio/<id>" screen reads (the shared inputs, the
  // run's audio handler, the local song and the host's access-ended signals).
  AudioScreenDeps audioScreenDeps();

private:
  AudioDeps deps_;
  std::unique_ptr<AudioPlaybackController> audioPlayback_;
  std::unique_ptr<LocalSongController> localSong_;  // local song
};

}  // namespace lk
