#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include "core/files/file_entry.h"
#include "core/http/recoverable_error.h"
#include "core/nas_plane/card_time.h"

namespace lk {

// Records of the NAS's sharing API. Every reader is strict: a key of another type
// than its record allows throws JsonFormatError (the whole answer fails); absent
// keys take their defaults. "now" is the caller's clock, held as local time.

// Public links: "download" is download, anything else (or nothing) view.
enum class SharePermission { view, download };
// Folders shared with members: "edit" is edit, anything else view.
enum class UserSharePermission { view, edit };

QString sharePermissionWire(SharePermission permission);
QString userSharePermissionWire(UserSharePermission permission);

// One public link of the owner.
struct PublicShareLink {
  QString id;
  QString fileId;
  QString fileName;
  QString token;
  SharePermission permission = SharePermission::view;
  bool hasPassword = false;
  std::optional<CardTime> expiresAt;
  std::optional<qint64> downloadLimit;
  qint64 downloadCount = 0;
  CardTime createdAt;
  bool revoked = false;

  // A row of the owner's listing: never a password flag (rows are not read for it).
  static PublicShareLink fromListing(const QJsonObject& json, const CardTime& now);
  // The create answer: the caller's file name, the sent file id when the answer has
  // none, never revoked.
  static PublicShareLink fromCreated(const QJsonObject& json, const QString& sentFileId, const QString& fileName,
                                     const CardTime& now);
  bool operator==(const PublicShareLink&) const = default;
};

struct PreviewShareLink {
  QString token;
  static PreviewShareLink fromJson(const QJsonObject& json);
  bool operator==(const PreviewShareLink&) const = default;
};

// One side of a user share.
struct NasUser {
  QString id;
  QString displayName;
  bool operator==(const NasUser&) const = default;
};

// A folder shared with a member.
struct UserShare {
  QString id;
  QString fileName;
  NasUser sharedWith;
  NasUser sharedBy;
  UserSharePermission permission = UserSharePermission::view;

  // A row of the owner's listing: shared by "Me".
  static UserShare fromOwnerListing(const QJsonObject& json);
  // A row of shared-with-me: "Shared Folder" without a name, shared by "Shared User".
  static UserShare fromSharedWithMe(const QJsonObject& json);
  // The create answer: the caller's folder name, the member named "Nas User".
  static UserShare fromCreated(const QJsonObject& json, const QString& folderName, const QString& memberId);
  bool operator==(const UserShare&) const = default;
};

struct MyShares {
  QList<PublicShareLink> publicShares;
  QList<UserShare> userShares;

  static MyShares fromJson(const QJsonObject& json, const CardTime& now);
  bool operator==(const MyShares&) const = default;
};

// One row of the NAS trash.
struct TrashItem {
  QString id;
  QString fileId;
  // For an encrypted row: the sealed name as stored on the NAS.
  QString name;
  EntryType type = EntryType::file;
  bool isEncrypted = false;
  std::optional<QString> originalParentId;
  std::optional<QByteArray> e2eeMeta;
  // Set by the sharing controller to keep the stored sealed name when it shows another.
  std::optional<QString> sealedName;
  QString originalPath;
  qint64 sizeBytes = 0;
  CardTime deletedAt;
  std::optional<CardTime> expiresAt;

  // Malformed Base64 in `e2ee_meta` fails as JsonFormatError too.
  static TrashItem fromJson(const QJsonObject& json, const CardTime& now);
  // Whole days left before the NAS removes it for good: none without an expiry,
  // never below 0.
  std::optional<qint64> daysUntilPermanent(const CardTime& now) const;
  bool operator==(const TrashItem&) const = default;
};

// One member's permissions on a folder; each is "allow", "deny" or "inherit".
struct AclEntry {
  QString userId;
  QString displayName;
  QString read = QStringLiteral("inherit");
  QString write = QStringLiteral("inherit");
  QString manage = QStringLiteral("inherit");

  // Missing permissions read as "inherit", missing texts as empty.
  static AclEntry fromJson(const QJsonObject& json);
  AclEntry copyWith(std::optional<QString> read, std::optional<QString> write, std::optional<QString> manage) const;
  bool operator==(const AclEntry&) const = default;
};

// A member of the NAS, as the sharing dialogs choose one.
struct NasMember {
  QString uid;
  QString displayName;
  QString role;

  static NasMember fromJson(const QJsonObject& json);
  bool operator==(const NasMember&) const = default;
};

struct ShareAccessEvent {
  QString kind;
  CardTime createdAt;
  static ShareAccessEvent fromJson(const QJsonObject& json, const CardTime& now);
  bool operator==(const ShareAccessEvent&) const = default;
};

struct ShareDailyCount {
  // Midnight UTC of the row's day; the epoch when it has none or it is no date.
  CardTime day;
  qint64 views = 0;
  qint64 downloads = 0;
  static ShareDailyCount fromJson(const QJsonObject& json);
  bool operator==(const ShareDailyCount&) const = default;
};

struct ShareTopDownload {
  std::optional<QString> name;
  qint64 downloads = 0;
  static ShareTopDownload fromJson(const QJsonObject& json);
  bool operator==(const ShareTopDownload&) const = default;
};

struct ShareAnalytics {
  qint64 visits = 0;
  qint64 downloads = 0;
  qint64 uniqueVisitors = 0;
  qint64 uniqueVisitors7d = 0;
  std::optional<CardTime> lastAccessedAt;
  QList<ShareAccessEvent> recent;
  QList<ShareDailyCount> daily;
  QList<ShareTopDownload> topDownloads;

  static ShareAnalytics fromJson(const QJsonObject& json, const CardTime& now);
  bool operator==(const ShareAnalytics&) const = default;
};

struct InviteLinkResult {
  QString token;
  qint64 maxUses = 0;
  // Without `max_uses` the requested number stands.
  static InviteLinkResult fromJson(const QJsonObject& json, qint64 requestedMaxUses);
  bool operator==(const InviteLinkResult&) const = default;
};

struct AlbumBranding {
  QString studioName;
  bool hasLogo = false;
  static AlbumBranding fromJson(const QJsonObject& json);
  bool operator==(const AlbumBranding&) const = default;
};

// What a recipient may know of a public link (metadata and unlock answers).
struct ShareLandingMeta {
  bool requiresPassword = false;
  QString name;
  qint64 sizeBytes = 0;
  std::optional<CardTime> expiresAt;
  // Limit minus count, not clamped: a NAS that counted past the limit gives less than 0.
  std::optional<qint64> downloadsLeft;
  // The short-lived share pass.
  std::optional<QString> shareToken;
  std::optional<CardTime> shareTokenExpiresAt;
  QString permission;
  std::optional<AlbumBranding> branding;
  bool watermark = false;
  bool isDir = false;
  QString viewable = QStringLiteral("none");
  bool canDownload = false;

  static ShareLandingMeta fromJson(const QJsonObject& json);
  bool operator==(const ShareLandingMeta&) const = default;
};

struct ShareAlbumItem {
  QString id;
  QString name;
  bool isDir = false;
  std::optional<QString> mimeType;
  bool thumb = false;
  bool web = false;
  QString viewable = QStringLiteral("none");

  // `id` and `name` are required.
  static ShareAlbumItem fromJson(const QJsonObject& json);
  bool operator==(const ShareAlbumItem&) const = default;
};

// One page of a shared folder.
struct ShareAlbumPage {
  QList<ShareAlbumItem> items;
  std::optional<qint64> nextOffset;
  QString sort = QStringLiteral("name");

  // Requires `items` (a list) and a `folder` object with text `id` and `name`.
  static ShareAlbumPage fromJson(const QJsonObject& json);
  bool operator==(const ShareAlbumPage&) const = default;
};

struct ShareAlbumWebArchiveCheck {
  bool ok = false;
  // Requires `ok` (bool) and `pictures` (a number).
  static ShareAlbumWebArchiveCheck fromJson(const QJsonObject& json);
  bool operator==(const ShareAlbumWebArchiveCheck&) const = default;
};

// The album calls' failure when the share pass is missing or no longer valid.
class ShareAlbumPassExpired : public RecoverableError {
public:
  ShareAlbumPassExpired() : RecoverableError(QStringLiteral("The share pass is missing or expired")) {}
};

// The owner screens' short date: year, month and day joined by "-", of the time as
// held (a time read with a zone shows its UTC date, one made here the local date).
QString shortShareDate(const CardTime& time);

}  // namespace lk
