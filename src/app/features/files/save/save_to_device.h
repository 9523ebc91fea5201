#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/files/upload/upload_source.h"

namespace lk {

class NoticeQueue;

// A local file could not be made or written; the message names the path and the
// platform's reason.
class SaveError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A NAS name made one file name of this device: "/" and NUL become "_"; an empty
// name, "." and ".." become "download". Leading dots stay.
QString safeFileName(const QString& name);

// The name's n-th alternative: "report (2).pdf", "photo.tar (1).gz", ".profile (1)".
QString numberedFileName(const QString& name, int n);

// A file this call created: nothing that existed was opened, no link followed.
struct CreatedFile {
  std::unique_ptr<QFile> file;
  QString path;
};

// Creates folder + "/" + the safe form of name for writing, exclusively; when that
// exists takes the next " (n)". Throws SaveError for any other failure.
CreatedFile createUniqueFile(const QString& folder, const QString& name);

// A file written beside its target under a hidden name of its own, moved into place
// only when complete (an encrypted save verifies every segment first). Exclusive, no
// link followed; mode 0600. SaveError when it cannot be made.
CreatedFile createPartialFile(const QString& targetPath);
// Flushes and closes it, then renames it to the target without replacing anything
// there (SaveError then, the partial file left to discardFile).
void commitPartialFile(CreatedFile& partial, const QString& targetPath);
// Closes and deletes a file this process created.
void discardFile(CreatedFile& created);
// The first free path for name in folder by createUniqueFile's rule ("a (1).txt"…),
// nothing created. SaveError when none is free.
QString freeFilePath(const QString& folder, const QString& name);

// Saves NAS files into a folder of this device, streamed.
class DownloadService {
public:
  using Opener = std::function<QCoro::Task<std::unique_ptr<ChunkStream>>(QString fileId, std::optional<QString> nasId)>;
  explicit DownloadService(Opener open) : open_(std::move(open)) {}

  // The path of the new file. On any failure the file this call created is gone and
  // the error passes on unchanged.
  QCoro::Task<QString> saveToDevice(FileEntry entry, QString folder, std::optional<QString> nasId = {});

private:
  Opener open_;
};

// Writes bytes into a new file (same name rule and exclusive create); the path.
QString writeBytesToNewFile(const QString& folder, const QString& name, const QByteArray& bytes);

// The encryption subsystem's part of a save: the file decrypted into targetPath
// (nothing there on failure; a local file failure is a SaveError); without it every
// encrypted save fails with its stand-in text.
struct EncryptedSave {
  std::function<QCoro::Task<void>(FileEntry entry, std::optional<QString> nasId, QString targetPath)>
      downloadAndDecrypt;
  std::function<QString(std::exception_ptr error)> errorMessage;
};
EncryptedSave lockedEncryptedSave();

// The two save flows of the screens: they choose the folder, save, and report in the
// notice area; they never fail. A screen that went before the transfer began stops
// the flow silently; once a file is being fetched its end is always reported.
class DeviceSaver {
public:
  // The native folder picker; none when cancelled.
  using FolderPicker = std::function<QCoro::Task<std::optional<QString>>()>;

  struct Deps {
    std::function<std::shared_ptr<DownloadService>()> downloads;
    FolderPicker pickDirectory;
    std::function<double()> windowWidth;
    std::function<QString()> documentsFolder;
    NoticeQueue* notices = nullptr;
    EncryptedSave encrypted = lockedEncryptedSave();
  };

  explicit DeviceSaver(Deps deps);

  QCoro::Task<void> saveEntryToDevice(TaskScope::Life screen, FileEntry entry, std::optional<QString> nasId = {});
  QCoro::Task<void> saveBytesToDevice(TaskScope::Life screen, QByteArray bytes, QString filename);

private:
  // The picker on desktop widths, else the documents folder; none: stop.
  QCoro::Task<std::optional<QString>> chooseFolder();
  void replaceNotices(const QString& text);

  Deps deps_;
  TaskScope scope_;
};

}  // namespace lk
