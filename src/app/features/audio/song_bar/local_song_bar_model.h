#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>

#include "core/utils/task_scope.h"
#include "features/audio/audio_playback_controller.h"
#include "features/audio/larkspen_audio_handler.h"
#include "features/audio/local_song_controller.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

// What the shell's song bar reads and calls. The playback and the handler are asked
// for only while a song is held: the start-up's audio step has made them by then.
struct LocalSongBarDeps {
  LocalSongController* song = nullptr;
  ViewerScopeController* scopes = nullptr;
  std::function<AudioPlaybackController&()> playback;
  std::function<LarkspenAudioHandler&()> handler;
};

// The mini player of the local song under the shell's content: shown while there is a
// song, with its name and the playing flag; reopening sets the song's scope back.
class LocalSongBarModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY songChanged)
  Q_PROPERTY(QString title READ title NOTIFY songChanged)
  Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
public:
  explicit LocalSongBarModel(LocalSongBarDeps deps, QObject* parent = nullptr);

  bool shown() const;
  QString title() const;
  bool playing() const;

  // Sets the viewer scope back to the song's and answers the song's file id, to push
  // its audio route with; "" without a song.
  Q_INVOKABLE QString reopen();
  Q_INVOKABLE void togglePlay();
  // Forgets the song at once, then stops the handler without waiting for it.
  Q_INVOKABLE void stop();

signals:
  void songChanged();
  void playingChanged();

private:
  void followPlayback();

  LocalSongBarDeps deps_;
  AudioPlaybackController* playback_ = nullptr;  // once a song played
  bool playing_ = false;                         // as published
  TaskScope scope_;                              // last member: destroyed first
};

}  // namespace lk
