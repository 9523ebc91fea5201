#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/incoming/incoming_files.h"
#include "features/player/player_controller.h"
#include "features/player/screen/playback_screen_deps.h"
#include "features/player/subtitles.h"
#include "features/viewer/viewer_entry.h"
#include "features/viewer/viewer_scope.h"

namespace lk {

class OpenCaller;

// A subtitle file larger than this is refused (by its listed size and while reading):
// it is read whole into memory.
inline constexpr qint64 kMaxSubtitleBytes = 16 * 1024 * 1024;

// A subtitle file over that limit: a recoverable failure ("Could not load …").
class SubtitleTooLarge : public std::runtime_error {
public:
  SubtitleTooLarge() : std::runtime_error("subtitle file too large") {}
};

// What the video screen reads besides its route's file id.
struct VideoScreenDeps : PlaybackScreenDeps {
  // The run's player, made on first use.
  std::function<PlayerController&()> player;
  std::function<QCoro::Task<void>(OpenCaller& caller, FileEntry entry, std::optional<QString> nasId)> openWith;
  std::function<QCoro::Task<FileListPage>(QString folderId, int page, std::optional<QString> nasId)> listFolder;
  // The file's bytes, at most limit of them (more throws SubtitleTooLarge).
  std::function<QCoro::Task<QByteArray>(QString fileId, std::optional<QString> nasId, qint64 limit)> download;
  TimerSource* timers = nullptr;
};

// The video screen of "/media/video/<id>": decides once whether to hand the file over
// or play it, prepares the source, finds the subtitles beside the video, and runs the
// controls' show/hide, lock and tap rules.
class VideoPlayerScreenModel : public QObject {
  Q_OBJECT
  // Both change once at most: a file for the installed application that is this
  // program plays here after all.
  Q_PROPERTY(bool delegating READ delegating NOTIFY changed)
  Q_PROPERTY(QObject* player READ playerObject NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(qint64 sizeBytes READ sizeBytes NOTIFY changed)
  Q_PROPERTY(bool hasEntry READ hasEntry NOTIFY changed)
  // "loading" (delegating), "failed", "error" or "player".
  Q_PROPERTY(QString body READ body NOTIFY changed)
  Q_PROPERTY(QString errorIcon READ errorIcon NOTIFY changed)
  Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
  Q_PROPERTY(QString errorHint READ errorHint NOTIFY changed)
  Q_PROPERTY(bool canOpenElsewhere READ canOpenElsewhere NOTIFY changed)
  Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed)
  Q_PROPERTY(bool locked READ locked NOTIFY changed)
  Q_PROPERTY(QStringList subtitleNames READ subtitleNames NOTIFY changed)
  Q_PROPERTY(int subtitleSelected READ subtitleSelected NOTIFY changed)
  Q_PROPERTY(QString caption READ caption NOTIFY captionChanged)

public:
  VideoPlayerScreenModel(QString fileId, VideoScreenDeps deps, QObject* parent = nullptr);
  ~VideoPlayerScreenModel() override;

  bool delegating() const { return delegating_; }
  PlayerController* player() const { return player_; }
  QObject* playerObject() const { return player_; }
  QString title() const { return entry_ ? entry_->name : QStringLiteral("Video"); }
  qint64 sizeBytes() const { return entry_ ? entry_->sizeBytes : 0; }
  bool hasEntry() const { return entry_.has_value(); }
  QString body() const;
  QString errorIcon() const;
  QString errorTitle() const;
  QString errorHint() const;
  bool canOpenElsewhere() const;
  bool controlsVisible() const { return controlsVisible_; }
  bool locked() const { return locked_; }
  QStringList subtitleNames() const;
  int subtitleSelected() const;
  QString caption() const;
  const std::optional<FileEntry>& entry() const { return entry_; }

  // After the first frame.
  Q_INVOKABLE void prepare() { scope_.start(runPrepare()); }
  Q_INVOKABLE void retry();
  Q_INVOKABLE void openElsewhere() { scope_.start(runOpenElsewhere()); }
  // -1 selects none.
  Q_INVOKABLE void selectSubtitle(int index);
  Q_INVOKABLE void surfaceTap();
  // A double tap pressed at x of a video width wide.
  Q_INVOKABLE void surfaceDoubleTap(double x, double width);
  // Any press on the control bar.
  Q_INVOKABLE void showControls();
  Q_INVOKABLE void setLocked(bool locked);
  // The screen is on top again: when another screen has put its media into the shared
  // engine meanwhile, this one opens its own again.
  Q_INVOKABLE void shownAgain();
  // The screen is removed: stops listening and timing, pauses, releases a held file.
  Q_INVOKABLE void close();

  // For tests: the runs started by prepare() and selectSubtitle().
  QCoro::Task<void> runPrepare();
  QCoro::Task<void> runSelectSubtitle(std::optional<FileEntry> file);
  QCoro::Task<void> runReopen();

signals:
  void changed();
  void captionChanged();

private:
  QCoro::Task<void> open(FileEntry entry, QString url, std::optional<PlayerHeaders> headers);
  QCoro::Task<void> findSubtitles(FileEntry entry);
  QCoro::Task<void> runOpenElsewhere();
  void attachPlayer();
  void scheduleHide();
  void onPlayingChanged();
  bool shown() const { return !closed_; }
  // The engine plays what this screen opened last.
  bool holdsEngine() const { return ownOpen_ != 0 && player_->opensStarted() == ownOpen_; }

  QString fileId_;
  VideoScreenDeps deps_;
  std::optional<ViewerScope> viewerScope_;
  bool delegating_ = false;
  PlayerController* player_ = nullptr;
  std::optional<QString> heldAddress_;
  std::optional<FileEntry> entry_;
  std::exception_ptr error_;
  bool failed_ = false;
  std::optional<QString> nasId_;
  // The player's open count right after this screen's last open (0: none yet).
  quint64 ownOpen_ = 0;
  bool controlsVisible_ = true;
  bool locked_ = false;
  bool wasPlaying_ = false;
  QList<FileEntry> subtitles_;
  std::optional<FileEntry> selected_;
  QList<Caption> captions_;
  std::optional<QString> subtitleError_;
  QMetaObject::Connection errorSubscription_;
  QMetaObject::Connection stateSubscription_;
  bool closed_ = false;
  std::unique_ptr<Timer> hideTimer_;
  TaskScope scope_;  // last member: destroyed first
};

}  // namespace lk
