#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

#include "core/utils/json/json_read.h"

namespace lk {

enum class EntryType { file, folder };

// A file record of the NAS that cannot be read at all (no id, metadata that is not
// Base64). Type errors of single values are the JsonFormatError of json_read.
class FileFormatError : public JsonFormatError {
public:
  FileFormatError(const QString& message, QString source) : JsonFormatError(message), source_(std::move(source)) {}
  // The record as it arrived (compact JSON).
  const QString& source() const { return source_; }

private:
  QString source_;
};

// The rights of the signed-in user on one entry.
struct FileCapabilities {
  bool canWrite = true;
  bool canTrash = true;
  bool canVersion = true;
  bool canShare = true;

  static FileCapabilities all() { return {}; }
  static FileCapabilities none() { return {false, false, false, false}; }
  // None or an empty object grants every right; an absent or null key grants its own.
  static FileCapabilities fromJson(const std::optional<QJsonObject>& json);

  bool operator==(const FileCapabilities&) const = default;
};

// One file or folder of a NAS, as the NAS file API describes it. An immutable value:
// change it through copyWith. No equality of its own (entries are matched by id).
// QML reads it as a value (fileEntry); dates and sizes are formatted in C++.
struct FileEntry {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(QString parentId READ parentIdText CONSTANT)
  Q_PROPERTY(bool isFolder READ isFolder CONSTANT)
  Q_PROPERTY(qint64 sizeBytes MEMBER sizeBytes CONSTANT)
  Q_PROPERTY(QString mimeType READ mimeTypeText CONSTANT)
  Q_PROPERTY(qint64 version MEMBER version CONSTANT)
  Q_PROPERTY(QString checksum READ checksumText CONSTANT)
  Q_PROPERTY(QString storageKind READ storageKindText CONSTANT)
  Q_PROPERTY(bool favourite MEMBER favourite CONSTANT)
  Q_PROPERTY(bool encrypted READ encrypted CONSTANT)
  Q_PROPERTY(bool thumbReady READ thumbReady CONSTANT)
  Q_PROPERTY(QString cacheRevision READ cacheRevision CONSTANT)
  // Year-month-day of updatedAt as the NAS wrote it ("2024-03-07").
  Q_PROPERTY(QString updatedDate READ updatedDate CONSTANT)

public:
  QString id;
  QString name;
  std::optional<QString> parentId;
  EntryType type = EntryType::file;
  qint64 sizeBytes = 0;
  // With the offset the NAS wrote (never converted to local time).
  QDateTime updatedAt;
  // updated_at in microseconds since the epoch as the NAS wrote it (QDateTime keeps
  // milliseconds); none when the entry was not read from an answer.
  std::optional<qint64> updatedAtMicros;
  std::optional<QString> mimeType;
  qint64 version = 1;
  std::optional<QString> driveId;
  std::optional<QString> indexState;
  FileCapabilities capabilities;
  std::optional<QString> checksum;
  std::optional<QString> storageKind;
  std::optional<QByteArray> e2eeMeta;
  bool favourite = false;

  // readAt stands in for a missing or unreadable updated_at; invalid: the local time
  // of the call. Throws FileFormatError or JsonFormatError (see FileFormatError).
  static FileEntry fromJson(const QJsonObject& json, const QDateTime& readAt = {});

  struct Changes {
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> parentId;  // cannot clear it
    std::optional<bool> favourite;
  };
  FileEntry copyWith(const Changes& changes) const;

  bool isFolder() const { return type == EntryType::folder; }
  // Exactly "e2ee": an entry of an end-to-end encrypted folder.
  bool encrypted() const { return storageKind && *storageKind == QLatin1String("e2ee"); }
  // The NAS has indexed the file (a non-empty checksum) and can render a thumbnail.
  bool thumbReady() const { return checksum && !checksum->isEmpty(); }
  // version "-" microseconds of updatedAt since the epoch "-" size: changes whenever
  // the file does.
  QString cacheRevision() const;
  // updatedAtMicros, else the milliseconds of updatedAt times 1000.
  qint64 updatedMicros() const;
  QString updatedDate() const;

  QString parentIdText() const { return parentId.value_or(QString()); }
  QString mimeTypeText() const { return mimeType.value_or(QString()); }
  QString checksumText() const { return checksum.value_or(QString()); }
  QString storageKindText() const { return storageKind.value_or(QString()); }
};

// One stored version of a file.
struct FileVersion {
  qint64 versionNumber = 0;
  qint64 sizeBytes = 0;
  QDateTime createdAt;

  static FileVersion fromJson(const QJsonObject& json, const QDateTime& readAt = {});
  // The reply's `versions` (absent: none).
  static QList<FileVersion> listFromJson(const QJsonObject& json, const QDateTime& readAt = {});
};

// Folder listings page by this many entries; a full page means there may be more.
inline constexpr int kFilePageSize = 50;

// One page of a folder listing.
struct FileListPage {
  QList<FileEntry> files;
  bool hasMore = false;

  // The reply's `files` (absent: none).
  static FileListPage fromJson(const QJsonObject& json, const QDateTime& readAt = {});
};

// A drive's top folder and the first page of its children.
struct DriveBrowse {
  FileEntry root;
  QList<FileEntry> files;
  bool hasMore = false;

  // `root` must be an object (JsonFormatError otherwise).
  static DriveBrowse fromJson(const QJsonObject& json, const QDateTime& readAt = {});
};

}  // namespace lk

Q_DECLARE_METATYPE(lk::FileEntry)
