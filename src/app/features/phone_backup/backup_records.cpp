/*
 * Converts between the NAS's JSON and the backup structs. Reading goes through small helpers that
 * turn an absent or null required key into a JsonFormatError naming that key, while the json_read
 * calls beneath them reject wrong types. Each reader fills a local value and returns it at the
 * end, so a throw never hands out a half-read record. Writing builds OrderedJson objects by
 * insertion, so the order of the insert calls is the order of the keys in the bytes sent.
 */
#include "features/phone_backup/backup_records.h"

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

// Marked noreturn because the helpers below dereference their optional straight after calling it;
// if it could return, they would read an empty one.
[[noreturn]] void missing(const char* key) {
  throw JsonFormatError(QStringLiteral("%1 is required").arg(QLatin1String(key)));
}

QString requiredText(const QJsonObject& json, const char* key) {
  std::optional<QString> value = json_read::text(json, QLatin1String(key));
  if (!value) missing(key);
  return std::move(*value);
}

// The test is on the optional, not on the bool, so a stated false is a valid value and only an
// absent or null key fails.
bool requiredFlag(const QJsonObject& json, const char* key) {
  const std::optional<bool> value = json_read::flag(json, QLatin1String(key));
  if (!value) missing(key);
  return *value;
}

// No rounding or conversion takes place: 12.5 and the text "12" throw in json_read, while 3e9 is a
// whole number and reads as 3000000000.
qint64 requiredInteger(const QJsonObject& json, const char* key) {
  const std::optional<qint64> value = json_read::integer(json, QLatin1String(key));
  if (!value) missing(key);
  return *value;
}

QStringList requiredTextList(const QJsonObject& json, const char* key) {
  std::optional<QStringList> value = json_read::textList(json, QLatin1String(key));
  if (!value) missing(key);
  return std::move(*value);
}

// Forgives only an absent or null key; a list holding a number, or a text where the list belongs,
// still throws.
QStringList textListOrEmpty(const QJsonObject& json, const char* key) {
  return json_read::textList(json, QLatin1String(key)).value_or(QStringList());
}

// ISO 8601 in the zone the text states; text that does not parse fails.
QDateTime timeIn(const QString& text, const char* key) {
  // The key serves the error texts only. The returned time keeps its own offset; UTC is used just
  // for the range check.
  std::optional<QDateTime> time = timeAsCarried(text);
  if (!time) throw JsonFormatError(QStringLiteral("%1 is not a date and time").arg(QLatin1String(key)));
  // In UTC it must still have a four-digit year, or it could not be written back.
  const int year = time->toUTC().date().year();
  // An offset can push a valid local time over the edge: 9999-12-31T23:00:00-14:00 is 13:00 on 1
  // January 10000 in UTC, so it is refused here.
  if (year < 1 || year > 9999)
    throw JsonFormatError(QStringLiteral("%1 is out of range in UTC").arg(QLatin1String(key)));
  return std::move(*time);
}

// A default OrderedJson is null, so a missing value is written as an explicit null and its key
// stays in the object.
OrderedJson optionalText(const std::optional<QString>& text) { return text ? OrderedJson(*text) : OrderedJson(); }

// {"items": [...]} of check or record items.
template <typename Item>
QByteArray itemsBody(const QList<Item>& items) {
  OrderedJson list = OrderedJson::array();
  // toJson is not virtual, so the element type of the list decides which one runs. Passing record
  // items as a list of CheckItem would drop their file_id.
  for (const Item& item : items) list.append(item.toJson());
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("items"), std::move(list));
  return body.toText();
}

}  // namespace

QString backupSourceKindName(BackupSourceKind kind) {
  return kind == BackupSourceKind::folder ? QStringLiteral("folder") : QStringLiteral("album");
}

// The match is exact and case-sensitive: "Album" gives none, which makes PhoneBackup::fromJson
// refuse the record.
std::optional<BackupSourceKind> backupSourceKindFromName(const QString& name) {
  if (name == QLatin1String("album")) return BackupSourceKind::album;
  if (name == QLatin1String("folder")) return BackupSourceKind::folder;
  return std::nullopt;
}

// Keys are read in a fixed order and the first bad one throws, so an error names one key even when
// several are wrong.
PhoneBackup PhoneBackup::fromJson(const QJsonObject& json) {
  PhoneBackup out;
  out.id = requiredText(json, "id");
  out.ownerId = requiredText(json, "owner_id");
  out.phoneName = requiredText(json, "phone_name");
  out.driveId = requiredText(json, "drive_id");
  out.driveName = requiredText(json, "drive_name");
  out.destinationFolderId = requiredText(json, "destination_folder_id");
  out.destinationPath = requiredText(json, "destination_path");
  out.targetFolderName = requiredText(json, "target_folder_name");
  out.targetFolderId = json_read::text(json, QStringLiteral("target_folder_id"));
  const QString kind = requiredText(json, "source_kind");
  const std::optional<BackupSourceKind> sourceKind = backupSourceKindFromName(kind);
  // Unlike the state below, an unknown kind has no fallback: the record is refused instead of
  // being taken for an album.
  if (!sourceKind) throw JsonFormatError(QStringLiteral("source_kind is neither album nor folder"));
  out.source.kind = *sourceKind;
  out.source.sourceId = requiredText(json, "source_id");
  out.source.sourceName = requiredText(json, "source_name");
  out.source.sourceItemCount = requiredInteger(json, "source_item_count");
  out.source.sourcePlannedBytes = requiredInteger(json, "source_planned_bytes");
  out.settings.wifiOnly = requiredFlag(json, "wifi_only");
  out.settings.includeVideos = requiredFlag(json, "include_videos");
  out.settings.includeRaw = requiredFlag(json, "include_raw");
  // Absent, null and unknown states all become idle, so a new state word on the NAS does not make
  // the record unreadable. A state that is not text, such as 3, still throws.
  out.state = backupRowStateFromText(json_read::text(json, QStringLiteral("state")).value_or(QString()));
  // None is normal here and leaves lastRunAt empty, but a text that is present and does not parse
  // fails the whole record.
  if (const std::optional<QString> lastRun = json_read::text(json, QStringLiteral("last_run_at")))
    out.lastRunAt = timeIn(*lastRun, "last_run_at");
  out.paused = requiredFlag(json, "paused");
  out.leftOutCount = requiredInteger(json, "left_out_count");
  out.pendingReviewCount = requiredInteger(json, "pending_review_count");
  return out;
}

// Keep these inserts in step with fromJson: a key it requires but that is not written here would
// make the output unreadable to it.
OrderedJson PhoneBackup::toJson() const {
  OrderedJson out = OrderedJson::object();
  out.insert(QStringLiteral("id"), id);
  out.insert(QStringLiteral("owner_id"), ownerId);
  out.insert(QStringLiteral("phone_name"), phoneName);
  out.insert(QStringLiteral("drive_id"), driveId);
  out.insert(QStringLiteral("drive_name"), driveName);
  out.insert(QStringLiteral("destination_folder_id"), destinationFolderId);
  out.insert(QStringLiteral("destination_path"), destinationPath);
  out.insert(QStringLiteral("target_folder_name"), targetFolderName);
  out.insert(QStringLiteral("target_folder_id"), optionalText(targetFolderId));
  out.insert(QStringLiteral("source_kind"), backupSourceKindName(source.kind));
  out.insert(QStringLiteral("source_id"), source.sourceId);
  out.insert(QStringLiteral("source_name"), source.sourceName);
  out.insert(QStringLiteral("source_item_count"), source.sourceItemCount);
  out.insert(QStringLiteral("source_planned_bytes"), source.sourcePlannedBytes);
  out.insert(QStringLiteral("wifi_only"), settings.wifiOnly);
  out.insert(QStringLiteral("include_videos"), settings.includeVideos);
  out.insert(QStringLiteral("include_raw"), settings.includeRaw);
  out.insert(QStringLiteral("state"), backupRowStateText(state));
  // The instant survives a round trip but the offset does not: 08:34:05+05:30 is written as
  // 03:04:05.000Z and reads back as UTC. The two still compare equal, since QDateTime compares
  // instants.
  out.insert(QStringLiteral("last_run_at"),
             lastRunAt ? OrderedJson(lastRunAt->toUTC().toString(Qt::ISODateWithMs)) : OrderedJson());
  out.insert(QStringLiteral("paused"), paused);
  out.insert(QStringLiteral("left_out_count"), leftOutCount);
  out.insert(QStringLiteral("pending_review_count"), pendingReviewCount);
  return out;
}

OrderedJson CheckItem::toJson() const {
  OrderedJson out = OrderedJson::object();
  out.insert(QStringLiteral("item_key"), itemKey);
  out.insert(QStringLiteral("checksum"), checksum);
  out.insert(QStringLiteral("name"), name);
  out.insert(QStringLiteral("size_bytes"), sizeBytes);
  return out;
}

OrderedJson RecordItem::toJson() const {
  // The qualified call is needed because this method hides the base one; without it the function
  // would call itself.
  OrderedJson out = CheckItem::toJson();
  out.insert(QStringLiteral("file_id"), fileId);
  return out;
}

CheckResult CheckResult::fromJson(const QJsonObject& json) {
  CheckResult out;
  out.present = textListOrEmpty(json, "present");
  out.newKeys = textListOrEmpty(json, "new");
  out.leftOut = textListOrEmpty(json, "left_out");
  // An absent list gives no passes. An element that is no object, or lacks one of the three keys,
  // throws and discards the lists already read.
  for (const QJsonObject& item : json_read::objectList(json, QStringLiteral("deleted"))) {
    ReviewItem deleted;
    deleted.itemKey = requiredText(item, "item_key");
    deleted.name = requiredText(item, "name");
    deleted.sizeBytes = requiredInteger(item, "size_bytes");
    out.deleted.append(std::move(deleted));
  }
  out.destinationMissing = json_read::flag(json, QStringLiteral("destination_missing")).value_or(false);
  return out;
}

DestinationInfo DestinationInfo::fromJson(const QJsonObject& json) {
  DestinationInfo out;
  out.folderId = requiredText(json, "folder_id");
  out.path = requiredText(json, "path");
  out.canWrite = requiredFlag(json, "can_write");
  out.visibleTo = requiredTextList(json, "visible_to");
  // Called for its throw alone; the value is dropped, yet an answer without this flag is refused.
  requiredFlag(json, "is_private_area");
  return out;
}

LeftOutItem LeftOutItem::fromJson(const QJsonObject& json) {
  LeftOutItem out;
  out.itemKey = requiredText(json, "item_key");
  out.name = requiredText(json, "name");
  out.sizeBytes = requiredInteger(json, "size_bytes");
  out.recordedAt = timeIn(requiredText(json, "recorded_at"), "recorded_at");
  return out;
}

namespace backup_wire {

// One throwing element leaves the loop and takes the records already appended with it, so a caller
// never sees a shortened list.
QList<PhoneBackup> backupListFromJson(const QJsonObject& json) {
  QList<PhoneBackup> out;
  for (const QJsonObject& item : json_read::objectList(json, QStringLiteral("items")))
    out.append(PhoneBackup::fromJson(item));
  return out;
}

QList<LeftOutItem> leftOutListFromJson(const QJsonObject& json) {
  QList<LeftOutItem> out;
  for (const QJsonObject& item : json_read::objectList(json, QStringLiteral("items")))
    out.append(LeftOutItem::fromJson(item));
  return out;
}

// The source comes separately and draft.sources is not looked at, so one call per source sends the
// same drive, destination and options each time. The source's item count and planned bytes are not
// sent.
QByteArray createBody(const BackupSource& source, const QString& phoneName, const BackupDraft& draft) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("source_kind"), backupSourceKindName(source.kind));
  body.insert(QStringLiteral("source_id"), source.sourceId);
  body.insert(QStringLiteral("source_name"), source.sourceName);
  body.insert(QStringLiteral("phone_name"), phoneName);
  body.insert(QStringLiteral("drive_id"), optionalText(draft.driveId));
  body.insert(QStringLiteral("destination_folder_id"), optionalText(draft.destinationFolderId));
  body.insert(QStringLiteral("wifi_only"), draft.settings.wifiOnly);
  body.insert(QStringLiteral("include_videos"), draft.settings.includeVideos);
  body.insert(QStringLiteral("include_raw"), draft.settings.includeRaw);
  return body.toText();
}

// Each condition asks whether a value was given, not whether it is true, so paused = false is sent
// and an empty patch gives {}.
QByteArray patchBody(const PhoneBackupPatch& patch) {
  OrderedJson body = OrderedJson::object();
  if (patch.wifiOnly) body.insert(QStringLiteral("wifi_only"), *patch.wifiOnly);
  if (patch.includeVideos) body.insert(QStringLiteral("include_videos"), *patch.includeVideos);
  if (patch.includeRaw) body.insert(QStringLiteral("include_raw"), *patch.includeRaw);
  if (patch.paused) body.insert(QStringLiteral("paused"), *patch.paused);
  return body.toText();
}

// The text goes out as given, with no check against the known state words.
QByteArray stateBody(const QString& state) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("state"), state);
  return body.toText();
}

QByteArray checkBody(const QList<CheckItem>& items) { return itemsBody(items); }

QByteArray recordBody(const QList<RecordItem>& items) { return itemsBody(items); }

// The lists are neither compared nor filtered: a key present in both is sent in both, so the
// caller must keep them apart.
QByteArray answerBody(const QStringList& backUpAgain, const QStringList& leaveOut) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("back_up_again"), OrderedJson::stringList(backUpAgain));
  body.insert(QStringLiteral("leave_out"), OrderedJson::stringList(leaveOut));
  return body.toText();
}

QByteArray privateAreaBody(const QString& driveId) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("drive_id"), driveId);
  return body.toText();
}

}  // namespace backup_wire

}  // namespace lk
