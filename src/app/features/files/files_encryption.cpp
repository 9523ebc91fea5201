/*
 * Supplies the parts of the encryption interface that work without keys: swapping encrypted names
 * for placeholders, refusing rename and create, and turning a failed create into user text. Both
 * hideIfLocked and the locked decorate go through withPlaceholders, so a list looks the same by
 * either path.
 */
#include "features/files/files_encryption.h"

#include <algorithm>

#include "core/api/api_exception.h"
#include "core/http/recoverable_error.h"

namespace lk {

QList<FileEntry> FilesEncryption::withPlaceholders(QList<FileEntry> entries) {
  // Most folders hold no encrypted entry: the list stays shared.
  if (std::none_of(entries.cbegin(), entries.cend(), [](const FileEntry& e) { return e.encrypted(); })) return entries;
  for (FileEntry& entry : entries) {
    if (!entry.encrypted()) continue;
    entry.name = QString::fromLatin1(entry.isFolder() ? kLockedFolderName : kLockedFileName);
  }
  return entries;
}

QList<FileEntry> FilesEncryption::hideIfLocked(QList<FileEntry> entries) const {
  if (unlocked()) return entries;
  return withPlaceholders(std::move(entries));
}

QCoro::Task<void> FilesEncryption::renameEncrypted(FileEntry, qint64, QString) {
  throw RecoverableError(std::string("the encrypted session is locked"));
  // Never reached, but a co_ keyword is what makes this function a coroutine: the error is kept in
  // the task and surfaces when the caller awaits it, not at the call.
  co_return;
}

QCoro::Task<FileEntry> FilesEncryption::createEncryptedFolder(FileEntry, QString) {
  throw RecoverableError(std::string("the encrypted session is locked"));
  co_return FileEntry();
}

QString FilesEncryption::createErrorMessage(const std::exception_ptr& error) {
  try {
    // Rethrowing is the way to get at the type behind an exception_ptr; a null one skips this and
    // gets the general text.
    if (error) std::rethrow_exception(error);
  } catch (const ApiException& e) {
    if (e.code() == QLatin1String("PERMISSION_E2EE_ANCESTOR_SHARED"))
      return QStringLiteral(
          "This location is inside a folder that is shared with others. Remove that share or link first, then create "
          "the encrypted folder.");
  } catch (...) {
  }
  return QStringLiteral("Could not create the encrypted folder");
}

QCoro::Task<QList<FileEntry>> LockedFilesEncryption::decorate(std::optional<FileEntry>, QList<FileEntry> entries) {
  co_return withPlaceholders(std::move(entries));
}

}  // namespace lk
