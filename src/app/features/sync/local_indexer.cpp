/*
 * Turns a folder listing into an index keyed by root-relative path, reading a file's content just
 * when its size or time differs from the baseline. The worker fills a Result of its own from
 * copied inputs; the notes and skipped paths reach the indexer's members after the await, so they
 * change on the awaiting side and not under the worker's hands.
 */
#include "features/sync/local_indexer.h"

#include <exception>
#include <utility>

#include "core/utils/off_thread.h"
#include "features/sync/sync_store_files.h"

namespace lk {

namespace {

const QString kSyncTmp = QStringLiteral(".sync-tmp");

}  // namespace

std::optional<QString> relativePathOf(const QString& root, const QString& path) {
  const bool slashed = root.endsWith(u'/');
  const qsizetype prefix = root.size() + (slashed ? 0 : 1);
  // The length test comes first, so the index into path stays in range. For root "/r" the prefix
  // is 3: "/rx/a" is long enough and starts with the root, but has "x" where the slash belongs.
  if (path.size() < prefix || !path.startsWith(root) || (!slashed && path[root.size()] != u'/')) return std::nullopt;
  return path.mid(prefix);
}

LocalIndexer::LocalIndexer(std::shared_ptr<const LocalFolderFs> fs)
    : fs_(fs ? std::move(fs) : std::make_shared<DiskLocalFolderFs>()) {}

LocalIndexer::Result LocalIndexer::scanNow(const LocalFolderFs& fs, const QString& root, const Baseline& baseline) {
  Result result;
  if (!fs.isFolder(root)) return result;
  fs.list(root, [&](const LocalItem& item) {
    if (item.kind == LocalItemKind::folder) return;
    const std::optional<QString> relative = relativePathOf(root, item.path);
    if (!relative) {
      result.skipNotes.append(item.path + QStringLiteral(": could not compute a root-relative path, skipped"));
      return;
    }
    if (relative->endsWith(kSyncTmp)) return;       // a pull under way
    if (item.kind == LocalItemKind::other) return;  // a socket, a pipe, a device
    if (item.kind == LocalItemKind::link) {
      result.skipNotes.append(*relative + QStringLiteral(": skipped symlink"));
      result.skippedPaths.insert(*relative);
      return;
    }
    const auto unreadable = [&](const QString& error) {
      result.skipNotes.append(*relative + QStringLiteral(": unreadable (") + error + u')');
      result.skippedPaths.insert(*relative);
    };
    if (!item.status) {
      unreadable(item.statusError);
      return;
    }
    LocalIndexEntry entry;
    entry.path = *relative;
    entry.size = item.status->size;
    entry.mtime = item.status->mtime;
    const auto known = baseline.constFind(*relative);
    // Carried over even when the content changed: the version tells which NAS state the file was
    // last known at.
    if (known != baseline.constEnd()) entry.version = known->version;
    if (known != baseline.constEnd() && known->size == entry.size && known->mtime == entry.mtime) {
      entry.checksum = known->checksum;
    } else {
      try {
        entry.checksum = fs.hash(item.path);
      } catch (const FileReadError& failure) {
        unreadable(QString::fromLocal8Bit(failure.what()));
        return;
      }
    }
    result.index.insert(*relative, std::move(entry));
  });
  return result;
}

QCoro::Task<IndexMap> LocalIndexer::scan(QString root, Baseline baseline) {
  skipNotes_.clear();
  skippedPaths_.clear();
  // Captured in place of this, so the worker can finish even if the indexer goes away during the
  // scan.
  std::shared_ptr<const LocalFolderFs> fs = fs_;
  auto work = offThread([fs, root, baseline] { return scanNow(*fs, root, baseline); });
  Result result = co_await scope_(std::move(work));
  skipNotes_ = std::move(result.skipNotes);
  skippedPaths_ = std::move(result.skippedPaths);
  co_return std::move(result.index);
}

}  // namespace lk
