/*
 * Turns calls on media lists, favourites, folders and albums into single HTTP requests to one NAS
 * and parses the replies. The helpers at the top build the query in a fixed order and turn ids
 * into path segments; each coroutine then sends its request through nasFetch on the client_ that
 * its repository shares. Most replies go through bodyOrEmpty, so a missing body reads as an empty
 * object, while the file list uses nasJsonBody and fails without one. No state is kept between
 * calls: cursors and offsets come from the caller.
 */
#include "features/media/media_repositories.h"

#include <QJsonArray>
#include <QJsonObject>

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_request.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

using Query = QList<QPair<QString, QString>>;

// The reply's object; no body reads as an empty one.
QJsonObject bodyOrEmpty(const HttpResponse& response) {
  // JSON that is not an object, such as a bare array, also reads as empty here.
  return response.json.isObject() ? response.json.toObject() : QJsonObject();
}

// An empty cursor counts as none, so passing one back asks for the first page instead of sending
// "cursor=".
void addCursor(Query& query, const std::optional<QString>& cursor) {
  if (cursor && !cursor->isEmpty()) query.append({QStringLiteral("cursor"), *cursor});
}

// The parameter is left out when false; "include_all=false" is never sent.
void addIncludeAll(Query& query, bool includeAll) {
  if (includeAll) query.append({QStringLiteral("include_all"), QStringLiteral("true")});
}

HttpRequest getWith(const QString& path, Query query) {
  HttpRequest request = HttpRequest::get(path);
  request.query = std::move(query);
  return request;
}

// An id as one path segment; one that cannot be ("", ".", "..") fails before any request.
QString idSegment(const QString& id) {
  // The callers run this inside coroutine bodies, so the exception reaches whoever awaits the
  // task, not the plain call that created it.
  if (!isPathSegment(id))
    throw ApiException(QStringLiteral("VALIDATION_ID"), QStringLiteral("This id cannot be sent to the NAS"));
  return pathSegment(id);
}

QString albumPath(const QString& albumId) { return QStringLiteral("/api/v1/albums/") + idSegment(albumId); }

// type, cursor, limit, include_all: the order of both folder requests.
HttpRequest folderRequest(const QString& path, const std::optional<MediaClass>& mediaClass,
                          const std::optional<QString>& cursor, int limit, bool includeAll) {
  // Example: videos, no cursor, limit 10 and includeAll give
  // "type=video&limit=10&include_all=true". Without a class the type is left out and the query
  // starts at the cursor or the limit.
  Query query;
  if (mediaClass) query.append({QStringLiteral("type"), mediaTypeText(*mediaClass)});
  addCursor(query, cursor);
  query.append({QStringLiteral("limit"), QString::number(limit)});
  addIncludeAll(query, includeAll);
  return getWith(path, std::move(query));
}

}  // namespace

// Pages by row offset, not by cursor: with 60 rows a page, the third page starts at offset 120.
// Rows added or removed between two calls shift the later pages, so a row can repeat or be missed.
QCoro::Task<QList<FileEntry>> MediaRepository::list(bool includeAll, int offset, MediaClass mediaClass) {
  Query query{{QStringLiteral("scope"), QStringLiteral("all")},
              {QStringLiteral("type"), mediaTypeText(mediaClass)},
              {QStringLiteral("limit"), QString::number(kMediaPageSize)},
              {QStringLiteral("offset"), QString::number(offset)}};
  addIncludeAll(query, includeAll);
  HttpRequest request = getWith(QStringLiteral("/api/v1/files"), std::move(query));
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return FileListPage::fromJson(nasJsonBody(response)).files;
}

QUrl MediaRepository::contentUrlFor(const FileEntry& file) const {
  // Only builds the URL and sends nothing. The file id is encoded as one segment, so a slash in it
  // becomes %2F and does not split the path.
  return joinUrl(client_->baseUrl(),
                 QStringLiteral("/api/v1/files/") + fileIdSegment(file.id) + QStringLiteral("/content"));
}

QCoro::Task<GalleryTimelinePage> MediaMetaRepository::favourites(std::optional<QString> cursor) {
  Query query;
  addCursor(query, cursor);
  query.append({QStringLiteral("limit"), QString::number(kMediaPageSize)});
  HttpRequest request = getWith(QStringLiteral("/api/v1/favourites"), std::move(query));
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return GalleryTimelinePage::fromJson(bodyOrEmpty(response));
}

// The state is carried by the method alone: neither request has a body, and the reply is dropped
// once nasFetch returns. A failure reaches the caller as an exception from the awaited task.
QCoro::Task<void> MediaMetaRepository::setFavourite(QString fileId, bool favourite) {
  const QString path = QStringLiteral("/api/v1/favourites/") + fileIdSegment(fileId);
  HttpRequest request = favourite ? HttpRequest::put(path) : HttpRequest::deleteRequest(path);
  co_await nasFetch(client_, std::move(request));
}

// Passes no cursor and a limit of kMediaFolderLimit, so a call returns the first folders only.
QCoro::Task<FoldersPage> MediaMetaRepository::folders(bool includeAll, std::optional<MediaClass> mediaClass) {
  HttpRequest request =
      folderRequest(QStringLiteral("/api/v1/media/folders"), mediaClass, std::nullopt, kMediaFolderLimit, includeAll);
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return FoldersPage::fromJson(bodyOrEmpty(response));
}

QCoro::Task<GalleryTimelinePage> MediaMetaRepository::folderItems(QString folderId, std::optional<QString> cursor,
                                                                  bool includeAll,
                                                                  std::optional<MediaClass> mediaClass) {
  HttpRequest request =
      folderRequest(QStringLiteral("/api/v1/media/folders/") + idSegment(folderId) + QStringLiteral("/items"),
                    mediaClass, cursor, kMediaPageSize, includeAll);
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return GalleryTimelinePage::fromJson(bodyOrEmpty(response));
}

QCoro::Task<GalleryTimelinePage> GalleryRepository::timeline(std::optional<QString> cursor, bool includeAll) {
  Query query;
  addCursor(query, cursor);
  query.append({QStringLiteral("limit"), QString::number(kMediaPageSize)});
  addIncludeAll(query, includeAll);
  HttpRequest request = getWith(QStringLiteral("/api/v1/gallery/timeline"), std::move(query));
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return GalleryTimelinePage::fromJson(bodyOrEmpty(response));
}

// The path is taken by value so that it lives in the coroutine's frame. geo() and memories() pass
// temporaries and return the task at once, so a reference would dangle after the first suspension.
QCoro::Task<QList<MediaItem>> GalleryRepository::mediaItemList(QString path) {
  HttpRequest request = HttpRequest::get(path);
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return mediaItemsFromJson(bodyOrEmpty(response), QStringLiteral("items"));
}

QCoro::Task<QList<MediaItem>> GalleryRepository::geo() { return mediaItemList(QStringLiteral("/api/v1/gallery/geo")); }

QCoro::Task<QList<MediaItem>> GalleryRepository::memories() {
  return mediaItemList(QStringLiteral("/api/v1/gallery/memories"));
}

QCoro::Task<QList<Album>> GalleryRepository::listAlbums() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/albums"));
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return Album::listFromJson(bodyOrEmpty(response));
}

QCoro::Task<Album> GalleryRepository::createAlbum(QString name) {
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/albums"),
                                          HttpBody::fromJson(QJsonObject{{QStringLiteral("name"), name}}));
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return Album::fromJson(bodyOrEmpty(response));
}

// The Album returned is read from the reply, so it carries the name the NAS answered with, not the
// argument.
QCoro::Task<Album> GalleryRepository::renameAlbum(QString albumId, QString name) {
  HttpRequest request =
      HttpRequest::put(albumPath(albumId), HttpBody::fromJson(QJsonObject{{QStringLiteral("name"), name}}));
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return Album::fromJson(bodyOrEmpty(response));
}

QCoro::Task<void> GalleryRepository::deleteAlbum(QString albumId) {
  HttpRequest request = HttpRequest::deleteRequest(albumPath(albumId));
  co_await nasFetch(client_, std::move(request));
}

QCoro::Task<QList<AlbumItem>> GalleryRepository::listAlbumItems(QString albumId) {
  HttpRequest request = HttpRequest::get(albumPath(albumId) + QStringLiteral("/items"));
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  co_return AlbumItem::listFromJson(bodyOrEmpty(response));
}

// All ids travel in one request as a JSON array, so they need no path encoding. An empty list is
// not filtered out: it still sends a request, with an empty array.
QCoro::Task<void> GalleryRepository::addAlbumItems(QString albumId, QStringList fileIds) {
  const QJsonObject body{{QStringLiteral("file_ids"), QJsonArray::fromStringList(fileIds)}};
  HttpRequest request = HttpRequest::post(albumPath(albumId) + QStringLiteral("/items"), HttpBody::fromJson(body));
  co_await nasFetch(client_, std::move(request));
}

QCoro::Task<void> GalleryRepository::removeAlbumItem(QString albumId, QString fileId) {
  HttpRequest request =
      HttpRequest::deleteRequest(albumPath(albumId) + QStringLiteral("/items/") + fileIdSegment(fileId));
  co_await nasFetch(client_, std::move(request));
}

QCoro::Task<QList<NasMember>> GalleryRepository::listAlbumShareMembers(QString albumId) {
  HttpRequest request = HttpRequest::get(albumPath(albumId) + QStringLiteral("/share"));
  const HttpResponse response = co_await nasFetch(client_, std::move(request));
  QList<NasMember> members;
  // Members are parsed one by one and keep the order of the reply.
  for (const QJsonObject& member : json_read::objectList(bodyOrEmpty(response), QStringLiteral("members")))
    members.append(NasMember::fromJson(member));
  co_return members;
}

// The member id goes in the JSON body here but in the path in unshareAlbum, so only unsharing puts
// it through idSegment and its check.
QCoro::Task<void> GalleryRepository::shareAlbum(QString albumId, QString memberId) {
  const QJsonObject body{{QStringLiteral("member_id"), memberId}};
  HttpRequest request = HttpRequest::post(albumPath(albumId) + QStringLiteral("/share"), HttpBody::fromJson(body));
  co_await nasFetch(client_, std::move(request));
}

QCoro::Task<void> GalleryRepository::unshareAlbum(QString albumId, QString memberId) {
  HttpRequest request =
      HttpRequest::deleteRequest(albumPath(albumId) + QStringLiteral("/share/") + idSegment(memberId));
  co_await nasFetch(client_, std::move(request));
}

}  // namespace lk
