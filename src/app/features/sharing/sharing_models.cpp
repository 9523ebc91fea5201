#include "features/sharing/sharing_models.h"

#include <QJsonArray>
#include <QJsonValue>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// The fallback steps in only when the typed read yields no value; a value of the wrong type throws
// before value_or is reached.
QString textOr(const QJsonObject& json, const char* name, const QString& fallback = QString()) {
  return json_read::text(json, key(name)).value_or(fallback);
}
bool flagOr(const QJsonObject& json, const char* name, bool fallback = false) {
  return json_read::flag(json, key(name)).value_or(fallback);
}
qint64 integerOr(const QJsonObject& json, const char* name, qint64 fallback = 0) {
  return json_read::integer(json, key(name)).value_or(fallback);
}
qint64 truncatedOr(const QJsonObject& json, const char* name, qint64 fallback = 0) {
  return json_read::truncatedInteger(json, key(name)).value_or(fallback);
}

// A date key: text when present; text that does not parse is none. A time with a
// zone designator is held in UTC, one without as local time.
std::optional<CardTime> dateOf(const QJsonObject& json, const char* name) {
  const std::optional<QString> text = json_read::text(json, key(name));
  if (!text) return std::nullopt;
  // Absent and unparseable both come back as none, so a caller's value_or covers the two cases
  // alike.
  return CardTime::tryParseKeepingZone(*text);
}

// Keys read for their type only.
void typeTestText(const QJsonObject& json, std::initializer_list<const char*> names) {
  // The result is dropped on purpose: the call matters for its throw, which fails the answer when
  // a key that no record keeps has the wrong type.
  for (const char* name : names) json_read::text(json, key(name));
}
void typeTestNumber(const QJsonObject& json, std::initializer_list<const char*> names) {
  for (const char* name : names) json_read::number(json, key(name));
}

// Takes the raw value, so a missing, null or non-text permission compares unequal and becomes view
// instead of throwing. An unknown word therefore never grants download.
SharePermission sharePermissionOf(const QJsonValue& value) {
  return value == QJsonValue(QStringLiteral("download")) ? SharePermission::download : SharePermission::view;
}
UserSharePermission userSharePermissionOf(const QJsonValue& value) {
  return value == QJsonValue(QStringLiteral("edit")) ? UserSharePermission::edit : UserSharePermission::view;
}

// Reads what the listing row and the create answer have in common. File name, revoked and
// hasPassword keep their defaults here, and the two callers fill in those that their source
// provides.
PublicShareLink readLink(const QJsonObject& json, const CardTime& now) {
  PublicShareLink link;
  link.id = textOr(json, "id");
  link.fileId = textOr(json, "file_id");
  link.token = textOr(json, "token");
  link.permission = sharePermissionOf(json.value(key("permission")));
  link.expiresAt = dateOf(json, "expires_at");
  // Stays optional so that no limit remains distinct from a limit of 0.
  link.downloadLimit = json_read::integer(json, key("download_limit"));
  link.downloadCount = integerOr(json, "download_count");
  link.createdAt = dateOf(json, "created_at").value_or(now.toLocal());
  return link;
}

// What every user-share source reads alike.
UserShare readUserShare(const QJsonObject& json) {
  // Neither key has a field in UserShare, but a wrong type in one still fails the row.
  typeTestText(json, {"file_id", "created_at"});
  UserShare share;
  share.id = textOr(json, "id");
  return share;
}

const NasUser kMe{QString(), QStringLiteral("Me")};

// Standard Base64 with its padding. Qt's decoder alone takes a stray character ("J")
// or bare padding as no bytes at all.
QByteArray standardBase64(const QString& text) {
  const auto decoded = QByteArray::fromBase64Encoding(
      text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  // Three tests are needed: the length test insists on written padding, the decoder reports stray
  // characters, and the empty test catches input that decodes to nothing. "TQ==" has 4 characters
  // and gives one byte, while "TQ" has 2 and is refused.
  if (text.size() % 4 != 0 || !decoded || decoded.decoded.isEmpty())
    throw JsonFormatError(QStringLiteral("e2ee_meta is not Base64"));
  return *decoded;
}

}  // namespace

// Inverse of sharePermissionOf: the words written here must stay the ones compared there, or a
// permission would not survive a round trip.
QString sharePermissionWire(SharePermission permission) {
  return permission == SharePermission::download ? QStringLiteral("download") : QStringLiteral("view");
}

QString userSharePermissionWire(UserSharePermission permission) {
  return permission == UserSharePermission::edit ? QStringLiteral("edit") : QStringLiteral("view");
}

QString shortShareDate(const CardTime& time) { return time.toText().left(10); }

PublicShareLink PublicShareLink::fromListing(const QJsonObject& json, const CardTime& now) {
  PublicShareLink link = readLink(json, now);
  link.fileName = textOr(json, "file_name");
  link.revoked = flagOr(json, "revoked");
  return link;
}

PublicShareLink PublicShareLink::fromCreated(const QJsonObject& json, const QString& sentFileId,
                                             const QString& fileName, const CardTime& now) {
  PublicShareLink link = readLink(json, now);
  // The answer's own id wins unless the key is absent or null; an empty text in the answer is
  // kept. readLink has already run, so a file_id of the wrong type has thrown by now.
  if (!json.contains(key("file_id")) || json.value(key("file_id")).isNull()) link.fileId = sentFileId;
  link.fileName = fileName;
  link.hasPassword = flagOr(json, "has_password");
  return link;
}

// Only the token is kept; the other four keys are checked for type and dropped.
PreviewShareLink PreviewShareLink::fromJson(const QJsonObject& json) {
  typeTestText(json, {"id", "file_id", "expires_at", "created_at"});
  return PreviewShareLink{textOr(json, "token")};
}

UserShare UserShare::fromOwnerListing(const QJsonObject& json) {
  UserShare share = readUserShare(json);
  share.fileName = textOr(json, "file_name");
  share.sharedWith = NasUser{textOr(json, "shared_with"), textOr(json, "shared_with_name")};
  share.sharedBy = kMe;
  share.permission = userSharePermissionOf(json.value(key("permission")));
  return share;
}

// sharedWith stays empty, since the row's recipient is the caller.
UserShare UserShare::fromSharedWithMe(const QJsonObject& json) {
  UserShare share = readUserShare(json);
  share.fileName = textOr(json, "file_name", QStringLiteral("Shared Folder"));
  share.sharedBy = NasUser{textOr(json, "shared_by"), QStringLiteral("Shared User")};
  // Goes through textOr first, so a permission of the wrong type throws here, whereas the owner
  // listing and the create answer read it as view.
  share.permission = userSharePermissionOf(QJsonValue(textOr(json, "permission", QStringLiteral("view"))));
  return share;
}

UserShare UserShare::fromCreated(const QJsonObject& json, const QString& folderName, const QString& memberId) {
  UserShare share = readUserShare(json);
  share.fileName = folderName;
  share.sharedWith = NasUser{memberId, QStringLiteral("Nas User")};
  share.sharedBy = kMe;
  share.permission = userSharePermissionOf(json.value(key("permission")));
  return share;
}

// Rows are appended in the order received, and duplicates are not merged.
MyShares MyShares::fromJson(const QJsonObject& json, const CardTime& now) {
  MyShares shares;
  for (const QJsonObject& row : json_read::objectList(json, key("public_shares")))
    shares.publicShares.append(PublicShareLink::fromListing(row, now));
  for (const QJsonObject& row : json_read::objectList(json, key("user_shares")))
    shares.userShares.append(UserShare::fromOwnerListing(row));
  return shares;
}

TrashItem TrashItem::fromJson(const QJsonObject& json, const CardTime& now) {
  TrashItem item;
  item.id = textOr(json, "id");
  item.fileId = textOr(json, "file_id");
  item.name = textOr(json, "name");
  item.type = flagOr(json, "is_dir") ? EntryType::folder : EntryType::file;
  // The comparison is with an optional, so a missing storage_kind is simply unequal and the item
  // counts as not encrypted.
  item.isEncrypted = json_read::text(json, key("storage_kind")) == QStringLiteral("e2ee");
  item.originalParentId = json_read::text(json, key("original_parent_id"));
  const QJsonValue meta = json.value(key("e2ee_meta"));
  // An empty text must be skipped here because standardBase64 rejects input without bytes. Null
  // and non-text values also leave e2eeMeta unset, without a type error.
  if (meta.isString() && !meta.toString().isEmpty()) item.e2eeMeta = standardBase64(meta.toString());
  item.originalPath = textOr(json, "original_path");
  item.sizeBytes = integerOr(json, "size_bytes");
  item.deletedAt = dateOf(json, "deleted_at").value_or(now.toLocal());
  const QJsonValue expires = json.value(key("expires_at"));
  // Unlike dateOf, this keeps two cases apart: a value that is not text means no expiry, while
  // text that does not parse becomes now, which daysUntilPermanent then reports as 0 days.
  if (expires.isString()) item.expiresAt = CardTime::tryParseKeepingZone(expires.toString()).value_or(now.toLocal());
  return item;
}

std::optional<qint64> TrashItem::daysUntilPermanent(const CardTime& now) const {
  if (!expiresAt) return std::nullopt;
  constexpr qint64 kMicrosPerDay = 86'400'000'000LL;
  // With 36 hours left, 129,600,000,000 / 86,400,000,000 gives 1; with 23 hours left it gives 0.
  // An item 36 hours overdue gives -1, which the next line raises to 0.
  const qint64 days = (expiresAt->micros - now.micros) / kMicrosPerDay;  // truncated toward zero
  return days < 0 ? 0 : days;
}

AclEntry AclEntry::fromJson(const QJsonObject& json) {
  AclEntry entry;
  entry.userId = textOr(json, "user_id");
  entry.displayName = textOr(json, "display_name");
  // The fallback is the member's own initial value, so the default for a missing permission is set
  // only in the struct. Text is stored as received, without a check against the known words.
  entry.read = textOr(json, "read", entry.read);
  entry.write = textOr(json, "write", entry.write);
  entry.manage = textOr(json, "manage", entry.manage);
  return entry;
}

// An argument without a value keeps the current permission, while an empty text does replace it.
// The user id and display name always carry over.
AclEntry AclEntry::copyWith(std::optional<QString> newRead, std::optional<QString> newWrite,
                            std::optional<QString> newManage) const {
  AclEntry copy = *this;
  if (newRead) copy.read = std::move(*newRead);
  if (newWrite) copy.write = std::move(*newWrite);
  if (newManage) copy.manage = std::move(*newManage);
  return copy;
}

NasMember NasMember::fromJson(const QJsonObject& json) {
  return NasMember{textOr(json, "uid"), textOr(json, "display_name"), textOr(json, "role")};
}

ShareAccessEvent ShareAccessEvent::fromJson(const QJsonObject& json, const CardTime& now) {
  return ShareAccessEvent{textOr(json, "kind"), dateOf(json, "created_at").value_or(now.toLocal())};
}

ShareDailyCount ShareDailyCount::fromJson(const QJsonObject& json) {
  ShareDailyCount count;
  const std::optional<QString> day = json_read::text(json, key("day"));
  // The appended time and "Z" make the parser hold the day in UTC: "2024-03-05" becomes
  // "2024-03-05T00:00:00Z". Without the zone it would be taken as local time, and the day could
  // shift.
  if (day) count.day = CardTime::tryParseKeepingZone(*day + QStringLiteral("T00:00:00Z")).value_or(CardTime());
  count.views = integerOr(json, "views");
  count.downloads = integerOr(json, "downloads");
  return count;
}

ShareTopDownload ShareTopDownload::fromJson(const QJsonObject& json) {
  typeTestText(json, {"file_id"});
  // The name stays optional, so a row without one can be told from a row with an empty name.
  return ShareTopDownload{json_read::text(json, key("name")), integerOr(json, "downloads")};
}

ShareAnalytics ShareAnalytics::fromJson(const QJsonObject& json, const CardTime& now) {
  ShareAnalytics analytics;
  analytics.visits = integerOr(json, "visits");
  analytics.downloads = integerOr(json, "downloads");
  analytics.uniqueVisitors = integerOr(json, "unique_visitors");
  analytics.uniqueVisitors7d = integerOr(json, "unique_visitors_7d");
  analytics.lastAccessedAt = dateOf(json, "last_accessed_at");
  for (const QJsonObject& row : json_read::objectList(json, key("recent")))
    analytics.recent.append(ShareAccessEvent::fromJson(row, now));
  for (const QJsonObject& row : json_read::objectList(json, key("daily")))
    analytics.daily.append(ShareDailyCount::fromJson(row));
  for (const QJsonObject& row : json_read::objectList(json, key("top_downloads")))
    analytics.topDownloads.append(ShareTopDownload::fromJson(row));
  return analytics;
}

InviteLinkResult InviteLinkResult::fromJson(const QJsonObject& json, qint64 requestedMaxUses) {
  typeTestText(json, {"id"});
  // The number the caller asked for stands in when the answer does not repeat it.
  return InviteLinkResult{textOr(json, "token"), integerOr(json, "max_uses", requestedMaxUses)};
}

AlbumBranding AlbumBranding::fromJson(const QJsonObject& json) {
  return AlbumBranding{textOr(json, "studio_name"), flagOr(json, "has_logo")};
}

ShareLandingMeta ShareLandingMeta::fromJson(const QJsonObject& json) {
  ShareLandingMeta meta;
  meta.requiresPassword = flagOr(json, "requires_password");
  // An absent share or file object is replaced by an empty one, so the reads below fall through to
  // their defaults without separate branches.
  const QJsonObject share = json_read::object(json, key("share")).value_or(QJsonObject());
  const QJsonObject file = json_read::object(json, key("file")).value_or(QJsonObject());
  meta.name = textOr(file, "name");
  meta.sizeBytes = truncatedOr(file, "size_bytes");
  meta.isDir = flagOr(file, "is_dir");
  typeTestText(file, {"mime_type"});
  meta.expiresAt = dateOf(share, "expires_at");
  const std::optional<qint64> limit = json_read::integer(share, key("download_limit"));
  const qint64 count = integerOr(share, "download_count");
  // A limit of 10 with 3 downloads leaves 7, and a limit of 5 with 6 leaves -1. Without a limit
  // the field stays none, which must not be confused with 0 left.
  if (limit) meta.downloadsLeft = *limit - count;
  meta.permission = textOr(share, "permission");
  meta.watermark = flagOr(share, "watermark");
  typeTestText(share, {"photo_size"});
  meta.shareToken = json_read::text(json, key("share_token"));
  meta.shareTokenExpiresAt = dateOf(json, "share_token_expires_at");
  if (const auto branding = json_read::object(json, key("branding")))
    meta.branding = AlbumBranding::fromJson(*branding);
  meta.viewable = textOr(json, "viewable", meta.viewable);
  meta.canDownload = flagOr(json, "can_download");
  return meta;
}

ShareAlbumItem ShareAlbumItem::fromJson(const QJsonObject& json) {
  ShareAlbumItem item;
  const std::optional<QString> id = json_read::text(json, key("id"));
  const std::optional<QString> name = json_read::text(json, key("name"));
  // Only absence is refused here, not an empty text. The throw also ends ShareAlbumPage::fromJson,
  // so one incomplete item costs the whole page.
  if (!id || !name) throw JsonFormatError(QStringLiteral("an album item has no id or name"));
  item.id = *id;
  item.name = *name;
  item.isDir = flagOr(json, "is_dir");
  item.mimeType = json_read::text(json, key("mime_type"));
  item.thumb = flagOr(json, "thumb");
  item.web = flagOr(json, "web");
  item.viewable = textOr(json, "viewable", item.viewable);
  typeTestNumber(json, {"size_bytes"});
  return item;
}

ShareAlbumPage ShareAlbumPage::fromJson(const QJsonObject& json) {
  const QJsonValue items = json.value(key("items"));
  // Tested explicitly so that a missing list is an error, while an empty list is a valid page with
  // no items.
  if (!items.isArray()) throw JsonFormatError(QStringLiteral("an album page has no items list"));
  const std::optional<QJsonObject> folder = json_read::object(json, key("folder"));
  // The folder is validated but not stored; it only proves the answer has the expected shape.
  if (!folder || !json_read::text(*folder, key("id")) || !json_read::text(*folder, key("name")))
    throw JsonFormatError(QStringLiteral("an album page has no folder with an id and a name"));
  typeTestText(*folder, {"parent_id"});
  ShareAlbumPage page;
  for (const QJsonObject& row : json_read::objectList(json, key("items")))
    page.items.append(ShareAlbumItem::fromJson(row));
  // None when the key is absent, which keeps a page without a next offset distinct from one whose
  // offset is 0.
  page.nextOffset = json_read::truncatedInteger(json, key("next_offset"));
  page.sort = textOr(json, "sort", page.sort);
  return page;
}

ShareAlbumWebArchiveCheck ShareAlbumWebArchiveCheck::fromJson(const QJsonObject& json) {
  const std::optional<bool> ok = json_read::flag(json, key("ok"));
  // An ok of false is a valid result and is returned; only a missing one throws.
  if (!ok) throw JsonFormatError(QStringLiteral("an archive check has no ok"));
  // The count is required but not kept in the result.
  if (!json_read::number(json, key("pictures")))
    throw JsonFormatError(QStringLiteral("an archive check has no pictures"));
  return ShareAlbumWebArchiveCheck{*ok};
}

}  // namespace lk
