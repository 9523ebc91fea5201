#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/http/cancel_token.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/files/upload/upload_source.h"
#include "features/open/cache/open_cache_disk.h"
#include "features/open/cache/open_cache_errors.h"

namespace lk {

struct OpenCacheLimits {
  qint64 maxFileBytes = 536'870'912;
  qint64 maxTotalBytes = 1'073'741'824;
  qint64 maxAgeMs = qint64(604'800) * 1000;
};

// A one-shot cancel of one waiter (or of a whole download).
class OpenCacheCancel {
public:
  void cancel() { token_.cancel(); }
  bool isCancelled() const { return token_.isCancelled(); }
  // Completes once cancelled.
  QCoro::Task<void> wait() const;
  // Called once when cancelled (at once when it already is); 0 then.
  CancelToken::ListenerId onCancel(std::function<void()> listener);
  void removeListener(CancelToken::ListenerId id) { token_.removeListener(id); }

private:
  CancelToken token_;
};

enum class PdfOpenMode { whole, stream };

// Characters other than A-Z, a-z, 0-9, "_" and "-" become "_"; empty gives "_".
QString openCacheSafeId(const QString& fileId);
// "sum:<checksum>", else "stat:<size>:<update time in µs since the epoch>".
QString openCacheMarker(const FileEntry& entry);
// Names one version of one file: safe id "/" marker.
QString openCacheKey(const FileEntry& entry);

// "open-cache" in the per-user root that the task gives.
QCoro::Task<QString> openCacheRootIn(QCoro::Task<QString> perUserRoot);

// PDFs downloaded whole for the applications of this computer, kept per user and per
// version under "<per-user root>/open-cache/<safe id>/<µs>-<seq>/". Waiters on the
// same version share one download, each with its own cancel; a sweep before each
// download keeps the tree within the limits. State changes on the UI thread; file
// work runs on worker threads.
class OpenCacheService : public QObject {
  Q_OBJECT

public:
  using RootFn = std::function<QCoro::Task<QString>()>;
  using DownloadFn =
      std::function<QCoro::Task<std::unique_ptr<ChunkStream>>(QString fileId, std::optional<QString> nasId)>;
  using ProgressListener = std::function<void(qint64 received, qint64 total)>;
  using Accept = std::function<bool(const QString& folder)>;

  // root: the cache root ("open-cache" in the per-user root); guardRoot: the folder
  // every deletion must lie in (the application-support folder).
  OpenCacheService(RootFn root, DownloadFn download, QString guardRoot, TimerSource& timers,
                   OpenCacheLimits limits = {}, open_cache_disk::DeleteOps deletes = open_cache_disk::guardedDeletes());
  ~OpenCacheService() override;

  QSet<QString> keptKeys() const { return keptKeys_; }

  // The local copy of this version, downloaded when not kept. Fails with
  // OpenTooLargeException, NotAPdfException, OpenCancelled, or the download's or the
  // file system's error.
  QCoro::Task<QString> fetch(FileEntry entry, OpenCacheCancel cancel, std::optional<QString> nasId = {},
                             ProgressListener listener = {});
  // The kept copy of this version, without downloading or touching it.
  QCoro::Task<std::optional<QString>> keptCopy(FileEntry entry);
  // A folder lent to a reader of partial copies until released.
  QCoro::Task<QString> holdPartial(FileEntry entry, Accept accept);
  QCoro::Task<QString> promotePartial(FileEntry entry, QString folder);
  void releasePartial(const QString& folder);
  QCoro::Task<void> loadKept();
  // Always whole here; neither function is called.
  QCoro::Task<PdfOpenMode> pdfOpenMode(FileEntry entry, std::function<QCoro::Task<bool>()> hasKeptCopy,
                                       std::function<QCoro::Task<bool>()> canStream);

  // No more kept keys are published.
  void dispose();
  bool disposed() const { return disposed_; }

signals:
  void keptKeysChanged();

private:
  struct Download {
    OpenCacheCancel cancel;
    std::map<int, ProgressListener> listeners;
    int nextListener = 0;
    int waiters = 0;
    std::shared_ptr<Pending<QString>> done = Pending<QString>::create();
  };

  QCoro::Task<void> runDownload(FileEntry entry, QString root, QString key, std::optional<QString> nasId,
                                std::shared_ptr<Download> record, QString dedupKey);
  QCoro::Task<QString> obtain(FileEntry entry, QString root, QString key, std::optional<QString> nasId,
                              std::shared_ptr<Download> record);
  QCoro::Task<QString> downloadInto(FileEntry entry, QString folder, QString key, std::optional<QString> nasId,
                                    std::shared_ptr<Download> record);
  QCoro::Task<void> sweep(QString root);
  QCoro::Task<void> reindex(QString root);
  QCoro::Task<void> reindexIfMoved(const QString& root);
  QString commitIndexed(const QString& key, const QString& document);
  QString nextStamp();
  void publish();

  RootFn root_;
  DownloadFn download_;
  QString guardRoot_;
  TimerSource& timers_;
  OpenCacheLimits limits_;
  open_cache_disk::DeleteOps deletes_;
  QSet<QString> keptKeys_;
  bool disposed_ = false;
  QHash<QString, QString> index_;
  std::optional<QString> indexedRoot_;
  QHash<QString, std::shared_ptr<Download>> downloads_;
  QSet<QString> held_;
  TaskScope scope_;
};

}  // namespace lk
