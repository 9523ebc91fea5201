#include "features/sharing/sharing_repository.h"

#include <QJsonArray>

#include <optional>
#include <utility>

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_request.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QString aclPath(const QString& folderId) {
  return QStringLiteral("/api/v1/files/") + fileIdSegment(folderId) + QStringLiteral("/acl");
}

// The objects of a list member (absent: none); anything else in it is a format error.
QList<QJsonObject> objectsOf(const QJsonObject& body, const QString& key) {
  QList<QJsonObject> out;
  const QJsonValue value = body.value(key);
  if (value.isUndefined() || value.isNull()) return out;
  if (!value.isArray()) throw JsonFormatError(key + QStringLiteral(" is not a list"));
  for (const QJsonValue& item : value.toArray()) {
    if (!item.isObject()) throw JsonFormatError(key + QStringLiteral(" holds a value that is not an object"));
    out.append(item.toObject());
  }
  return out;
}

}  // namespace

AclEntry AclEntry::fromJson(const QJsonObject& json) {
  AclEntry entry;
  entry.userId = json_read::text(json, QStringLiteral("user_id")).value_or(QString());
  entry.displayName = json_read::text(json, QStringLiteral("display_name")).value_or(QString());
  entry.read = json_read::text(json, QStringLiteral("read")).value_or(entry.read);
  entry.write = json_read::text(json, QStringLiteral("write")).value_or(entry.write);
  entry.manage = json_read::text(json, QStringLiteral("manage")).value_or(entry.manage);
  return entry;
}

NasMember NasMember::fromJson(const QJsonObject& json) {
  return NasMember{json_read::text(json, QStringLiteral("uid")).value_or(QString()),
                   json_read::text(json, QStringLiteral("display_name")).value_or(QString()),
                   json_read::text(json, QStringLiteral("role")).value_or(QString())};
}

std::shared_ptr<HttpClient> SharingRepository::client() const {
  std::shared_ptr<HttpClient> client = client_ ? client_() : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client;
}

QCoro::Task<QList<AclEntry>> SharingRepository::getFolderAcl(QString folderId) {
  HttpRequest request = HttpRequest::get(aclPath(folderId));
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  QList<AclEntry> entries;
  for (const QJsonObject& item : objectsOf(nasJsonBody(response), QStringLiteral("entries")))
    entries.append(AclEntry::fromJson(item));
  co_return entries;
}

QCoro::Task<QList<NasMember>> SharingRepository::members() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/users/members"));
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  QList<NasMember> members;
  for (const QJsonObject& item : objectsOf(nasJsonBody(response), QStringLiteral("members")))
    members.append(NasMember::fromJson(item));
  co_return members;
}

QCoro::Task<AclEntry> SharingRepository::upsertFolderAcl(QString folderId, QString userId, QString read, QString write,
                                                         QString manage) {
  QJsonObject body{{QStringLiteral("user_id"), userId},
                   {QStringLiteral("read"), read},
                   {QStringLiteral("write"), write},
                   {QStringLiteral("manage"), manage}};
  HttpRequest request = HttpRequest::put(aclPath(folderId), HttpBody::fromJson(body));
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  const QJsonObject answer = response.json.isObject() ? response.json.toObject() : QJsonObject();
  AclEntry stored = AclEntry::fromJson(answer);
  if (!answer.contains(QStringLiteral("user_id"))) stored.userId = userId;
  if (!answer.contains(QStringLiteral("read"))) stored.read = read;
  if (!answer.contains(QStringLiteral("write"))) stored.write = write;
  if (!answer.contains(QStringLiteral("manage"))) stored.manage = manage;
  co_return stored;
}

}  // namespace lk
