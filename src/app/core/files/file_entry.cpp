/*
 * Turns JSON records of the NAS into file entries, stored versions and listing pages. The page
 * types go through readList, which calls fromJson on each object of a list, while json_read picks
 * out single values and rejects wrong types. Absent values get defaults, but a missing id or bad
 * Base64 throws, and one such record abandons the whole page. A valid readAt is handed down
 * unchanged, so entries of one answer share the same fallback time.
 */
#include "core/files/file_entry.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QString compact(const QJsonObject& json) {
  return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QDateTime readTime(const QJsonObject& json, const QString& key, const QDateTime& readAt) {
  const std::optional<QString> text = json_read::text(json, key);
  // Absent and unparsable times both fall through to the fallback below, so a bad time does not
  // fail the record.
  if (text) {
    const QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (parsed.isValid()) return parsed;
  }
  return readAt.isValid() ? readAt : QDateTime::currentDateTime();
}

// Microseconds since the epoch of an ISO 8601 time, its fraction of a second read to
// the microsecond; none when it does not parse.
std::optional<qint64> microsOf(QString text) {
  qint64 fraction = 0;
  const qsizetype time = text.indexOf(u'T');
  // The dot is looked for after the T, so a text without a time part is left uncut.
  const qsizetype dot = time < 0 ? -1 : text.indexOf(u'.', time);
  if (dot >= 0) {
    qsizetype end = dot + 1;
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') ++end;
    // Cut or padded to six digits, so the number is in microseconds: "25" becomes 250000 and
    // "1234567" becomes 123456.
    const QString digits = text.mid(dot + 1, end - dot - 1).left(6).leftJustified(6, u'0');
    fraction = digits.toLongLong();
    // Only the fraction goes; an offset behind it must stay for the parse below.
    text.remove(dot, end - dot);
  }
  const QDateTime whole = QDateTime::fromString(text, Qt::ISODate);
  if (!whole.isValid()) return std::nullopt;
  // For "2024-03-07T23:30:00.25Z" this is 1709854200000 * 1000 + 250000 = 1709854200250000.
  return whole.toMSecsSinceEpoch() * 1000 + fraction;
}

// Standard or URL-safe alphabet, padded or not; none for an empty text.
std::optional<QByteArray> readMeta(const QJsonObject& json, const QString& source) {
  const std::optional<QString> text = json_read::text(json, QStringLiteral("e2ee_meta"));
  if (!text || text->isEmpty()) return std::nullopt;
  QByteArray standard = text->toLatin1();
  // Maps the URL-safe characters to the standard ones, so one strict decode serves both alphabets:
  // "-_8" is decoded as "+/8".
  standard.replace('-', '+').replace('_', '/');
  const auto decoded = QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw FileFormatError(QStringLiteral("\"e2ee_meta\" is not Base64"), source);
  return *decoded;
}

// The records of a list under key (absent or null: none).
template <typename T>
QList<T> readList(const QJsonObject& json, const QString& key, const QDateTime& readAt) {
  QList<T> items;
  for (const QJsonObject& item : json_read::objectList(json, key)) items.append(T::fromJson(item, readAt));
  return items;
}

QList<FileEntry> readEntries(const QJsonObject& json, const QDateTime& readAt) {
  return readList<FileEntry>(json, QStringLiteral("files"), readAt);
}

}  // namespace

FileCapabilities FileCapabilities::fromJson(const std::optional<QJsonObject>& json) {
  if (!json || json->isEmpty()) return all();
  FileCapabilities c;
  c.canWrite = json_read::flag(*json, QStringLiteral("can_write")).value_or(true);
  c.canTrash = json_read::flag(*json, QStringLiteral("can_trash")).value_or(true);
  c.canVersion = json_read::flag(*json, QStringLiteral("can_version")).value_or(true);
  c.canShare = json_read::flag(*json, QStringLiteral("can_share")).value_or(true);
  return c;
}

FileEntry FileEntry::fromJson(const QJsonObject& json, const QDateTime& readAt) {
  const QString source = compact(json);
  const QJsonValue idValue = json.value(QStringLiteral("id"));
  // An id of another type, such as 7, passes this check and fails in json_read::text below. That
  // leaves a non-empty string for the dereference of the id.
  if (idValue.isUndefined() || idValue.isNull() || (idValue.isString() && idValue.toString().isEmpty()))
    throw FileFormatError(QStringLiteral("file entry is missing an id"), source);

  FileEntry e;
  e.id = *json_read::text(json, QStringLiteral("id"));
  e.name = json_read::text(json, QStringLiteral("name")).value_or(QString());
  e.parentId = json_read::text(json, QStringLiteral("parent_id"));
  e.type = json_read::flag(json, QStringLiteral("is_dir")).value_or(false) ? EntryType::folder : EntryType::file;
  // A fraction is dropped, not refused: 12.9 gives 12.
  e.sizeBytes = json_read::truncatedInteger(json, QStringLiteral("size_bytes")).value_or(0);
  e.updatedAt = readTime(json, QStringLiteral("updated_at"), readAt);
  // Read from the text again, not from updatedAt, which may hold the fallback time. If the text
  // does not parse, the field stays none and updatedMicros() uses updatedAt.
  if (const std::optional<QString> updated = json_read::text(json, QStringLiteral("updated_at")))
    e.updatedAtMicros = microsOf(*updated);
  e.mimeType = json_read::text(json, QStringLiteral("mime_type"));
  e.version = json_read::truncatedInteger(json, QStringLiteral("version")).value_or(1);
  e.driveId = json_read::text(json, QStringLiteral("drive_id"));
  e.indexState = json_read::text(json, QStringLiteral("index_state"));
  const QJsonValue capabilities = json.value(QStringLiteral("capabilities"));
  // A value that is not an object counts as absent and grants every right; a wrong type inside the
  // object still throws.
  e.capabilities =
      FileCapabilities::fromJson(capabilities.isObject() ? std::optional(capabilities.toObject()) : std::nullopt);
  e.checksum = json_read::text(json, QStringLiteral("checksum"));
  e.storageKind = json_read::text(json, QStringLiteral("storage_kind"));
  e.e2eeMeta = readMeta(json, source);
  // Compared with JSON true instead of read by json_read::flag, so "true" or 1 gives false without
  // failing the record.
  e.favourite = json.value(QStringLiteral("favourite")) == QJsonValue(true);
  return e;
}

FileEntry FileEntry::copyWith(const Changes& changes) const {
  FileEntry copy = *this;
  if (changes.id) copy.id = *changes.id;
  if (changes.name) copy.name = *changes.name;
  // The optional itself is assigned because parentId is optional in the entry too; an unset change
  // keeps the old parent.
  if (changes.parentId) copy.parentId = changes.parentId;
  if (changes.favourite) copy.favourite = *changes.favourite;
  return copy;
}

QString FileEntry::cacheRevision() const {
  // Qt keeps milliseconds: the microseconds are those times 1000.
  return QString::number(version) + u'-' + QString::number(updatedAt.toMSecsSinceEpoch() * 1000) + u'-' +
         QString::number(sizeBytes);
}

// For a fraction of .123456 the parsed value ends in 123456, while the fallback would end in
// 123000.
qint64 FileEntry::updatedMicros() const { return updatedAtMicros.value_or(updatedAt.toMSecsSinceEpoch() * 1000); }

// date() is taken in the time's own offset, so 2024-03-08T00:30:00+09:00 stays 2024-03-08 although
// it is still 7 March in UTC.
QString FileEntry::updatedDate() const { return updatedAt.date().toString(QStringLiteral("yyyy-MM-dd")); }

FileVersion FileVersion::fromJson(const QJsonObject& json, const QDateTime& readAt) {
  FileVersion v;
  // Stricter than the size below: a version number of 1.5 throws, while a size of 10.7 becomes 10.
  v.versionNumber = json_read::integer(json, QStringLiteral("version_number")).value_or(0);
  v.sizeBytes = json_read::truncatedInteger(json, QStringLiteral("size_bytes")).value_or(0);
  v.createdAt = readTime(json, QStringLiteral("created_at"), readAt);
  return v;
}

QList<FileVersion> FileVersion::listFromJson(const QJsonObject& json, const QDateTime& readAt) {
  return readList<FileVersion>(json, QStringLiteral("versions"), readAt);
}

FileListPage FileListPage::fromJson(const QJsonObject& json, const QDateTime& readAt) {
  FileListPage page;
  page.files = readEntries(json, readAt);
  // Judged by the count alone: 49 entries end the listing, 50 promise more, so a folder of exactly
  // 50 leads to one further, empty page.
  page.hasMore = page.files.size() == kFilePageSize;
  return page;
}

DriveBrowse DriveBrowse::fromJson(const QJsonObject& json, const QDateTime& readAt) {
  const QJsonValue root = json.value(QStringLiteral("root"));
  // An absent root is undefined, which is not an object either, so it fails here before the files
  // are read.
  if (!root.isObject()) throw JsonFormatError(QStringLiteral("\"root\" is not an object"));
  DriveBrowse browse;
  browse.root = FileEntry::fromJson(root.toObject(), readAt);
  browse.files = readEntries(json, readAt);
  // The root is not counted towards the page size.
  browse.hasMore = browse.files.size() == kFilePageSize;
  return browse;
}

}  // namespace lk
