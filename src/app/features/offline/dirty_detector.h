#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "features/offline/offline_models.h"

namespace lk {

class OfflineStore;
class TimerSource;

// A local file that could not be read to its end.
class OfflineFileReadError : public std::runtime_error {
public:
  explicit OfflineFileReadError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Lower-case hex SHA-256 of a file's content, read as a stream (never whole).
// Throws OfflineFileReadError.
QString sha256OfFile(const QString& path);

using OfflineFileHasher = std::function<QString(const QString& path)>;

// A local file's size and modification time (milliseconds since the epoch, rounded
// down); none when there is no regular file at the path.
struct LocalFileFacts {
  qint64 sizeBytes = 0;
  qint64 mtimeMs = 0;
};
std::optional<LocalFileFacts> localFileFacts(const QString& path);

// The result of checking one row: the row as it should now be stored (the same row
// when nothing changed).
struct DirtyCheck {
  OfflineEntry entry;
};

// What the checks read: the wall clock and the hasher (sha256OfFile when empty).
struct DirtyCheckDeps {
  TimerSource* clock = nullptr;
  OfflineFileHasher hasher;
};

// None for a row without a local path or whose file is missing (or cannot be read);
// an unchanged row when it is not clean or the fast path holds; else the hash
// decides: a new base, a re-stamp, or edited.
std::optional<DirtyCheck> checkDirty(const OfflineEntry& row, const DirtyCheckDeps& deps);

// Checks the cached and stale rows, stores the ones that changed (in one batch, then
// one flush) and answers those that became edited.
QCoro::Task<QList<OfflineEntry>> scanAll(QList<OfflineEntry> rows, OfflineStore& store, DirtyCheckDeps deps);

}  // namespace lk
