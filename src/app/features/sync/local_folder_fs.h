#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include "core/nas_plane/card_time.h"

namespace lk {

// A folder that could not be listed (the scan ends with it).
class FolderListingError : public std::runtime_error {
public:
  explicit FolderListingError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The size and modification time of an item, its own (a link's, not its target's).
// The time keeps microseconds, the precision of a baseline file; it is held in UTC,
// so it reads back as the same instant whatever the local zone does.
struct LocalFileStatus {
  qint64 size = 0;
  CardTime mtime;
  bool operator==(const LocalFileStatus&) const = default;
};

// The status of the item at the path, links not followed; none when nothing is there
// or it cannot be examined.
std::optional<LocalFileStatus> localFileStatus(const QString& path);

enum class LocalItemKind { folder, file, link, other };

// One item of a listing: a file comes with its status, or why it could not be read.
struct LocalItem {
  QString path;
  LocalItemKind kind = LocalItemKind::other;
  std::optional<LocalFileStatus> status;
  QString statusError;
};

// What the indexer reads of a local folder: a listing that never follows links, with
// the status of every file, and file content. Called from a worker thread, so it keeps
// no state of its own. Tests put faults in between.
class LocalFolderFs {
public:
  using Visit = std::function<void(const LocalItem& item)>;
  virtual ~LocalFolderFs() = default;
  // Whether the path is a folder (a link to one counts, as for the root of a pair).
  virtual bool isFolder(const QString& path) const = 0;
  // Every item below root, a folder before what it holds, links neither followed nor
  // entered. FolderListingError when a folder cannot be listed.
  virtual void list(const QString& root, const Visit& visit) const = 0;
  // Lower-case hex SHA-256 of the whole content, read as a stream; FileReadError
  // (sync_store_files.h) when it cannot be read.
  virtual QString hash(const QString& path) const = 0;
};

// The disk. The listing walks folder descriptors (openat, fstatat), so no path is
// looked up from the root again for each file.
class DiskLocalFolderFs final : public LocalFolderFs {
public:
  bool isFolder(const QString& path) const override;
  void list(const QString& root, const Visit& visit) const override;
  QString hash(const QString& path) const override;
};

}  // namespace lk
