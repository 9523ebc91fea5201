#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"

namespace lk {

// One member's permissions on a folder; each is "allow", "deny" or "inherit".
struct AclEntry {
  QString userId;
  QString displayName;
  QString read = QStringLiteral("inherit");
  QString write = QStringLiteral("inherit");
  QString manage = QStringLiteral("inherit");

  // Missing permissions read as "inherit", missing texts as empty.
  static AclEntry fromJson(const QJsonObject& json);
  bool operator==(const AclEntry&) const = default;
};

// A member of the NAS.
struct NasMember {
  QString uid;
  QString displayName;
  QString role;

  static NasMember fromJson(const QJsonObject& json);
  bool operator==(const NasMember&) const = default;
};

// The NAS's sharing API (folder permissions and members) over the active NAS's
// client, asked at each call. Failures arrive as ApiException; no client is
// RUNTIME_NOT_CONNECTED.
class SharingRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;
  explicit SharingRepository(ClientProvider client) : client_(std::move(client)) {}

  QCoro::Task<QList<AclEntry>> getFolderAcl(QString folderId);
  QCoro::Task<QList<NasMember>> members();
  // The stored entry: fields the NAS leaves out take the sent values, the display
  // name empty.
  QCoro::Task<AclEntry> upsertFolderAcl(QString folderId, QString userId, QString read, QString write, QString manage);

private:
  std::shared_ptr<HttpClient> client() const;
  ClientProvider client_;
};

}  // namespace lk
