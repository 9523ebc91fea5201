/*
 * Turns sharing operations into HTTP requests for the NAS and its JSON answers into model objects.
 * A method builds the path, query or body, awaits a shared fetch helper and hands the parsed
 * object to a model's factory function. Owner calls use a path alone, which the active client
 * resolves. Public calls put a caller's base in front and carry the no-auth option, and the album
 * calls also translate two error codes. Ids, tokens and bases are checked while the request is
 * being built, so a bad one throws before anything is sent. Apart from the client provider and the
 * clock, no state survives between calls.
 */
#include "features/sharing/sharing_repository.h"

#include <QUrl>

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_request.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// An id or token of outside origin as one path segment; one that no encoding keeps a
// single segment fails before any request.
QString segmentOf(const QString& id, const char* what) {
  if (!isPathSegment(id))
    throw ApiException(QStringLiteral("VALIDATION_ID"),
                       QStringLiteral("This %1 cannot be sent to the NAS").arg(QLatin1String(what)));
  // The encoding keeps odd characters inside the segment: the id "l 1" becomes "l%201".
  return pathSegment(id);
}

// Yields a path without an origin; callers add a suffix such as "/unlock" and pass the result to
// publicUrl.
QString sharePath(const QString& token) { return QStringLiteral("/api/v1/shares/") + segmentOf(token, "share token"); }

// The absolute URL of a public call: the base must be an http(s) origin, so that a
// pasted address never turns the call into one to the active NAS with a path of its own.
QString publicUrl(const QString& base, const QString& path) {
  const QUrl url(base);
  const QString scheme = url.scheme().toLower();
  // An address typed without a scheme, such as "example.test/x", parses as a relative path with no
  // scheme and no host, so it is refused here instead of being read as a path on the active NAS.
  if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
    throw ApiException(QStringLiteral("VALIDATION_SHARE_BASE"),
                       QStringLiteral("This share link's address cannot be used"));
  QString trimmed = base;
  while (trimmed.endsWith(u'/')) trimmed.chop(1);
  return trimmed + path;
}

// Takes and returns the request by value, so it can wrap the expression that builds it. A public
// call that skips this wrapper would lack the marker that keeps the user's credentials off a
// foreign base.
HttpRequest publicRequest(HttpRequest request) {
  request.extra.insert(QLatin1String(kNoAuthOption), true);
  return request;
}

// Keys leave in the order in which they were inserted, so the order of the insert calls in the
// methods below is part of the text that is sent.
HttpBody jsonBody(const OrderedJson& body) { return HttpBody::fromBytes(body.toText(), "application/json"); }

// A missing value becomes JSON null rather than a missing key. The test is on the optional and not
// on the number, so a given 0 goes out as 0.
OrderedJson optionalInteger(const std::optional<qint64>& value) { return value ? OrderedJson(*value) : OrderedJson(); }

bool isPassExpired(const ApiException& error) {
  return error.code() == QLatin1String("AUTH_PASSWORD_REQUIRED") ||
         error.code() == QLatin1String("AUTH_SHARE_TOKEN_INVALID");
}

// An empty token counts as none, so the query never carries a bare "st=".
void addShareToken(HttpRequest& request, const std::optional<QString>& shareToken) {
  if (shareToken && !shareToken->isEmpty()) request.query.append({QStringLiteral("st"), *shareToken});
}

}  // namespace

// Asking the provider at the time of the call lets a changed client take effect with the next
// request. An unset provider and one that returns null end in the same exception. The returned
// shared_ptr keeps the client alive while the fetch is awaited.
std::shared_ptr<HttpClient> SharingRepository::client() const {
  std::shared_ptr<HttpClient> client = client_ ? client_() : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client;
}

CardTime SharingRepository::now() const { return CardTime::local(clock_ ? clock_() : QDateTime::currentDateTime()); }

// The request is taken by value because a coroutine's parameters live in its frame; a reference
// could dangle once the call suspends.
QCoro::Task<QJsonObject> SharingRepository::fetchObject(HttpRequest request) {
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  co_return nasJsonBody(response);
}

// For calls whose answer carries nothing the caller needs: the response is dropped unread, while a
// failed fetch still throws out of the co_await.
QCoro::Task<void> SharingRepository::send(HttpRequest request) { co_await nasFetch(client(), std::move(request)); }

// The album counterpart of fetchObject. It differs in turning the two codes of isPassExpired into
// ShareAlbumPassExpired, so that callers can catch one type and unlock the share again.
QCoro::Task<QJsonObject> SharingRepository::fetchAlbumObject(HttpRequest request) {
  // Declared outside the try so that the body can be parsed after it; that way the translation
  // covers the fetch and not the parsing.
  std::optional<HttpResponse> response;
  try {
    response = co_await nasFetch(client(), std::move(request));
  } catch (const ApiException& error) {
    if (isPassExpired(error)) throw ShareAlbumPassExpired();
    // A bare throw passes the same exception on, with its code and status intact, including the
    // one client() raises without a connection.
    throw;
  }
  co_return nasJsonBody(*response);
}

QCoro::Task<MyShares> SharingRepository::listMyShares() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/shares"));
  const QJsonObject body = co_await fetchObject(std::move(request));
  // The clock is read after the answer has arrived, so a date filled in from it is the time of
  // receipt, not of sending.
  co_return MyShares::fromJson(body, now());
}

QCoro::Task<QList<UserShare>> SharingRepository::getSharedWithMe() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/shares/shared-with-me"));
  const QJsonObject body = co_await fetchObject(std::move(request));
  QList<UserShare> shares;
  for (const QJsonObject& row : json_read::objectList(body, key("shares")))
    shares.append(UserShare::fromSharedWithMe(row));
  co_return shares;
}

QCoro::Task<QList<TrashItem>> SharingRepository::getTrashItems(std::optional<qint64> limit, qint64 offset) {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/trash"));
  if (limit) request.query.append({QStringLiteral("limit"), QString::number(*limit)});
  if (offset > 0) request.query.append({QStringLiteral("offset"), QString::number(offset)});
  const QJsonObject body = co_await fetchObject(std::move(request));
  // Read once before the loop, so that rows relying on it share the same moment.
  const CardTime at = now();
  QList<TrashItem> items;
  for (const QJsonObject& row : json_read::objectList(body, key("items"))) items.append(TrashItem::fromJson(row, at));
  co_return items;
}

QCoro::Task<std::optional<qint64>> SharingRepository::getTrashKeptCount() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/trash"));
  // The count stands beside the items in the answer, so a page of one item is enough and the rest
  // of the trash need not be transferred.
  request.query.append({QStringLiteral("limit"), QStringLiteral("1")});
  const QJsonObject body = co_await fetchObject(std::move(request));
  co_return json_read::integer(body, key("kept_count"));
}

QCoro::Task<void> SharingRepository::restoreFromTrash(QString id, std::optional<QString> sealedName) {
  // Left as it is, this sends no bytes and no Content-Type. The check below is for presence, so a
  // sealed name that is given but empty is still sent.
  HttpBody body;
  if (sealedName) body = jsonBody(OrderedJson::object().insert(key("sealed_name"), *sealedName));
  HttpRequest request = HttpRequest::post(
      QStringLiteral("/api/v1/trash/") + segmentOf(id, "trash id") + QStringLiteral("/restore"), std::move(body));
  co_await send(std::move(request));
}

QCoro::Task<void> SharingRepository::emptyTrash() {
  HttpRequest request = HttpRequest::deleteRequest(QStringLiteral("/api/v1/trash"));
  co_await send(std::move(request));
}

// The first five keys are always sent, with an empty string or null standing for "not set". The
// later four appear only when they are set, so a plain view link has exactly five keys. The file
// name is not sent.
QCoro::Task<PublicShareLink> SharingRepository::createPublicShare(PublicShareRequest link) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("file_id"), link.fileId);
  body.insert(key("permission"), sharePermissionWire(link.permission));
  body.insert(key("password"), link.password);
  body.insert(key("expires_at"), link.expiresAt ? OrderedJson(link.expiresAt->toText()) : OrderedJson());
  body.insert(key("download_limit"), optionalInteger(link.downloadLimit));
  // From here on an unset option is left out instead of sent as null or false; showBranding and
  // watermark can therefore only go out as true.
  if (link.unlockTtlSeconds) body.insert(key("unlock_ttl_seconds"), *link.unlockTtlSeconds);
  if (link.showBranding) body.insert(key("show_branding"), true);
  if (link.watermark) body.insert(key("watermark"), true);
  if (link.photoSize) body.insert(key("photo_size"), *link.photoSize);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/shares"), jsonBody(body));
  const QJsonObject answer = co_await fetchObject(std::move(request));
  // The file's id and name come from the caller's request, which the coroutine frame still holds
  // after the await.
  co_return PublicShareLink::fromCreated(answer, link.fileId, link.fileName, now());
}

// Posts to the same route as createPublicShare, with the permission fixed to "preview", no
// password and no download limit. The null and empty fields are still written out, giving the same
// five keys.
QCoro::Task<PreviewShareLink> SharingRepository::createPreviewLink(std::optional<CardTime> expiresAt, QString fileId) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("file_id"), fileId);
  body.insert(key("permission"), QStringLiteral("preview"));
  body.insert(key("password"), QString());
  body.insert(key("expires_at"), expiresAt ? OrderedJson(expiresAt->toText()) : OrderedJson());
  body.insert(key("download_limit"), OrderedJson());
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/shares"), jsonBody(body));
  const QJsonObject answer = co_await fetchObject(std::move(request));
  co_return PreviewShareLink::fromJson(answer);
}

QCoro::Task<UserShare> SharingRepository::createUserShare(QString folderId, QString folderName,
                                                          UserSharePermission permission, QString memberId) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("folder_id"), folderId);
  body.insert(key("shared_with"), memberId);
  body.insert(key("permission"), userSharePermissionWire(permission));
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/shares/user"), jsonBody(body));
  const QJsonObject answer = co_await fetchObject(std::move(request));
  // The folder name was never sent, so it is handed over here to label the result, as is the
  // member's id. The member's real display name comes with the next listing.
  co_return UserShare::fromCreated(answer, folderName, memberId);
}

QCoro::Task<void> SharingRepository::revokePublicShare(QString id) {
  // The segment check matters most on a DELETE: an id of ".." would otherwise point at the parent
  // path.
  HttpRequest request = HttpRequest::deleteRequest(QStringLiteral("/api/v1/shares/") + segmentOf(id, "link id"));
  co_await send(std::move(request));
}

QCoro::Task<void> SharingRepository::revokeUserShare(QString id) {
  // User shares have their own route below "shares/user/", so an id from one kind of share must
  // not be passed to the other kind's revoke.
  HttpRequest request = HttpRequest::deleteRequest(QStringLiteral("/api/v1/shares/user/") + segmentOf(id, "share id"));
  co_await send(std::move(request));
}

QCoro::Task<ShareAnalytics> SharingRepository::analytics(QString id) {
  HttpRequest request =
      HttpRequest::get(QStringLiteral("/api/v1/shares/") + segmentOf(id, "link id") + QStringLiteral("/analytics"));
  const QJsonObject body = co_await fetchObject(std::move(request));
  co_return ShareAnalytics::fromJson(body, now());
}

QCoro::Task<InviteLinkResult> SharingRepository::createInviteLink(qint64 maxUses, QString role, qint64 ttlSeconds) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("role"), role);
  body.insert(key("max_uses"), maxUses);
  body.insert(key("ttl_seconds"), ttlSeconds);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/invites/link"), jsonBody(body));
  const QJsonObject answer = co_await fetchObject(std::move(request));
  // The requested maxUses goes along with the answer, so the result can be built from both.
  co_return InviteLinkResult::fromJson(answer, maxUses);
}

QCoro::Task<QList<AclEntry>> SharingRepository::getFolderAcl(QString folderId) {
  HttpRequest request =
      HttpRequest::get(QStringLiteral("/api/v1/files/") + fileIdSegment(folderId) + QStringLiteral("/acl"));
  const QJsonObject body = co_await fetchObject(std::move(request));
  QList<AclEntry> entries;
  for (const QJsonObject& item : json_read::objectList(body, key("entries"))) entries.append(AclEntry::fromJson(item));
  co_return entries;
}

QCoro::Task<QList<NasMember>> SharingRepository::members() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/users/members"));
  const QJsonObject body = co_await fetchObject(std::move(request));
  QList<NasMember> members;
  for (const QJsonObject& item : json_read::objectList(body, key("members"))) members.append(NasMember::fromJson(item));
  co_return members;
}

// Sends the three rights as given and returns what the NAS now holds, filling gaps from the
// arguments. With an answer of "{}" and the rights allow, deny and inherit, the result has that
// user id and those three values.
QCoro::Task<AclEntry> SharingRepository::upsertFolderAcl(QString folderId, QString userId, QString read, QString write,
                                                         QString manage) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("user_id"), userId);
  body.insert(key("read"), read);
  body.insert(key("write"), write);
  body.insert(key("manage"), manage);
  HttpRequest request = HttpRequest::put(
      QStringLiteral("/api/v1/files/") + fileIdSegment(folderId) + QStringLiteral("/acl"), jsonBody(body));
  // Calls nasFetch directly because fetchObject would parse the body at once, and a missing body
  // has to be recognised first.
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  // An answer without a body is the sent entry; any other body must be an object.
  const QJsonObject answer =
      response.json.isUndefined() || response.json.isNull() ? QJsonObject() : nasJsonBody(response);
  AclEntry stored = AclEntry::fromJson(answer);
  // Looks at the raw answer and not at the parsed entry, so a value the NAS sent as an empty
  // string is kept; only a missing or null one is replaced.
  const auto absent = [&answer](const char* name) {
    const QJsonValue value = answer.value(key(name));
    return value.isUndefined() || value.isNull();
  };
  if (absent("user_id")) stored.userId = userId;
  if (absent("read")) stored.read = read;
  if (absent("write")) stored.write = write;
  if (absent("manage")) stored.manage = manage;
  co_return stored;
}

QCoro::Task<ShareLandingMeta> SharingRepository::getPublicShareMeta(QString token, QString base) {
  // sharePath runs before publicUrl checks the base, so if both the token and the base are bad,
  // the token's VALIDATION_ID is the error seen.
  HttpRequest request = publicRequest(HttpRequest::get(publicUrl(base, sharePath(token))));
  const QJsonObject body = co_await fetchObject(std::move(request));
  co_return ShareLandingMeta::fromJson(body);
}

// The password travels in the body, which keeps it out of the URL. This goes through fetchObject,
// so AUTH_PASSWORD_REQUIRED stays an ApiException here and does not become ShareAlbumPassExpired.
QCoro::Task<ShareLandingMeta> SharingRepository::unlockPublicShare(QString token, QString password, QString base) {
  const OrderedJson body = OrderedJson::object().insert(key("password"), password);
  HttpRequest request =
      publicRequest(HttpRequest::post(publicUrl(base, sharePath(token) + QStringLiteral("/unlock")), jsonBody(body)));
  const QJsonObject answer = co_await fetchObject(std::move(request));
  co_return ShareLandingMeta::fromJson(answer);
}

QCoro::Task<ShareAlbumPage> SharingRepository::getAlbumPage(QString base, qint64 offset, std::optional<QString> parent,
                                                            std::optional<QString> shareToken,
                                                            std::optional<QString> sort, QString token) {
  HttpRequest request = publicRequest(HttpRequest::get(publicUrl(base, sharePath(token) + QStringLiteral("/items"))));
  if (parent) request.query.append({QStringLiteral("parent"), *parent});
  // Unlike in getTrashItems, the offset is sent even when it is 0. With token "abc" and nothing
  // optional, the URL ends in "/api/v1/shares/abc/items?offset=0".
  request.query.append({QStringLiteral("offset"), QString::number(offset)});
  if (sort) request.query.append({QStringLiteral("sort"), *sort});
  addShareToken(request, shareToken);
  const QJsonObject body = co_await fetchAlbumObject(std::move(request));
  co_return ShareAlbumPage::fromJson(body);
}

QCoro::Task<ShareAlbumWebArchiveCheck> SharingRepository::checkAlbumWebArchive(QString base,
                                                                               std::optional<QString> parent,
                                                                               std::optional<QString> shareToken,
                                                                               QString token) {
  HttpRequest request = publicRequest(HttpRequest::get(publicUrl(base, sharePath(token) + QStringLiteral("/archive"))));
  if (parent) request.query.append({QStringLiteral("parent"), *parent});
  request.query.append({QStringLiteral("size"), QStringLiteral("web")});
  // With this flag the archive route is asked for a JSON answer about the web-size archive, which
  // is parsed below like any other object.
  request.query.append({QStringLiteral("check"), QStringLiteral("1")});
  addShareToken(request, shareToken);
  const QJsonObject body = co_await fetchAlbumObject(std::move(request));
  co_return ShareAlbumWebArchiveCheck::fromJson(body);
}

}  // namespace lk
