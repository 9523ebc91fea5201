#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "features/sharing/sharing_models.h"

namespace lk {

// What a new public link is made of. The file name only fills the result.
struct PublicShareRequest {
  QString fileId;
  QString fileName;
  SharePermission permission = SharePermission::view;
  // Empty: the link has no password.
  QString password;
  std::optional<CardTime> expiresAt;
  std::optional<qint64> downloadLimit;
  std::optional<qint64> unlockTtlSeconds;
  bool showBranding = false;
  bool watermark = false;
  std::optional<QString> photoSize;
};

// The NAS's sharing API over the active NAS's client, asked at each call. Owner calls
// go to the active NAS with the user's credentials; public calls (a share's metadata,
// unlock, album pages, archive check) go to an explicit base without them. Failures of
// the client arrive as ApiException (no client: RUNTIME_NOT_CONNECTED); an answer of
// the wrong shape as JsonFormatError.
class SharingRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;
  using Clock = std::function<QDateTime()>;
  // clock: "now" for dates the NAS leaves out (the computer's clock when empty).
  explicit SharingRepository(ClientProvider client, Clock clock = {})
      : client_(std::move(client)), clock_(std::move(clock)) {}

  QCoro::Task<MyShares> listMyShares();
  QCoro::Task<QList<UserShare>> getSharedWithMe();
  // limit only when given, offset only above 0.
  QCoro::Task<QList<TrashItem>> getTrashItems(std::optional<qint64> limit = std::nullopt, qint64 offset = 0);
  // Encrypted items kept from removed drive folders.
  QCoro::Task<std::optional<qint64>> getTrashKeptCount();
  // A body only with a sealed name.
  QCoro::Task<void> restoreFromTrash(QString id, std::optional<QString> sealedName = std::nullopt);
  QCoro::Task<void> emptyTrash();
  QCoro::Task<PublicShareLink> createPublicShare(PublicShareRequest request);
  QCoro::Task<PreviewShareLink> createPreviewLink(std::optional<CardTime> expiresAt, QString fileId);
  QCoro::Task<UserShare> createUserShare(QString folderId, QString folderName, UserSharePermission permission,
                                         QString memberId);
  QCoro::Task<void> revokePublicShare(QString id);
  QCoro::Task<void> revokeUserShare(QString id);
  QCoro::Task<ShareAnalytics> analytics(QString id);
  QCoro::Task<InviteLinkResult> createInviteLink(qint64 maxUses, QString role, qint64 ttlSeconds);

  QCoro::Task<QList<AclEntry>> getFolderAcl(QString folderId);
  QCoro::Task<QList<NasMember>> members();
  // The stored entry: fields the NAS leaves out take the sent values, the display
  // name empty.
  QCoro::Task<AclEntry> upsertFolderAcl(QString folderId, QString userId, QString read, QString write, QString manage);

  // Public calls. The NAS's own codes come through unchanged (a wrong password).
  QCoro::Task<ShareLandingMeta> getPublicShareMeta(QString token, QString base);
  QCoro::Task<ShareLandingMeta> unlockPublicShare(QString token, QString password, QString base);
  // These two raise ShareAlbumPassExpired for AUTH_PASSWORD_REQUIRED and
  // AUTH_SHARE_TOKEN_INVALID.
  QCoro::Task<ShareAlbumPage> getAlbumPage(QString base, qint64 offset, std::optional<QString> parent,
                                           std::optional<QString> shareToken, std::optional<QString> sort,
                                           QString token);
  QCoro::Task<ShareAlbumWebArchiveCheck> checkAlbumWebArchive(QString base, std::optional<QString> parent,
                                                              std::optional<QString> shareToken, QString token);

private:
  std::shared_ptr<HttpClient> client() const;
  CardTime now() const;
  QCoro::Task<QJsonObject> fetchObject(HttpRequest request);
  QCoro::Task<void> send(HttpRequest request);
  QCoro::Task<QJsonObject> fetchAlbumObject(HttpRequest request);
  ClientProvider client_;
  Clock clock_;
};

}  // namespace lk
