#pragma once

#include <QHash>
#include <QString>

#include "core/nas_plane/card_time.h"

namespace lk {

// The files folder sync has just written itself (relative path to size and time), so
// that the watcher's echo of those writes starts no pass. Records no event consumes stay.
class SelfWriteSet {
public:
  // Replaces an earlier record of the path.
  void registerWrite(const QString& relativePath, qint64 size, const CardTime& mtime);
  // Removes the record and answers whether it had the same size and the same instant.
  bool consume(const QString& relativePath, qint64 size, const CardTime& mtime);
  qsizetype size() const { return records_.size(); }

private:
  struct Record {
    qint64 size = 0;
    CardTime mtime;
  };
  QHash<QString, Record> records_;
};

}  // namespace lk
