/*
 * Settles at construction whether the file is to be handed over, then lets runPrepare() carry that
 * out: hand over or fall back to playing here, resolve a source, open it in the handler and record
 * the entry. Failures that are not rethrown end up in error_, from which body() and errorText()
 * build the error page. closed_ gates the results: a run that finishes after close() records
 * neither entry nor error.
 */
#include "features/audio/screen/audio_player_screen_model.h"

#include <QUrl>

#include "core/bugreport/programming_error.h"
#include "core/utils/detached.h"
#include "features/player/screen/playback_source.h"
#include "features/viewer/viewer_entry.h"
#include "features/viewer/viewer_error.h"

namespace lk {

namespace {

// The release waits for the stop, whether or not the stop failed.
QCoro::Task<void> stopThenRelease(LarkspenAudioHandler* handler, IncomingRelease release, QString address) {
  try {
    co_await handler->stop();
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("audio"));
  }
  if (release) co_await release(std::move(address));
}

}  // namespace

AudioPlayerScreenModel::AudioPlayerScreenModel(QString fileId, AudioScreenDeps deps, QObject* parent)
    : QObject(parent), fileId_(std::move(fileId)), deps_(std::move(deps)) {
  // Fixed now, from the scope as it is when the screen starts.
  const std::optional<ViewerScope> scope = deps_.scope ? deps_.scope->scope() : std::nullopt;
  const PlaybackScreenStart start = planPlaybackStart(localSourceIn(scope, fileId_), deps_.opensInInstalledApp);
  heldAddress_ = start.heldAddress;
  delegating_ = start.delegating;
  release_ = deps_.release;
  // While delegating, handler_ stays null; runPrepare() fetches it only when the hand-over is
  // declined.
  if (delegating_ || !deps_.handler) return;
  handler_ = &deps_.handler();
  // Whichever file the host ended access to, the held one may be gone.
  if (heldAddress_ && deps_.accessEnded)
    accessEndedSubscription_ =
        connect(deps_.accessEnded, &IncomingAccessEnded::changed, this, [this] { scope_.start(handler_->stop()); });
}

AudioPlayerScreenModel::~AudioPlayerScreenModel() { close(); }

QString AudioPlayerScreenModel::body() const {
  // The error comes first because a failed hand-over leaves delegating_ true, which would
  // otherwise read as "loading".
  if (error_) return QStringLiteral("error");
  return delegating_ ? QStringLiteral("loading") : QStringLiteral("player");
}

QVariantMap AudioPlayerScreenModel::errorText() const {
  const ViewerErrorText text = describeViewerError(error_);
  return {
      {QStringLiteral("icon"), text.icon}, {QStringLiteral("title"), text.title}, {QStringLiteral("hint"), text.hint}};
}

QCoro::Task<void> AudioPlayerScreenModel::runPrepare() {
  try {
    const std::optional<ViewerScope> startScope = deps_.scope ? deps_.scope->scope() : std::nullopt;
    FileEntry entry = co_await scope_(resolveViewerEntry(startScope, fileId_, deps_.fetch, deps_.registry));
    if (delegating_) {
      std::function<bool()> stillShown = [this, life = scope_.life()] { return life && shown(); };
      auto handOver = handOverUnlessPlaysHere(deps_, entry, std::move(stillShown));
      const bool handedOver = co_await scope_(std::move(handOver));
      if (handedOver || !shown()) co_return;
      if (deps_.handler) handler_ = &deps_.handler();
      delegating_ = false;
      emit changed();
    }
    if (!handler_) co_return;
    // The scope as it is now: the local song keeps it.
    const std::optional<ViewerScope> scope = deps_.scope ? deps_.scope->scope() : std::nullopt;
    PlaybackSource source = co_await scope_(resolvePlaybackSource(deps_, scope, entry));
    // The local song playing already carries on where it is.
    const bool playingAlready = source.localSong && deps_.localSong && deps_.localSong->fileId() == entry.id;
    // Awaited before the local song is set, so a load that throws leaves the previous local song
    // in place.
    if (!playingAlready) co_await scope_(handler_->openEntry(entry, source.url, std::move(source.headers)));
    if (source.localSong && deps_.localSong) deps_.localSong->set(LocalSong{entry, scope.value_or(ViewerScope{})});
    record(std::move(entry));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("audio"));
    if (!shown()) co_return;
    error_ = std::current_exception();
    emit changed();
  }
}

void AudioPlayerScreenModel::record(FileEntry entry) {
  if (!shown()) return;
  entry_ = std::move(entry);
  emit changed();
}

void AudioPlayerScreenModel::retry() {
  // Cleared before the new run, so the page goes back to "player", or to "loading" if still
  // delegating, while the file is tried again.
  error_ = nullptr;
  emit changed();
  prepare();
}

void AudioPlayerScreenModel::close() {
  // The destructor calls this too; the flag keeps a held file from being stopped and released
  // twice.
  if (closed_) return;
  closed_ = true;
  disconnect(accessEndedSubscription_);
  // Detached because scope_ goes with the model while the stop may still be running. The task gets
  // its own release and address but a plain handler pointer, so the handler must outlive it.
  if (heldAddress_ && handler_) runDetached(stopThenRelease(handler_, release_, *heldAddress_));
}

}  // namespace lk
