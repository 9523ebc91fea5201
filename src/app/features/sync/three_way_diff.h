#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/nas_plane/card_time.h"
#include "features/sync/sync_models.h"

namespace lk {

// `delete_`: "delete" is a keyword.
enum class ChangeKind { add, modify, delete_ };

// One planned transfer; mtime is the time a push sends to the NAS.
struct SyncChange {
  QString path;
  ChangeKind kind = ChangeKind::add;
  CardTime mtime;

  // The same instant with the same zone flag.
  bool operator==(const SyncChange& other) const {
    return path == other.path && kind == other.kind && mtime.isIdenticalTo(other.mtime);
  }
  // "SyncChange(path: <path>, kind: <kind>, mtime: <time>)"
  QString toString() const;
};
size_t qHash(const SyncChange& change, size_t seed = 0) noexcept;
QString changeKindName(ChangeKind kind);

// What one pass has to do, each list in path order.
struct DiffResult {
  QList<SyncChange> pushes;  // local folder to NAS
  QList<SyncChange> pulls;   // NAS to local folder
  QStringList conflicts;     // changed on both sides in different ways
  bool operator==(const DiffResult&) const = default;
};

// The time of every delete change: 1970-01-01T00:00:00Z.
inline const CardTime kUnusedMtime{};

// Whether two entries hold the same content: the checksums when both have one;
// otherwise equal sizes and a's mtime the same instant as b's time (b's nasMtime when
// compareNasMtime is set and b has one, else b's mtime).
bool sameContent(const LocalIndexEntry& a, const LocalIndexEntry& b, bool compareNasMtime = false);

// The changes of one pass from the local index, the NAS index and the baseline;
// pure: reads the maps, no file.
DiffResult threeWayDiff(const IndexMap& local, const IndexMap& nas, const IndexMap& baseline);

}  // namespace lk
