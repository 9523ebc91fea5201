#include "features/files/save/save_to_device.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <utility>

#include <QRandomGenerator>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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
    // write may take fewer bytes than offered, so the loop goes on from done. Zero counts as a
    // failure too, or the loop could spin without end.
    if (wrote <= 0) throw SaveError(("Cannot write " + file.fileName() + ": " + file.errorString()).toStdString());
    done += wrote;
  }
}

// QFile buffers, so bytes that write accepted can still fail to reach the disk. Both the flush and
// the close are checked before a file counts as saved.
void finish(QFile& file) {
  if (!file.flush()) throw SaveError(("Cannot write " + file.fileName() + ": " + file.errorString()).toStdString());
  file.close();
  if (file.error() != QFileDevice::NoError)
    throw SaveError(("Cannot close " + file.fileName() + ": " + file.errorString()).toStdString());
}

}  // namespace

// Closing ignores its own error; only the file this call made goes.
void discardFile(CreatedFile& created) {
  if (created.file) created.file->close();
  // An empty path means there is nothing to remove: after commitPartialFile a discard leaves the
  // finished file alone.
  if (!created.path.isEmpty()) ::unlink(QFile::encodeName(created.path).constData());
  created.path.clear();
}

QString safeFileName(const QString& name) {
  QString out = name;
  // A slash would lead out of the folder or into another one: "../x" becomes ".._x", a single
  // plain name.
  out.replace(u'/', u'_');
  out.replace(QChar(u'\0'), u'_');
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")) return kFallbackName;
  return out;
}

QString numberedFileName(const QString& name, int n) {
  // The number goes before the last extension: "a.tar.gz" with 2 gives "a.tar (2).gz". A name
  // whose only dot comes first, such as ".profile", counts as having no extension and gives
  // ".profile (2)".
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString base = dot <= 0 ? name : name.left(dot);
  const QString extension = dot <= 0 ? QString() : name.mid(dot);
  return base + QStringLiteral(" (") + QString::number(n) + u')' + extension;
}

namespace {

// Creates path exclusively: an existing file or a planted link ends in EEXIST (none
// here), never opened. Throws SaveError for any other failure.
std::optional<CreatedFile> createExclusive(const QString& path, mode_t mode) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    // Copied at once, since the calls that build the message may change errno.
    const int error = errno;
    if (error == EEXIST) return std::nullopt;
    throw SaveError(("Cannot create " + path + ": " + platformReason(error)).toStdString());
  }
  auto file = std::make_unique<QFile>(path);
  // AutoCloseHandle makes closing the QFile close the descriptor as well; by default a QFile
  // leaves a descriptor it was given open.
  if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    ::unlink(QFile::encodeName(path).constData());
    throw SaveError(("Cannot open " + path + ": " + file->errorString()).toStdString());
  }
  return CreatedFile{std::move(file), path};
}

}  // namespace

CreatedFile createUniqueFile(const QString& folder, const QString& name) {
  const QString safe = safeFileName(name);
  // Tries the plain name, then " (1)", " (2)" and so on. Only a taken name leads to the next try;
  // any other failure throws out of createExclusive and ends the search.
  for (int n = 0; n <= kMaxNumbered; ++n) {
    std::optional<CreatedFile> created =
        createExclusive(folder + u'/' + (n == 0 ? safe : numberedFileName(safe, n)), 0666);
    if (created) return std::move(*created);
  }
  throw SaveError(("Cannot find a free name for " + safe + " in " + folder).toStdString());
}

CreatedFile createPartialFile(const QString& targetPath) {
  const QFileInfo target(targetPath);
  // A name's start only: 48 characters are at most 192 bytes, so a target name near
  // the 255-byte limit still leaves room for the suffix.
  const QString base = target.fileName().left(48);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Made in the target's own folder so that the later rename stays on one file system, which
    // renameat2 requires. The random part keeps saves to the same target apart.
    const QString path = target.path() + QStringLiteral("/.") + base + u'.' +
                         QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".partial");
    // Only the owner may read or write the file, and the rename in commitPartialFile keeps that
    // mode.
    std::optional<CreatedFile> created = createExclusive(path, 0600);
    if (created) return std::move(*created);
  }
  throw SaveError(("Cannot create a partial file beside " + targetPath).toStdString());
}

void commitPartialFile(CreatedFile& partial, const QString& targetPath) {
  // Must succeed before the rename, so that the target name never shows a file whose last bytes
  // failed to be written.
  finish(*partial.file);
  // RENAME_NOREPLACE: a file that appeared at the target meanwhile is never replaced.
  if (::renameat2(AT_FDCWD, QFile::encodeName(partial.path).constData(), AT_FDCWD,
                  QFile::encodeName(targetPath).constData(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    throw SaveError(("Cannot move the file to " + targetPath + ": " + platformReason(error)).toStdString());
  }
  // Gives up the file: discardFile now has nothing to unlink. When the rename throws, the path is
  // kept and the caller can still discard the partial file.
  partial.path.clear();
}

QString freeFilePath(const QString& folder, const QString& name) {
  const QString safe = safeFileName(name);
  for (int n = 0; n <= kMaxNumbered; ++n) {
    const QString path = folder + u'/' + (n == 0 ? safe : numberedFileName(safe, n));
    struct stat info {};
    // lstat does not follow links, so a dangling link counts as taken. An error other than ENOENT
    // leaves it unknown whether the name is free, so the next number is tried. The name is not
    // reserved: whoever writes there must still refuse a file that has appeared since.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT) return path;
  }
  throw SaveError(("Cannot find a free name for " + safe + " in " + folder).toStdString());
}

QCoro::Task<QString> DownloadService::saveToDevice(FileEntry entry, QString folder, std::optional<QString> nasId) {
  Opener open = open_;  // this service may be rebuilt while the download runs
  // Created before the stream is opened, so a folder that cannot be written to fails the save
  // without a request. It stands outside the try because a throw here leaves no file to discard.
  CreatedFile created = createUniqueFile(folder, entry.name);
  std::exception_ptr failure;
  try {
    std::unique_ptr<ChunkStream> stream = co_await open(entry.id, std::move(nasId));
    for (;;) {
      // Each piece is written before the next is asked for, so the whole file is never held in
      // memory; an empty optional ends the stream.
      std::optional<QByteArray> piece = co_await stream->next();
      if (!piece) break;
      writeAll(*created.file, *piece);
    }
    finish(*created.file);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The incomplete file goes before the error reaches the caller, so a failed download leaves
    // nothing that looks saved.
    discardFile(created);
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
    discardFile(created);
    throw;
  }
  return created.path;
}

EncryptedSave lockedEncryptedSave() {
  EncryptedSave save;
  // The co_return after the throw makes this lambda a coroutine, so the error comes out where the
  // task is awaited and not at the call. It is not thrown as a SaveError, so saveEntryToDevice
  // shows the text from errorMessage.
  save.downloadAndDecrypt = [](FileEntry, std::optional<QString>, QString) -> QCoro::Task<void> {
    throw std::runtime_error("Encrypted files cannot be opened on this device yet");
    co_return;
  };
  save.errorMessage = [](std::exception_ptr) { return QStringLiteral("Could not decrypt this file"); };
  return save;
}

DeviceSaver::DeviceSaver(Deps deps) : deps_(std::move(deps)) {}

void DeviceSaver::replaceNotices(const QString& text) {
  if (!deps_.notices) return;
  // Older notices are dropped first, so the result of this save is not queued behind them.
  deps_.notices->clearAll();
  deps_.notices->showText(text);
}

QCoro::Task<std::optional<QString>> DeviceSaver::chooseFolder() {
  const double width = deps_.windowWidth ? deps_.windowWidth() : 0;
  // Outside the desktop layout no dialog is shown: files go to the documents folder, or to the
  // home folder when the platform names none.
  if (effectiveDeviceType(width) != DeviceType::desktop) {
    QString folder = deps_.documentsFolder();
    if (folder.isEmpty()) folder = QDir::homePath();
    // The platform names the documents folder whether or not it exists (a fresh home
    // has none); a folder that cannot be made fails the save, which says so.
    if (!QFileInfo(folder).isDir()) QDir().mkpath(folder);
    co_return folder;
  }
  std::optional<QString> picked = co_await scope_(deps_.pickDirectory());
  // An empty path counts as a cancelled pick; passed on, it would make the save build paths from
  // the file system's root.
  if (picked && picked->isEmpty()) co_return std::nullopt;
  co_return picked;
}

QCoro::Task<void> DeviceSaver::saveEntryToDevice(TaskScope::Life screen, FileEntry entry,
                                                 std::optional<QString> nasId) {
  if (entry.encrypted()) {
    // Decrypted as it arrives into a file beside its target, so the target folder
    // comes first.
    std::optional<QString> target;
    std::exception_ptr failure;
    bool localFailure = false;
    try {
      std::optional<QString> chosen = co_await chooseFolder();
      if (!chosen || !screen) co_return;
      const QString path = freeFilePath(*chosen, entry.name);
      co_await scope_(deps_.encrypted.downloadAndDecrypt(entry, nasId, path));
      target = path;
    } catch (const SaveError&) {
      localFailure = true;
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    // Reported even when the asking screen went meanwhile (the notice area is the
    // window's): a long save is often left running, and its end must not be silent.
    if (target) {
      replaceNotices(QStringLiteral("Saved to ") + *target);
    } else if (localFailure) {
      replaceNotices(QStringLiteral("Could not save ") + entry.name);
    } else {
      replaceNotices(deps_.encrypted.errorMessage(failure));
    }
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
  // Once the transfer began its end is said, whether or not the screen is still there.
  replaceNotices(path ? QStringLiteral("Saved to ") + *path : QStringLiteral("Could not save ") + entry.name);
}

QCoro::Task<void> DeviceSaver::saveBytesToDevice(TaskScope::Life screen, QByteArray bytes, QString filename) {
  std::optional<QString> folder = co_await chooseFolder();
  if (!folder || !screen) co_return;
  std::optional<QString> path;
  try {
    // The bytes are already in memory, so this runs to its end without suspending, and a failed
    // write has removed its file before the notice is shown.
    path = writeBytesToNewFile(*folder, filename, bytes);
  } catch (const std::exception&) {
    // Reported below as the notice.
  }
  if (!screen) co_return;
  replaceNotices(path ? QStringLiteral("Saved to ") + *path : QStringLiteral("Could not save ") + filename);
}

}  // namespace lk
