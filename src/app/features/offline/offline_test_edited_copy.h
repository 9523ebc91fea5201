#pragma once

// Tests only: a NAS file with its cached copy in an offline store, edited or not.

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <fcntl.h>

#include <string>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_store.h"
#include "support/test_support.h"

namespace lk::test {

// Writes the bytes with that modification time (parents made).
inline void writeCopy(const QString& path, const QByteArray& bytes, qint64 mtimeMs) {
  QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(bytes);
  file.close();
  timespec times[2];
  times[0].tv_sec = mtimeMs / 1000;
  times[0].tv_nsec = (mtimeMs % 1000) * 1000000;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// The NAS file "<id>.txt" at version 3 and its copy under root's offline folder,
// adopted as the base a day before editMs; then, unless edit is empty, the user's
// edit of the copy at editMs in the given local state.
inline OfflineEntry cachedCopyOnNas(fakes::FakeNas& nas, OfflineStore& store, TimerSource& clock, const QString& root,
                                    const std::string& id, const QByteArray& edit, qint64 editMs,
                                    OfflineLocalState state = OfflineLocalState::edited) {
  const std::string original = "as on the NAS";
  fakes::putEntry(nas,
                  {.id = id,
                   .name = id + ".txt",
                   .parentId = fakes::kDefaultRootId,
                   .version = 3,
                   .updatedAt = "2026-03-01T08:00:00Z"},
                  original);
  const QString name = QString::fromStdString(id) + QStringLiteral(".txt");
  const QString local = root + QStringLiteral("/offline/nas/") + name;
  writeCopy(local, QByteArray::fromStdString(original), editMs - 86400000);
  OfflineEntry row;
  row.fileId = QString::fromStdString(id);
  row.name = name;
  row.parentId = QStringLiteral("root");
  row.sizeBytes = static_cast<qint64>(original.size());
  row.updatedAt = CardTime::parse(QStringLiteral("2026-03-01T08:00:00Z"));
  row.state = OfflineEntryState::cached;
  row.localPath = local;
  row.baseVersion = 3;
  DirtyCheckDeps dirty{&clock, {}};
  row = checkDirty(row, dirty)->entry;
  if (!edit.isEmpty()) {
    writeCopy(local, edit, editMs);
    row.localState = state;
    row.sizeBytes = edit.size();
  }
  runTask(store.putEntry(row));
  runTask(store.flush());
  return row;
}

}  // namespace lk::test
