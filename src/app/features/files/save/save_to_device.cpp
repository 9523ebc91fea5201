#include "features/files/save/save_to_device.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "core/utils/shell/layout_queries.h"
#include "core/utils/shell/notice_queue.h"

namespace lk {

namespace {

// Enough for any folder a person fills by hand; past it something is wrong.
constexpr int kMaxNumbered = 9999;

const QString kFallbackName = QStringLiteral("download");

QString platformReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void writeAll(QFile& file, const QByteArray& bytes) {
  qint64 done = 0;
  while (done < bytes.size()) {
    const qint64 wrote = file.write(bytes.constData() + done, bytes.size() - done);
    if (wrote <= 0) throw SaveError(("Cannot write " + file.fileName() + ": " + file.errorString()).toStdString());
    done += wrote;
  }
}

void finish(QFile& file) {
  if (!file.flush()) throw SaveError(("Cannot write " + file.fileName() + ": " + file.errorString()).toStdString());
  file.close();
  if (file.error() != QFileDevice::NoError)
    throw SaveError(("Cannot close " + file.fileName() + ": " + file.errorString()).toStdString());
}

// Closing ignores its own error; only the file this call made goes.
void discard(CreatedFile& created) {
  if (created.file) created.file->close();
  ::unlink(QFile::encodeName(created.path).constData());
}

}  // namespace

QString safeFileName(const QString& name) {
  QString out = name;
  out.replace(u'/', u'_');
  out.replace(QChar(u'\0'), u'_');
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")) return kFallbackName;
  return out;
}

QString numberedFileName(const QString& name, int n) {
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString base = dot <= 0 ? name : name.left(dot);
  const QString extension = dot <= 0 ? QString() : name.mid(dot);
  return base + QStringLiteral(" (") + QString::number(n) + u')' + extension;
}

CreatedFile createUniqueFile(const QString& folder, const QString& name) {
  const QString safe = safeFileName(name);
  for (int n = 0; n <= kMaxNumbered; ++n) {
    const QString path = folder + u'/' + (n == 0 ? safe : numberedFileName(safe, n));
    // Exclusive: an existing file or a planted link ends in EEXIST, never opened.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int error = errno;
      if (error == EEXIST) continue;
      throw SaveError(("Cannot create " + path + ": " + platformReason(error)).toStdString());
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      ::unlink(QFile::encodeName(path).constData());
      throw SaveError(("Cannot open " + path + ": " + file->errorString()).toStdString());
    }
    return CreatedFile{std::move(file), path};
  }
  throw SaveError(("Cannot find a free name for " + safe + " in " + folder).toStdString());
}

QCoro::Task<QString> DownloadService::saveToDevice(FileEntry entry, QString folder, std::optional<QString> nasId) {
  Opener open = open_;  // this service may be rebuilt while the download runs
  CreatedFile created = createUniqueFile(folder, entry.name);
  std::exception_ptr failure;
  try {
    std::unique_ptr<ChunkStream> stream = co_await open(entry.id, std::move(nasId));
    for (;;) {
      std::optional<QByteArray> piece = co_await stream->next();
      if (!piece) break;
      writeAll(*created.file, *piece);
    }
    finish(*created.file);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    discard(created);
    std::rethrow_exception(failure);
  }
  co_return created.path;
}

QString writeBytesToNewFile(const QString& folder, const QString& name, const QByteArray& bytes) {
  CreatedFile created = createUniqueFile(folder, name);
  try {
    writeAll(*created.file, bytes);
    finish(*created.file);
  } catch (...) {
    discard(created);
    throw;
  }
  return created.path;
}

EncryptedSave lockedEncryptedSave() {
  EncryptedSave save;
  save.downloadAndDecrypt = [](FileEntry, std::optional<QString>) -> QCoro::Task<QByteArray> {
    throw SaveError("Encrypted files cannot be opened on this device yet");
    co_return QByteArray();
  };
  save.errorMessage = [](std::exception_ptr) { return QStringLiteral("Could not decrypt this file"); };
  return save;
}

DeviceSaver::DeviceSaver(Deps deps) : deps_(std::move(deps)) {}

void DeviceSaver::replaceNotices(const QString& text) {
  if (!deps_.notices) return;
  deps_.notices->clearAll();
  deps_.notices->showText(text);
}

QCoro::Task<std::optional<QString>> DeviceSaver::chooseFolder() {
  const double width = deps_.windowWidth ? deps_.windowWidth() : 0;
  if (effectiveDeviceType(width) != DeviceType::desktop) {
    QString folder = deps_.documentsFolder();
    if (folder.isEmpty()) folder = QDir::homePath();
    // The platform names the documents folder whether or not it exists (a fresh home
    // has none); a folder that cannot be made fails the save, which says so.
    if (!QFileInfo(folder).isDir()) QDir().mkpath(folder);
    co_return folder;
  }
  std::optional<QString> picked = co_await scope_(deps_.pickDirectory());
  if (picked && picked->isEmpty()) co_return std::nullopt;
  co_return picked;
}

QCoro::Task<void> DeviceSaver::saveEntryToDevice(TaskScope::Life screen, FileEntry entry,
                                                 std::optional<QString> nasId) {
  if (entry.encrypted()) {
    std::optional<QByteArray> bytes;
    std::exception_ptr failure;
    try {
      QByteArray got = co_await scope_(deps_.encrypted.downloadAndDecrypt(entry, nasId));
      bytes = std::move(got);
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (!screen) co_return;
    if (failure) {
      replaceNotices(deps_.encrypted.errorMessage(failure));
      co_return;
    }
    co_await scope_(saveBytesToDevice(screen, std::move(*bytes), entry.name));
    co_return;
  }
  std::optional<QString> folder = co_await chooseFolder();
  if (!folder || !screen) co_return;
  std::optional<QString> path;
  try {
    std::shared_ptr<DownloadService> downloads = deps_.downloads();
    QString saved = co_await scope_(downloads->saveToDevice(entry, *folder, nasId));
    path = std::move(saved);
  } catch (const std::exception&) {
    // Reported below as the notice.
  }
  if (!screen) co_return;
  replaceNotices(path ? QStringLiteral("Saved to ") + *path : QStringLiteral("Could not save ") + entry.name);
}

QCoro::Task<void> DeviceSaver::saveBytesToDevice(TaskScope::Life screen, QByteArray bytes, QString filename) {
  std::optional<QString> folder = co_await chooseFolder();
  if (!folder || !screen) co_return;
  std::optional<QString> path;
  try {
    path = writeBytesToNewFile(*folder, filename, bytes);
  } catch (const std::exception&) {
    // Reported below as the notice.
  }
  if (!screen) co_return;
  replaceNotices(path ? QStringLiteral("Saved to ") + *path : QStringLiteral("Could not save ") + filename);
}

}  // namespace lk
