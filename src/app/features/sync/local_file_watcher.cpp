/*
 * Gathers folder events into batches of changed paths with their size and time. onEvent files each
 * accepted path under its name relative to the root and restarts the delay; when that runs out,
 * flush examines the paths and emits them. order_ and pending_ hold the same keys, so they are
 * filled and emptied together.
 */
#include "features/sync/local_file_watcher.h"

#include <utility>

#include "features/sync/inotify_watch_source.h"
#include "features/sync/local_folder_fs.h"
#include "features/sync/local_indexer.h"

namespace lk {

LocalFileWatcher::LocalFileWatcher(QString root, TimerSource& timers, std::unique_ptr<FolderWatchSource> source,
                                   QObject* parent)
    : QObject(parent),
      root_(std::move(root)),
      debounce_(timers),
      source_(source ? std::move(source) : std::make_unique<InotifyWatchSource>()) {
  // Started in the body, once all members exist: a source may call onEvent before start returns,
  // as inotify does when a subfolder is refused its watch.
  const bool started = source_->start(root_, [this](const FolderWatchEvent& event) { onEvent(event); });
  if (!started) source_.reset();
}

LocalFileWatcher::~LocalFileWatcher() { dispose(); }

void LocalFileWatcher::dispose() {
  open_ = false;
  debounce_.stop();
  source_.reset();
  order_.clear();
  pending_.clear();
}

void LocalFileWatcher::onEvent(const FolderWatchEvent& event) {
  if (!open_) return;
  std::optional<QString> relative;
  if (event.lost)
    relative = QString();  // examined as nothing: a change without size and time
  else
    relative = relativePathOf(root_, event.path);
  if (relative && !relative->endsWith(QLatin1String(".sync-tmp"))) {
    // A repeated path keeps its first place; several lost events share the empty key and become
    // one entry.
    if (!pending_.contains(*relative)) order_.append(*relative);
    pending_.insert(*relative, event.lost ? QString() : event.path);
  }
  debounce_.startSingleShot(kDebounceMs, [this] { flush(); });
}

void LocalFileWatcher::flush() {
  if (!open_ || order_.isEmpty()) return;
  // Emptied before the signal goes out, so an event arriving during emit belongs to the next
  // batch.
  const QStringList order = std::exchange(order_, {});
  const QHash<QString, QString> pending = std::exchange(pending_, {});
  QList<WatchedChange> batch;
  batch.reserve(order.size());
  for (const QString& relative : order) {
    WatchedChange change{relative, std::nullopt, std::nullopt};
    const QString absolute = pending.value(relative);
    const std::optional<LocalFileStatus> status = absolute.isEmpty() ? std::nullopt : localFileStatus(absolute);
    if (status) {
      change.size = status->size;
      change.mtime = status->mtime;
    }
    batch.append(std::move(change));
  }
  if (open_ && !batch.isEmpty()) emit changes(batch);
}

}  // namespace lk
