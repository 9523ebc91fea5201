#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/sync/local_folder_fs.h"
#include "features/sync/sync_models.h"

namespace lk {

// The path below root ("/" appended to root unless it ends with one); none when the
// path does not start there.
std::optional<QString> relativePathOf(const QString& root, const QString& path);

// A pass's look at a pair's local folder: every file with its SHA-256, the baseline's
// checksum reused for a file of the same size and instant. Links are never entered or
// indexed; they and unreadable files become skip notes and skipped paths. The work
// runs on a worker thread; one scan at a time.
class LocalIndexer {
public:
  // fs: the disk when none.
  explicit LocalIndexer(std::shared_ptr<const LocalFolderFs> fs = nullptr);

  // An empty index for a root that is no folder; FolderListingError when a folder
  // cannot be listed.
  QCoro::Task<IndexMap> scan(QString root, Baseline baseline);

  // Of the last scan.
  const QStringList& skipNotes() const { return skipNotes_; }
  const QSet<QString>& skippedPaths() const { return skippedPaths_; }

  struct Result {
    IndexMap index;
    QStringList skipNotes;
    QSet<QString> skippedPaths;
  };
  // The scan itself, on the calling thread.
  static Result scanNow(const LocalFolderFs& fs, const QString& root, const Baseline& baseline);

private:
  std::shared_ptr<const LocalFolderFs> fs_;
  QStringList skipNotes_;
  QSet<QString> skippedPaths_;
  TaskScope scope_;  // last
};

}  // namespace lk
