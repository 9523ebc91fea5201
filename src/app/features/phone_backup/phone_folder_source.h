#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "features/files/upload/upload_source.h"

namespace lk {

// The folder the user picked.
struct PhoneFolderPick {
  QString id;    // the source's own id for the folder: the job's source id
  QString name;  // shown, and the job's source name
  qint64 itemCount = 0;
  qint64 totalBytes = 0;
  bool operator==(const PhoneFolderPick&) const = default;
};

// One file of a picked folder.
struct PhoneFolderFile {
  QString path;  // relative to the folder, segments joined by "/"
  qint64 sizeBytes = 0;
  bool operator==(const PhoneFolderFile&) const = default;
};

// The run's answer to a folder that may no longer be read (its permission stop).
class FolderAccessNotAllowed : public std::runtime_error {
public:
  FolderAccessNotAllowed() : std::runtime_error("FolderAccessNotAllowed") {}
};

// A request the folder source cannot serve as asked (a path it does not list).
class FolderSourceStateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A call the platform's side of the folder source failed (its own error, not ours).
class FolderSourcePlatformError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// How the backup reaches a folder on this device: pick it, list and read its files,
// ask whether it may still be read, give up the lasting access to it.
class PhoneFolderSource {
public:
  virtual ~PhoneFolderSource() = default;

  // None when the user cancels.
  virtual QCoro::Task<std::optional<PhoneFolderPick>> pick() = 0;
  virtual QCoro::Task<QList<PhoneFolderFile>> list(QString folderId) = 0;
  virtual QCoro::Task<std::unique_ptr<ChunkStream>> bytes(QString folderId, QString path) = 0;
  virtual QCoro::Task<bool> isStillAccessible(QString folderId) = 0;
  virtual QCoro::Task<void> releaseFolder(QString folderId) = 0;
};

// The sample folder of this build (it has no folder picker): always the same three
// files, read as zeros.
class FakePhoneFolderSource final : public PhoneFolderSource {
public:
  static constexpr const char* kFolderId = "fake-folder";

  QCoro::Task<std::optional<PhoneFolderPick>> pick() override;
  QCoro::Task<QList<PhoneFolderFile>> list(QString folderId) override;
  // One chunk of as many zero bytes as the listed size; a path not listed is a
  // FolderSourceStateError.
  QCoro::Task<std::unique_ptr<ChunkStream>> bytes(QString folderId, QString path) override;
  // True only for "fake-folder".
  QCoro::Task<bool> isStillAccessible(QString folderId) override;
  QCoro::Task<void> releaseFolder(QString folderId) override;

  static QList<PhoneFolderFile> files();
};

}  // namespace lk
