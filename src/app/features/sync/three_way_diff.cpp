/*
 * Plans one sync pass by comparing the local index, the NAS index and the baseline path by path.
 * threeWayDiff joins the three maps into one sorted list of rows, treats entries marked deleted as
 * missing, and lets sameContent tell which side has moved away from the baseline. A change on one
 * side becomes a push or a pull; different changes on both become a conflict. The rows only point
 * into the maps, so the maps must stay untouched until the result is built.
 */
#include "features/sync/three_way_diff.h"

#include <QHashFunctions>

#include <algorithm>
#include <vector>

namespace lk {

QString changeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::add:
      return QStringLiteral("add");
    case ChangeKind::modify:
      return QStringLiteral("modify");
    case ChangeKind::delete_:
      return QStringLiteral("delete");
  }
  return QString();
}

QString SyncChange::toString() const {
  return QStringLiteral("SyncChange(path: ") + path + QStringLiteral(", kind: ") + changeKindName(kind) +
         QStringLiteral(", mtime: ") + mtime.toText() + u')';
}

size_t qHash(const SyncChange& change, size_t seed) noexcept {
  return qHashMulti(seed, change.path, int(change.kind), change.mtime.micros, change.mtime.utc);
}

bool sameContent(const LocalIndexEntry& a, const LocalIndexEntry& b, bool compareNasMtime) {
  // With both checksums known, size and time no longer count, so a file that was only touched
  // stays unchanged.
  if (!a.checksum.isEmpty() && !b.checksum.isEmpty()) return a.checksum == b.checksum;
  if (a.size != b.size) return false;
  // Only b's nasMtime is looked at, so the baseline entry has to be passed second.
  const CardTime& other = compareNasMtime && b.nasMtime ? *b.nasMtime : b.mtime;
  return a.mtime == other;
}

namespace {

// One path of the union with its three entries, looked up once.
struct Row {
  const QString* path;
  const LocalIndexEntry* local;
  const LocalIndexEntry* nas;
  const LocalIndexEntry* base;
};

const LocalIndexEntry* entryAt(const IndexMap& map, const QString& path) {
  auto it = map.constFind(path);
  return it == map.cend() ? nullptr : &*it;
}

// Deleted entries count as absent.
const LocalIndexEntry* present(const LocalIndexEntry* entry) { return entry && !entry->deleted ? entry : nullptr; }

}  // namespace

DiffResult threeWayDiff(const IndexMap& local, const IndexMap& nas, const IndexMap& baseline) {
  // Every path of the three maps once, deleted entries included.
  std::vector<Row> rows;
  // Fits mostly shared paths: three maps of 800 entries reserve 800 + 100 + 100 = 1000 rows, and
  // more rows only cost a regrowth.
  rows.reserve(size_t(local.size() + nas.size() / 8 + baseline.size() / 8));
  for (auto it = local.cbegin(); it != local.cend(); ++it)
    rows.push_back({&it.key(), &*it, entryAt(nas, it.key()), entryAt(baseline, it.key())});
  for (auto it = nas.cbegin(); it != nas.cend(); ++it)
    if (!local.contains(it.key())) rows.push_back({&it.key(), nullptr, &*it, entryAt(baseline, it.key())});
  for (auto it = baseline.cbegin(); it != baseline.cend(); ++it)
    if (!local.contains(it.key()) && !nas.contains(it.key())) rows.push_back({&it.key(), nullptr, nullptr, &*it});
  // UTF-16 code units (QString's operator<), not UTF-8 bytes or the locale.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return *a.path < *b.path; });

  DiffResult result;
  for (const Row& row : rows) {
    const QString& path = *row.path;
    const LocalIndexEntry* l = present(row.local);
    const LocalIndexEntry* r = present(row.nas);
    const LocalIndexEntry* b = present(row.base);
    // Without a baseline a missing side can't mean a deletion, so a file on one side alone is new
    // there.
    if (!b) {
      if (l && !r) {
        result.pushes.append({path, ChangeKind::add, l->mtime});
      } else if (!l && r) {
        result.pulls.append({path, ChangeKind::add, r->mtime});
      } else if (l && r && !sameContent(*l, *r)) {
        result.conflicts.append(path);
      }
      continue;
    }
    const bool localChanged = !l || !sameContent(*l, *b);
    // The NAS may hold another time than the local file for the same content, so the baseline's
    // nasMtime is compared here.
    const bool nasChanged = !r || !sameContent(*r, *b, true);
    if (localChanged && !nasChanged) {
      if (!l)
        result.pushes.append({path, ChangeKind::delete_, kUnusedMtime});
      else
        result.pushes.append({path, ChangeKind::modify, l->mtime});
    } else if (!localChanged && nasChanged) {
      if (!r)
        result.pulls.append({path, ChangeKind::delete_, kUnusedMtime});
      else
        result.pulls.append({path, ChangeKind::modify, r->mtime});
    } else if (localChanged && nasChanged) {
      // Gone on both sides: nothing is left to transfer.
      if (!l && !r) continue;
      if (!l || !r || !sameContent(*l, *r)) result.conflicts.append(path);
    }
  }
  return result;
}

}  // namespace lk
