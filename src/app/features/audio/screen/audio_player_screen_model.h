#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/audio/larkspen_audio_handler.h"
#include "features/audio/local_song_controller.h"
#include "features/incoming/incoming_files.h"
#include "features/player/screen/playback_screen_deps.h"

namespace lk {

// What the audio screen reads besides the shared playing-screen inputs.
struct AudioScreenDeps : PlaybackScreenDeps {
  // The run's one handler; read only when the file plays here.
  std::function<LarkspenAudioHandler&()> handler;
  LocalSongController* localSong = nullptr;
  // The host's "access ended" signals of handed-over files.
  IncomingAccessEnded* accessEnded = nullptr;
};

// The audio screen of "/media/audio/<id>": decides once whether the file goes to the
// installed application, else loads it into the run's handler (never starting it) and
// makes a file of this computer the local song. Playback outlives the screen, except
// for a file whose access the screen holds.
class AudioPlayerScreenModel : public QObject {
  Q_OBJECT
  // Changes once at most: a file for the installed application that is this program
  // plays here after all.
  Q_PROPERTY(bool delegating READ delegating NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  // "loading" (delegating), "error" or "player".
  Q_PROPERTY(QString body READ body NOTIFY changed)
  // The viewers' error page's icon, title and hint.
  Q_PROPERTY(QVariantMap error READ errorText NOTIFY changed)

public:
  AudioPlayerScreenModel(QString fileId, AudioScreenDeps deps, QObject* parent = nullptr);
  ~AudioPlayerScreenModel() override;

  bool delegating() const { return delegating_; }
  const std::optional<QString>& heldAddress() const { return heldAddress_; }
  const std::optional<FileEntry>& entry() const { return entry_; }
  QString title() const { return entry_ ? entry_->name : QStringLiteral("Audio"); }
  QString name() const { return entry_ ? entry_->name : QString(); }
  QString body() const;
  QVariantMap errorText() const;

  // After the first frame.
  Q_INVOKABLE void prepare() { scope_.start(runPrepare()); }
  Q_INVOKABLE void retry();
  // The screen is removed: a held file is stopped, then its access given up.
  Q_INVOKABLE void close();

  // For tests: the run prepare() starts.
  QCoro::Task<void> runPrepare();

signals:
  void changed();

private:
  void record(FileEntry entry);
  bool shown() const { return !closed_; }

  QString fileId_;
  AudioScreenDeps deps_;
  bool delegating_ = false;
  std::optional<QString> heldAddress_;
  IncomingRelease release_;
  LarkspenAudioHandler* handler_ = nullptr;
  std::optional<FileEntry> entry_;
  std::exception_ptr error_;
  QMetaObject::Connection accessEndedSubscription_;
  bool closed_ = false;
  TaskScope scope_;  // last member: destroyed first
};

}  // namespace lk
