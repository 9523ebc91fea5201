/*
 * Runs one video screen over a player that other screens may share. The constructor settles
 * whether the file is to be handed over; runPrepare() then resolves the entry, hands it over or
 * finds a source, and opens it, and a successful open starts the subtitle search. The engine's
 * errors and state changes come back through two connections that drive the failure body, the
 * caption and the hiding of the controls. Every await may outlast the screen or its hold on the
 * engine, so the code after one checks shown(), and where needed the player's open count, before
 * it changes anything.
 */
#include "features/player/screen/video_player_screen_model.h"

#include <cmath>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/detached.h"
#include "features/open/dispatch/open_dispatcher.h"
#include "features/player/screen/playback_source.h"
#include "features/viewer/viewer_error.h"

namespace lk {

namespace {

constexpr qint64 kHideAfterMs = 3000;
// Pages 0 to 19 are read; in a longer folder, later files are not considered.
constexpr int kMaxSubtitlePages = 20;

}  // namespace

VideoPlayerScreenModel::VideoPlayerScreenModel(QString fileId, VideoScreenDeps deps, QObject* parent)
    : QObject(parent), fileId_(std::move(fileId)), deps_(std::move(deps)) {
  // Decided once, from the scope as it is now.
  viewerScope_ = deps_.scope ? deps_.scope->scope() : std::nullopt;
  const PlaybackScreenStart start = planPlaybackStart(localSourceIn(viewerScope_, fileId_), deps_.opensInInstalledApp);
  heldAddress_ = start.heldAddress;
  delegating_ = start.delegating;
  if (deps_.timers) hideTimer_ = std::make_unique<Timer>(*deps_.timers);
  // A delegating screen stays without a player, so player_ is null until runPrepare() learns that
  // the file plays here.
  if (!delegating_) attachPlayer();
}

void VideoPlayerScreenModel::attachPlayer() {
  if (!deps_.player) return;
  player_ = &deps_.player();
  // While ownOpen_ is 0 an error still counts as this screen's, because it has opened nothing to
  // compare with.
  errorSubscription_ = connect(&player_->platform(), &PlayerPlatform::errorOccurred, this, [this] {
    // Another screen's media is not this one's failure.
    if (!shown() || (ownOpen_ != 0 && !holdsEngine())) return;
    failed_ = true;
    emit changed();
  });
  // The shared player may already be playing, so its present state is the baseline and only a
  // later change moves the controls.
  wasPlaying_ = player_->state().playing;
  stateSubscription_ = connect(player_, &PlayerControlsNotifier::stateChanged, this, [this] {
    onPlayingChanged();
    emit captionChanged();
  });
}

VideoPlayerScreenModel::~VideoPlayerScreenModel() { close(); }

QString VideoPlayerScreenModel::body() const {
  // Delegation is tested first: such a screen has no picture to show, only waiting or the reason
  // the hand-over failed.
  if (delegating_) return error_ ? QStringLiteral("error") : QStringLiteral("loading");
  if (failed_) return QStringLiteral("failed");
  if (error_) return QStringLiteral("error");
  return QStringLiteral("player");
}

QString VideoPlayerScreenModel::errorIcon() const { return describeViewerError(error_).icon; }
QString VideoPlayerScreenModel::errorTitle() const { return describeViewerError(error_).title; }
QString VideoPlayerScreenModel::errorHint() const { return describeViewerError(error_).hint; }

bool VideoPlayerScreenModel::canOpenElsewhere() const {
  return !localSourceIn(viewerScope_, entry_ ? entry_->id : fileId_).has_value();
}

QStringList VideoPlayerScreenModel::subtitleNames() const {
  QStringList names;
  for (const FileEntry& file : subtitles_) names << file.name;
  return names;
}

int VideoPlayerScreenModel::subtitleSelected() const {
  // Matching is by id; -1 is also the answer when the selected file is not in the list.
  if (!selected_) return -1;
  for (qsizetype i = 0; i < subtitles_.size(); ++i)
    if (subtitles_[i].id == selected_->id) return static_cast<int>(i);
  return -1;
}

QString VideoPlayerScreenModel::caption() const {
  if (subtitleError_) return *subtitleError_;
  if (!player_ || captions_.isEmpty()) return {};
  // The position is rounded to whole milliseconds, then scaled to microseconds: 1.2346 s gives
  // 1235 ms and looks up 1235000.
  const qint64 ms = std::llround(player_->state().positionSeconds * 1000.0);
  return captionAt(captions_, ms * 1000);
}

QCoro::Task<void> VideoPlayerScreenModel::runPrepare() {
  try {
    FileEntry entry = co_await scope_(resolveViewerEntry(viewerScope_, fileId_, deps_.fetch, deps_.registry));
    if (delegating_) {
      // The life token is tested before shown(), so this is not touched once the token no longer
      // holds.
      std::function<bool()> stillShown = [this, life = scope_.life()] { return life && shown(); };
      auto handOver = handOverUnlessPlaysHere(deps_, entry, std::move(stillShown));
      const bool handedOver = co_await scope_(std::move(handOver));
      // After a hand-over delegating_ stays true, so the screen keeps its loading body and opens
      // nothing.
      if (handedOver || !shown()) co_return;
      // The player is attached before delegating_ drops, so the one signal below announces both
      // together.
      attachPlayer();
      delegating_ = false;
      emit changed();
    }
    if (!player_) co_return;
    // Named from here on, whatever the opening comes to.
    entry_ = entry;
    emit changed();
    // Kept for later: the subtitle listing, the downloads and openWith all ask the same NAS as the
    // video.
    nasId_ = scopedNasId(viewerScope_, entry.id);
    PlaybackSource source = co_await scope_(resolvePlaybackSource(deps_, viewerScope_, entry));
    co_await open(entry, std::move(source.url), std::move(source.headers));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("video"));
    if (!shown()) co_return;
    error_ = std::current_exception();
    emit changed();
  }
}

QCoro::Task<void> VideoPlayerScreenModel::open(FileEntry entry, QString url, std::optional<PlayerHeaders> headers) {
  bool opened = true;
  try {
    QCoro::Task<void> opening = player_->open(std::move(url), std::move(headers));
    // Read before the await, since another screen may open its media during it. If the count is 5
    // here and 6 later, holdsEngine() turns false.
    ownOpen_ = player_->opensStarted();
    co_await scope_(std::move(opening));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("video"));
    opened = false;
  }
  if (!shown()) co_return;
  entry_ = entry;
  // A refused open ends as "failed", apart from error_, which holds what went wrong before the
  // engine was asked.
  if (!opened) failed_ = true;
  emit changed();
  // Started as its own task, so a slow folder listing does not hold up the end of opening.
  if (opened) scope_.start(findSubtitles(std::move(entry)));
}

QCoro::Task<void> VideoPlayerScreenModel::findSubtitles(FileEntry entry) {
  if (!entry.parentId || !deps_.listFolder) co_return;
  QList<FileEntry> listed;
  try {
    for (int page = 0; page < kMaxSubtitlePages; ++page) {
      FileListPage result = co_await scope_(deps_.listFolder(*entry.parentId, page, nasId_));
      listed.append(result.files);
      if (!result.hasMore) break;
    }
  } catch (const ApiException&) {
    co_return;  // no subtitles, no message
  }
  const QList<FileEntry> found = subtitlesFor(entry, listed);
  if (!shown() || found.isEmpty()) co_return;
  subtitles_ = found;
  emit changed();
  // The first match is switched on without being asked for.
  scope_.start(runSelectSubtitle(found.first()));
}

void VideoPlayerScreenModel::selectSubtitle(int index) {
  // Any index outside the list, not just -1, turns subtitles off.
  if (index < 0 || index >= subtitles_.size()) {
    scope_.start(runSelectSubtitle(std::nullopt));
    return;
  }
  scope_.start(runSelectSubtitle(subtitles_[index]));
}

QCoro::Task<void> VideoPlayerScreenModel::runSelectSubtitle(std::optional<FileEntry> file) {
  selected_ = file;
  // Cleared before the download, so the old file's captions do not run on under the new selection.
  captions_.clear();
  subtitleError_.reset();
  emit changed();
  emit captionChanged();
  if (!file) co_return;
  QList<Caption> captions;
  bool loaded = true;
  try {
    // The listed size spares a useless download; the check after it covers a listing that was too
    // low. Exactly 16777216 bytes still pass.
    if (file->sizeBytes > kMaxSubtitleBytes) throw SubtitleTooLarge();
    const QByteArray bytes = co_await scope_(deps_.download(file->id, nasId_, kMaxSubtitleBytes));
    if (bytes.size() > kMaxSubtitleBytes) throw SubtitleTooLarge();
    captions = parseSubtitle(file->name, bytes);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("video"));
    loaded = false;
  }
  // A result for a file no longer selected is dropped.
  if (!shown() || !selected_ || selected_->id != file->id) co_return;
  if (loaded) {
    captions_ = std::move(captions);
  } else {
    // The menu falls back to no selection, and caption() shows the message until the next
    // selection clears it.
    selected_.reset();
    subtitleError_ = QStringLiteral("Could not load ") + file->name;
  }
  emit changed();
  emit captionChanged();
}

void VideoPlayerScreenModel::shownAgain() {
  // With ownOpen_ at 0 the first open has not begun, and that remains the work of runPrepare().
  if (!shown() || delegating_ || !player_ || !entry_ || ownOpen_ == 0 || holdsEngine()) return;
  // Its last frame or error belonged to the other media.
  failed_ = false;
  emit changed();
  scope_.start(runReopen());
}

QCoro::Task<void> VideoPlayerScreenModel::runReopen() {
  const FileEntry entry = *entry_;
  // Covers a failure before the open below. If the count was 7 here and is still 7, the failure is
  // shown; at 8 another screen has opened media and it is dropped.
  quint64 mine = player_->opensStarted();
  bool opened = true;
  try {
    PlaybackSource source = co_await scope_(resolvePlaybackSource(deps_, viewerScope_, entry));
    QCoro::Task<void> opening = player_->open(std::move(source.url), std::move(source.headers));
    ownOpen_ = player_->opensStarted();
    mine = ownOpen_;
    co_await scope_(std::move(opening));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("video"));
    opened = false;
  }
  // A failure after another screen took the engine again is not shown here.
  if (!shown() || opened || player_->opensStarted() != mine) co_return;
  failed_ = true;
  emit changed();
}

void VideoPlayerScreenModel::retry() {
  error_ = nullptr;
  failed_ = false;
  emit changed();
  // Runs the whole preparation again, including the hand-over if the screen is still delegating.
  prepare();
}

QCoro::Task<void> VideoPlayerScreenModel::runOpenElsewhere() {
  std::optional<FileEntry> entry = entry_;
  try {
    // The button may be used before preparation has found the entry, or after it failed, so the
    // entry is resolved here if needed.
    if (!entry) {
      FileEntry resolved = co_await scope_(resolveViewerEntry(viewerScope_, fileId_, deps_.fetch, deps_.registry));
      entry = std::move(resolved);
    }
    if (!shown() || !deps_.caller) co_return;
    co_await scope_(deps_.openWith(*deps_.caller, *entry, nasId_));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("video"));
    if (deps_.caller && shown())
      deps_.caller->showOpenFailed(QStringLiteral("Could not open ") + (entry ? entry->name : QString()));
  }
}

void VideoPlayerScreenModel::scheduleHide() {
  if (!hideTimer_) return;
  hideTimer_->startSingleShot(kHideAfterMs, [this] {
    if (!shown() || !controlsVisible_) return;
    controlsVisible_ = false;
    emit changed();
  });
}

void VideoPlayerScreenModel::showControls() {
  // Stopping first gives each press a full new 3000 ms. When paused no new countdown starts, so
  // the controls stay up.
  if (hideTimer_) hideTimer_->stop();
  if (!controlsVisible_) {
    controlsVisible_ = true;
    emit changed();
  }
  if (player_ && player_->state().playing) scheduleHide();
}

void VideoPlayerScreenModel::onPlayingChanged() {
  const bool playing = player_->state().playing;
  // stateChanged also fires for position updates; without this test each of them would restart the
  // countdown and the controls would not hide during playback.
  if (playing == wasPlaying_) return;
  wasPlaying_ = playing;
  if (playing)
    scheduleHide();
  else
    showControls();
}

void VideoPlayerScreenModel::surfaceTap() {
  // A tap hides the controls only during playback; when paused it leaves them visible.
  if (controlsVisible_ && player_ && player_->state().playing) {
    if (hideTimer_) hideTimer_->stop();
    controlsVisible_ = false;
    emit changed();
    return;
  }
  showControls();
}

void VideoPlayerScreenModel::surfaceDoubleTap(double x, double width) {
  if (locked_ || !player_) return;
  // The middle belongs to the right half: in a width of 800, x = 400 skips forward and 399 back.
  // skip() keeps the target within the video.
  player_->skip(x >= width / 2 ? 10 : -10);
}

void VideoPlayerScreenModel::setLocked(bool locked) {
  if (locked_ != locked) {
    locked_ = locked;
    emit changed();
  }
  // Called even when the lock does not change, so that pressing it also restarts the countdown.
  showControls();
}

void VideoPlayerScreenModel::close() {
  if (closed_) return;
  // Set before the rest, so that resumed tasks find shown() false, and the destructor's call after
  // an explicit close() does nothing.
  closed_ = true;
  disconnect(errorSubscription_);
  disconnect(stateSubscription_);
  if (hideTimer_) hideTimer_->stop();
  // Media another screen has put into the engine since plays on.
  if (!delegating_ && player_ && (ownOpen_ == 0 || holdsEngine())) player_->platform().pause();
  // Run outside scope_, because the release has to go on after this object and its tasks are gone.
  if (heldAddress_ && deps_.release) runDetached(deps_.release(*heldAddress_));
}

}  // namespace lk
