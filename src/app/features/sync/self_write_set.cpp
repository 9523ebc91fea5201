/*
 * Keeps at most one record per path and spends it on the first lookup, so a later change of that
 * file counts as foreign.
 */
#include "features/sync/self_write_set.h"

namespace lk {

void SelfWriteSet::registerWrite(const QString& relativePath, qint64 size, const CardTime& mtime) {
  records_.insert(relativePath, Record{size, mtime});
}

bool SelfWriteSet::consume(const QString& relativePath, qint64 size, const CardTime& mtime) {
  const auto found = records_.constFind(relativePath);
  if (found == records_.constEnd()) return false;
  const bool same = found->size == size && found->mtime == mtime;
  records_.erase(found);
  return same;
}

}  // namespace lk
