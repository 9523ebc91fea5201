/*
 * Serves a fixed folder of three files held in code, with picking, listing and reading all drawing
 * on files(), so that their names, counts and sizes agree.
 */
#include "features/phone_backup/phone_folder_source.h"

namespace lk {

QList<PhoneFolderFile> FakePhoneFolderSource::files() {
  return {{QStringLiteral("2025/jan.pdf"), 1200},
          {QStringLiteral("2025/feb.pdf"), 1300},
          {QStringLiteral("notes.txt"), 500}};
}

QCoro::Task<std::optional<PhoneFolderPick>> FakePhoneFolderSource::pick() {
  PhoneFolderPick picked{QString::fromLatin1(kFolderId), QStringLiteral("Invoices"), 0, 0};
  for (const PhoneFolderFile& file : files()) {
    // Counted from the list rather than written down: 3 items and 1200 + 1300 + 500 = 3000 bytes.
    ++picked.itemCount;
    picked.totalBytes += file.sizeBytes;
  }
  co_return picked;
}

QCoro::Task<QList<PhoneFolderFile>> FakePhoneFolderSource::list(QString) { co_return files(); }

QCoro::Task<std::unique_ptr<ChunkStream>> FakePhoneFolderSource::bytes(QString, QString path) {
  for (const PhoneFolderFile& file : files()) {
    // The path must match exactly, including case and slashes; the folder id is unnamed and plays
    // no part.
    if (file.path != path) continue;
    QList<QByteArray> chunks;
    chunks.append(QByteArray(file.sizeBytes, '\0'));
    co_return chunkStreamOf(std::move(chunks));
  }
  throw FolderSourceStateError("No such file in the folder: " + path.toStdString());
}

QCoro::Task<bool> FakePhoneFolderSource::isStillAccessible(QString folderId) {
  co_return folderId == QLatin1String(kFolderId);
}

// Nothing is held, so the folder still counts as accessible afterwards.
QCoro::Task<void> FakePhoneFolderSource::releaseFolder(QString) { co_return; }

}  // namespace lk
