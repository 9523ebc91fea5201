#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include "core/files/file_entry.h"
#include "core/nas_plane/card_time.h"

namespace lk {

// The class of media a list asks for, in the order of the media tabs.
enum class MediaClass { photos, videos, audio };

// The `type` query text of a class: "image", "video", "audio".
QString mediaTypeText(MediaClass mediaClass);

// What the NAS read from a file's metadata; every field may be absent. Times keep
// their microseconds (the EXIF sheet shows them).
struct ExifInfo {
  std::optional<CardTime> capturedAt;
  std::optional<double> gpsLat;
  std::optional<double> gpsLon;
  std::optional<QString> camera;
  std::optional<QString> lens;
  std::optional<QString> aperture;
  std::optional<qint64> iso;
  std::optional<qint64> width;
  std::optional<qint64> height;

  // Throws JsonFormatError for a value of the wrong kind.
  static ExifInfo fromJson(const QJsonObject& json);
};

// One picture, video or audio file of the media library. The file record's
// favourite flag is the item's.
struct MediaItem {
  FileEntry file;
  ExifInfo exif;
  // EXIF capture time, else the file's creation time, else its update time.
  CardTime effectiveDate;
  // The calendar year of effectiveDate as the NAS wrote it, in the text's own zone
  // (a time near New Year would move into another year in local time).
  int effectiveYear = 1970;
  std::optional<QString> motionFileId;

  // readAt stands in for a file without an update time (invalid: now). Throws
  // FileFormatError (no file id) or JsonFormatError (a value of the wrong kind).
  static MediaItem fromJson(const QJsonObject& json, const QDateTime& readAt = {});

  // Lower case; empty when the file has none.
  QString mimeType() const;
  bool isVideo() const;
  // The last "."-separated piece of the name is a camera RAW extension.
  bool isRaw() const;
};

// One page of a cursor-paged media list.
struct GalleryTimelinePage {
  QList<MediaItem> items;
  // None on the last page (an empty cursor reads as none).
  std::optional<QString> nextCursor;

  // `items` (absent: none) and `next_cursor`.
  static GalleryTimelinePage fromJson(const QJsonObject& json, const QDateTime& readAt = {});
};

// A folder of the NAS that holds media.
struct MediaFolder {
  QString id;
  QString name;
  QString path;
  std::optional<QString> driveLabel;
  qint64 itemCount = 0;
  QString coverFileId;

  // A missing or non-text id fails (JsonFormatError).
  static MediaFolder fromJson(const QJsonObject& json);
  // The drive label for a drive root ("/") with a non-empty label, else the name.
  QString displayName() const;
};

struct FoldersPage {
  QList<MediaFolder> folders;

  // `folders` (absent: none).
  static FoldersPage fromJson(const QJsonObject& json);
};

struct Album {
  QString id;
  QString ownerId;
  QString name;

  static Album fromJson(const QJsonObject& json);
  // The reply's `albums` (absent: none).
  static QList<Album> listFromJson(const QJsonObject& json);
};

// One file of an album.
struct AlbumItem {
  QString fileId;
  qint64 position = 0;
  // Missing or unreadable: the time the reply was read.
  CardTime addedAt;
  QString fileName;
  QString filePath;
  QString fileMimeType;
  qint64 fileSizeBytes = 0;
  std::optional<QString> fileChecksum;
  bool favourite = false;

  // readAt invalid: now.
  static AlbumItem fromJson(const QJsonObject& json, const QDateTime& readAt = {});
  // The reply's `items` (absent: none).
  static QList<AlbumItem> listFromJson(const QJsonObject& json, const QDateTime& readAt = {});
  bool isVideo() const;
};

// One point of the photo map.
struct GeoPoint {
  double latitude = 0;
  double longitude = 0;
  MediaItem item;
};

// The media items of a list under key (absent or null: none); an element that is not
// an object fails the whole list.
QList<MediaItem> mediaItemsFromJson(const QJsonObject& json, const QString& key, const QDateTime& readAt = {});

}  // namespace lk
