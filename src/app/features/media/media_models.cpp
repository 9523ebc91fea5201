/*
 * Turns the NAS's JSON replies into media items, folders and albums, and works out what a reply
 * does not state, such as an item's effective date and year. A list reader passes its array to
 * readObjects, which runs an element reader over it in order; a throw from one element abandons
 * the whole list. Absent members mostly take a default, while a member of the wrong kind mostly
 * throws. A missing update or added time falls back on the read time, which the list readers
 * settle once and hand down.
 */
#include "features/media/media_models.h"

#include <QJsonArray>
#include <QJsonValue>

#include <array>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// A valid time passes through unchanged, so a nested reader that calls this again keeps the time
// its caller settled.
QDateTime readTimeOrNow(const QDateTime& readAt) { return readAt.isValid() ? readAt : QDateTime::currentDateTime(); }

// A text member parsed as a time; absent or unparsable: none. A non-text fails.
std::optional<CardTime> readTime(const QJsonObject& json, const QString& key) {
  const std::optional<QString> text = json_read::text(json, key);
  if (!text) return std::nullopt;
  return CardTime::tryParse(*text);
}

// The year digits a time text starts with (it parsed as a time).
int yearOfText(const QJsonObject& json, const QString& key) {
  // Reading the digits keeps the year of the text's own zone: "2024-01-01T00:30:00+02:00" gives
  // 2024, though the instant is 22:30 on 31 December 2023 in UTC.
  const QString text = json_read::text(json, key).value_or(QString());
  bool ok = false;
  const int year = text.left(4).toInt(&ok);
  return ok ? year : 1970;
}

// An object member; absent or null: empty. Another kind fails.
QJsonObject objectOrEmpty(const QJsonObject& json, const QString& key) {
  return json_read::object(json, key).value_or(QJsonObject());
}

// Members the client does not keep must still be texts.
void checkTexts(const QJsonObject& json, std::initializer_list<const char*> keys) {
  // The returned text is dropped; the call is made for its throw on a value of another kind.
  for (const char* key : keys) json_read::text(json, QString::fromLatin1(key));
}

// The element type comes from what read returns for an object; the call inside decltype is never
// run.
template <typename Read>
auto readObjects(const QJsonObject& json, const QString& key, Read read) {
  QList<decltype(read(QJsonObject()))> out;
  for (const QJsonObject& element : json_read::objectList(json, key)) out.append(read(element));
  return out;
}

}  // namespace

QString mediaTypeText(MediaClass mediaClass) {
  switch (mediaClass) {
    case MediaClass::photos:
      return QStringLiteral("image");
    case MediaClass::videos:
      return QStringLiteral("video");
    case MediaClass::audio:
      return QStringLiteral("audio");
  }
  // Reached only for a value outside the three enumerators, since each of them returns above.
  return QStringLiteral("image");
}

ExifInfo ExifInfo::fromJson(const QJsonObject& json) {
  ExifInfo e;
  e.capturedAt = readTime(json, QStringLiteral("captured_at"));
  e.gpsLat = json_read::number(json, QStringLiteral("gps_lat"));
  e.gpsLon = json_read::number(json, QStringLiteral("gps_lon"));
  e.camera = json_read::text(json, QStringLiteral("camera"));
  e.lens = json_read::text(json, QStringLiteral("lens"));
  e.aperture = json_read::text(json, QStringLiteral("aperture"));
  e.iso = json_read::truncatedInteger(json, QStringLiteral("iso"));
  e.width = json_read::truncatedInteger(json, QStringLiteral("width"));
  e.height = json_read::truncatedInteger(json, QStringLiteral("height"));
  return e;
}

MediaItem MediaItem::fromJson(const QJsonObject& json, const QDateTime& readAt) {
  const QDateTime at = readTimeOrNow(readAt);
  // An absent file becomes an empty object, which FileEntry::fromJson then rejects for its missing
  // id.
  const QJsonObject fileJson = objectOrEmpty(json, QStringLiteral("file"));
  MediaItem item;
  item.file = FileEntry::fromJson(fileJson, at);
  item.exif = ExifInfo::fromJson(objectOrEmpty(json, QStringLiteral("exif")));
  // Only the file object's creation time counts, not one beside it.
  const std::optional<CardTime> createdAt = readTime(fileJson, QStringLiteral("created_at"));
  // A top-level true sets the flag; a false never clears the file's own.
  if (json.value(QStringLiteral("favourite")) == QJsonValue(true)) item.file = item.file.copyWith({.favourite = true});
  item.motionFileId = json_read::text(json, QStringLiteral("motion_file_id"));
  // Each branch takes date and year from the same source, so the two cannot describe different
  // times. An unparsable capture time counts as absent and moves on to the creation time.
  if (item.exif.capturedAt) {
    item.effectiveDate = *item.exif.capturedAt;
    item.effectiveYear = yearOfText(objectOrEmpty(json, QStringLiteral("exif")), QStringLiteral("captured_at"));
  } else if (createdAt) {
    item.effectiveDate = *createdAt;
    item.effectiveYear = yearOfText(fileJson, QStringLiteral("created_at"));
  } else {
    // No time text is at hand here, so the year comes from the update time's date, in whatever
    // zone that QDateTime carries.
    item.effectiveDate = CardTime(item.file.updatedAt);
    item.effectiveYear = item.file.updatedAt.date().year();
  }
  return item;
}

QString MediaItem::mimeType() const { return file.mimeTypeText().toLower(); }

bool MediaItem::isVideo() const { return mimeType().startsWith(QLatin1String("video/")); }

bool MediaItem::isRaw() const {
  static const std::array<QLatin1String, 10> kRaw = {
      QLatin1String("cr2"), QLatin1String("cr3"), QLatin1String("nef"), QLatin1String("arw"), QLatin1String("dng"),
      QLatin1String("orf"), QLatin1String("rw2"), QLatin1String("raf"), QLatin1String("pef"), QLatin1String("srw")};
  // A name without a dot is its own last piece, so "dng" counts as RAW, while "clip.srw.mp4" ends
  // in "mp4" and does not.
  const QString last = file.name.section(u'.', -1).toLower();
  for (const QLatin1String& ext : kRaw)
    if (last == ext) return true;
  return false;
}

QList<MediaItem> mediaItemsFromJson(const QJsonObject& json, const QString& key, const QDateTime& readAt) {
  // Settled before the loop so that items without an update time share one time instead of each
  // reading the clock.
  const QDateTime at = readTimeOrNow(readAt);
  return readObjects(json, key, [&at](const QJsonObject& o) { return MediaItem::fromJson(o, at); });
}

GalleryTimelinePage GalleryTimelinePage::fromJson(const QJsonObject& json, const QDateTime& readAt) {
  GalleryTimelinePage page;
  page.items = mediaItemsFromJson(json, QStringLiteral("items"), readAt);
  page.nextCursor = json_read::text(json, QStringLiteral("next_cursor"));
  if (page.nextCursor && page.nextCursor->isEmpty()) page.nextCursor.reset();
  return page;
}

MediaFolder MediaFolder::fromJson(const QJsonObject& json) {
  // Read directly so that an absent, null or non-text id ends in the same error below. An empty
  // text passes.
  const std::optional<QString> id = json.value(QStringLiteral("id")).isString()
                                        ? std::optional(json.value(QStringLiteral("id")).toString())
                                        : std::nullopt;
  if (!id) throw JsonFormatError(QStringLiteral("media folder is missing a text \"id\""));
  MediaFolder f;
  f.id = *id;
  f.name = json_read::text(json, QStringLiteral("name")).value_or(QString());
  f.path = json_read::text(json, QStringLiteral("path")).value_or(QString());
  f.driveLabel = json_read::text(json, QStringLiteral("drive_label"));
  f.itemCount = json_read::truncatedInteger(json, QStringLiteral("item_count")).value_or(0);
  f.coverFileId = json_read::text(json, QStringLiteral("cover_file_id")).value_or(QString());
  checkTexts(json, {"drive_id", "newest_at"});
  return f;
}

QString MediaFolder::displayName() const {
  // A drive root labelled "Family" shows "Family"; "/trips" on the same drive keeps its own name.
  if (path == QLatin1String("/") && driveLabel && !driveLabel->isEmpty()) return *driveLabel;
  return name;
}

FoldersPage FoldersPage::fromJson(const QJsonObject& json) {
  return {readObjects(json, QStringLiteral("folders"), [](const QJsonObject& o) { return MediaFolder::fromJson(o); })};
}

// Unlike a folder, an album without an id is kept, with an empty id, instead of failing.
Album Album::fromJson(const QJsonObject& json) {
  Album a;
  a.id = json_read::text(json, QStringLiteral("id")).value_or(QString());
  a.ownerId = json_read::text(json, QStringLiteral("owner_id")).value_or(QString());
  a.name = json_read::text(json, QStringLiteral("name")).value_or(QString());
  checkTexts(json, {"device_id", "cover_file_id", "created_at", "updated_at"});
  return a;
}

QList<Album> Album::listFromJson(const QJsonObject& json) {
  return readObjects(json, QStringLiteral("albums"), [](const QJsonObject& o) { return Album::fromJson(o); });
}

AlbumItem AlbumItem::fromJson(const QJsonObject& json, const QDateTime& readAt) {
  AlbumItem i;
  i.fileId = json_read::text(json, QStringLiteral("file_id")).value_or(QString());
  i.position = json_read::truncatedInteger(json, QStringLiteral("position")).value_or(0);
  // An added_at of "later" falls back on the read time, while a number throws.
  i.addedAt = readTime(json, QStringLiteral("added_at")).value_or(CardTime(readTimeOrNow(readAt)));
  i.fileName = json_read::text(json, QStringLiteral("file_name")).value_or(QString());
  i.filePath = json_read::text(json, QStringLiteral("file_path")).value_or(QString());
  i.fileMimeType = json_read::text(json, QStringLiteral("file_mime_type")).value_or(QString());
  i.fileSizeBytes = json_read::truncatedInteger(json, QStringLiteral("file_size_bytes")).value_or(0);
  i.fileChecksum = json_read::text(json, QStringLiteral("file_checksum"));
  // A 1 or "yes" leaves the flag false without failing the reply.
  i.favourite = json.value(QStringLiteral("favourite")) == QJsonValue(true);
  return i;
}

QList<AlbumItem> AlbumItem::listFromJson(const QJsonObject& json, const QDateTime& readAt) {
  const QDateTime at = readTimeOrNow(readAt);
  return readObjects(json, QStringLiteral("items"), [&at](const QJsonObject& o) { return AlbumItem::fromJson(o, at); });
}

// fileMimeType keeps the reply's letter case, so it is lowered here for "VIDEO/mp4" to match.
bool AlbumItem::isVideo() const { return fileMimeType.toLower().startsWith(QLatin1String("video/")); }

}  // namespace lk
