/*
 * Reads, writes, deletes and lists the sync store's files on worker threads. Each method hands a
 * lambda with its own copies of the arguments to offThread and awaits the result, so an exception
 * thrown by the work is meant for the awaiting caller.
 */
#include "features/sync/sync_store_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <type_traits>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "core/identity/delete_guard.h"
#include "core/utils/atomic_file.h"
#include "core/utils/off_thread.h"

namespace lk {

namespace {

// Far beyond any baseline of a real folder: a file this large is no file of ours.
constexpr qint64 kMaxFileBytes = qint64(512) << 20;

// A missing file gives no value and an empty file gives empty bytes; failures throw.
std::optional<QByteArray> readWhole(const QString& path) {
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) throw FileReadError(file.errorString());
  // Checked before readAll, so an oversized file is not pulled into memory.
  if (file.size() > kMaxFileBytes) throw FileReadError(QStringLiteral("larger than 512 MiB"));
  QByteArray bytes = file.readAll();
  // readAll has no error result of its own: after a failed read it returns what it got, which
  // would pass for the whole file.
  if (file.error() != QFileDevice::NoError) throw FileReadError(file.errorString());
  return bytes;
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> DiskSyncStoreFiles::read(QString path) {
  auto work = offThread([path] { return readWhole(path); });
  std::optional<QByteArray> bytes = co_await std::move(work);
  co_return bytes;
}

QCoro::Task<void> DiskSyncStoreFiles::write(QString path, QByteArray bytes) {
  auto work = offThread([path, bytes] {
    writeFileAtomically(path, bytes);
    // The value carries no meaning; failure is told by exception.
    return true;
  });
  co_await std::move(work);
}

QCoro::Task<void> DiskSyncStoreFiles::remove(QString path, QString root) {
  auto work = offThread([path, root] {
    deleteInsideLarkspenRoot(path, root);
    return true;
  });
  co_await std::move(work);
}

QCoro::Task<QStringList> DiskSyncStoreFiles::list(QString folder, QString prefix, QString suffix) {
  auto work = offThread([folder, prefix, suffix] {
    QStringList names;
    // Hidden is needed for names that begin with a dot. Sorting by name keeps the order stable.
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& info : infos) {
      // The Files filter also lets links to files through, so they are dropped here.
      if (info.isSymLink()) continue;
      const QString name = info.fileName();
      if (name.startsWith(prefix) && name.endsWith(suffix)) names.append(name);
    }
    return names;
  });
  QStringList names = co_await std::move(work);
  co_return names;
}

}  // namespace lk
