#pragma once

#include <QString>

#include <stdexcept>

namespace lk {

// A NAS path that would not stay inside the pair's folder, or a linked folder on the
// way to it.
class SyncPathError : public std::runtime_error {
public:
  explicit SyncPathError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Whether a NAS path may drive a local write: segments separated by "/", none empty,
// "." or "..", no leading "/", and not a pull's temporary name (".sync-tmp" at the end,
// which the indexer never sees, so such a file would look deleted on the next pass).
bool isPlainSyncPath(const QString& relativePath);

// The root plus the path ("/" inserted unless the root ends with one).
QString joinSyncPath(const QString& root, const QString& relativePath);

// Where a write, rename or delete of the path may touch: the canonical folder of the
// root (which may itself be a link) plus every parent of the path, none of them a link,
// then the name. createParents makes missing parents (never through a link).
// SyncPathError for a path that is not plain, a parent that is a link or no folder,
// or a root that does not resolve.
QString safeSyncTarget(const QString& root, const QString& relativePath, bool createParents);

// The canonical root (SyncPathError when it does not resolve).
QString canonicalSyncRoot(const QString& root);

}  // namespace lk
