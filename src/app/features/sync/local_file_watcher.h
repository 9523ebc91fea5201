#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/nas_plane/card_time.h"
#include "core/utils/timer_source.h"
#include "features/sync/folder_watch_source.h"

namespace lk {

// One changed path of a batch. Size and time are absent when nothing is there, it
// could not be examined, or events were lost (the path is then empty: anything below
// the root may have changed).
struct WatchedChange {
  QString path;  // relative to the pair's root
  std::optional<qint64> size;
  std::optional<CardTime> mtime;

  bool operator==(const WatchedChange&) const = default;
};

// Watches a pair's local folder recursively and, 2 s after the last event (every
// event restarts the delay, ignored ones too), sends the changed paths as one batch,
// each once in the order of its first event. Paths ending in ".sync-tmp" and paths
// outside the root are ignored. A failure to start watching is swallowed: the watcher
// then never sends anything.
class LocalFileWatcher : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kDebounceMs = 2000;

  // source: inotify when none.
  LocalFileWatcher(QString root, TimerSource& timers, std::unique_ptr<FolderWatchSource> source,
                   QObject* parent = nullptr);
  ~LocalFileWatcher() override;

  const QString& root() const { return root_; }
  bool isOpen() const { return open_; }
  // Stops watching, cancels the delay and sends nothing more.
  void dispose();

signals:
  void changes(const QList<lk::WatchedChange>& batch);

private:
  void onEvent(const FolderWatchEvent& event);
  void flush();

  QString root_;
  Timer debounce_;
  std::unique_ptr<FolderWatchSource> source_;
  QStringList order_;                // relative paths in order of first arrival
  QHash<QString, QString> pending_;  // relative path to the absolute path of its last event
  bool open_ = true;
};

}  // namespace lk

Q_DECLARE_METATYPE(lk::WatchedChange)
