/*
 * Carries out album import calls as HTTP requests to the NAS and decodes the answers into models.
 * Each call builds its request and sends it through guarded(), which picks the client and
 * translates failures. Decoding happens after the guard, so an answer of the wrong shape leaves as
 * JsonFormatError, untranslated.
 */
#include "features/sharing/album_import_repository.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_failure.h"
#include "core/http/http_request.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

HttpBody jsonBody(const OrderedJson& body) { return HttpBody::fromBytes(body.toText(), "application/json"); }

// The id becomes part of the URL, so it is checked first and then encoded; a refused id fails as
// VALIDATION_ID before any request is sent. Id "a" with verb "pause" gives
// /api/v1/album-imports/a/pause.
QString jobPath(const QString& id, const char* verb) {
  if (!isPathSegment(id)) throw AlbumImportException(QStringLiteral("VALIDATION_ID"));
  return QStringLiteral("/api/v1/album-imports/") + pathSegment(id) + u'/' + QLatin1String(verb);
}

}  // namespace

QCoro::Task<HttpResponse> HttpAlbumImportRepository::guarded(HttpRequest request) {
  // The provider is asked on each call, so a change of NAS applies from the next request on.
  // Having no client is reported outside the try block below, so it stays an ApiException.
  std::shared_ptr<HttpClient> client = client_ ? client_() : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  std::optional<HttpResponse> response;
  try {
    response = co_await nasFetch(std::move(client), std::move(request));
  } catch (const ApiException& error) {
    // This check must come before the one for 404: a 404 that carries a code of the NAS keeps that
    // code, and only a bare one becomes UNSUPPORTED.
    if (error.code() != QLatin1String(api_codes::kRuntimeNetwork)) throw AlbumImportException(error.code());
    // A NAS that answers 404 without an error body of its own does not know album imports.
    if (error.status() == 404) throw AlbumImportException(QString::fromLatin1(kAlbumImportUnsupported));
    // What is left, such as no answer or a 502 without a body, goes on unchanged with its status.
    throw;
  }
  co_return std::move(*response);
}

QCoro::Task<AlbumLinkPreview> HttpAlbumImportRepository::preview(QString link, std::optional<QString> password) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("link"), link);
  // Without a password the key is left out, not sent as null.
  if (password) body.insert(key("password"), *password);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/album-imports/preview"), jsonBody(body));
  const HttpResponse response = co_await guarded(std::move(request));
  co_return AlbumLinkPreview::fromJson(nasJsonBody(response));
}

QCoro::Task<AlbumImport> HttpAlbumImportRepository::create(QString destFolderId, QString link,
                                                           std::optional<QString> password) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("link"), link);
  if (password) body.insert(key("password"), *password);
  // Keys go out in the order of insertion: link, password if given, dest_folder_id.
  body.insert(key("dest_folder_id"), destFolderId);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/album-imports"), jsonBody(body));
  const HttpResponse response = co_await guarded(std::move(request));
  co_return AlbumImport::fromJson(nasJsonBody(response));
}

QCoro::Task<QList<AlbumImport>> HttpAlbumImportRepository::list() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/album-imports"));
  const HttpResponse response = co_await guarded(std::move(request));
  co_return albumImportsFromJson(nasJsonBody(response));
}

// The answer's body is not read; a call that does not throw counts as done. The coroutine holds
// `verb` as a bare pointer, so pass string literals as the callers below do.
QCoro::Task<void> HttpAlbumImportRepository::action(QString id, const char* verb) {
  HttpRequest request = HttpRequest::post(jobPath(id, verb));
  co_await guarded(std::move(request));
}

QCoro::Task<void> HttpAlbumImportRepository::pause(QString id) { return action(std::move(id), "pause"); }
QCoro::Task<void> HttpAlbumImportRepository::resume(QString id) { return action(std::move(id), "resume"); }
QCoro::Task<void> HttpAlbumImportRepository::cancel(QString id) { return action(std::move(id), "cancel"); }
QCoro::Task<void> HttpAlbumImportRepository::retryFailed(QString id) { return action(std::move(id), "retry"); }

QCoro::Task<void> HttpAlbumImportRepository::submitPassword(QString id, QString password) {
  // The password travels in the body, never in the path.
  const OrderedJson body = OrderedJson::object().insert(key("password"), password);
  HttpRequest request = HttpRequest::post(jobPath(id, "password"), jsonBody(body));
  co_await guarded(std::move(request));
}

}  // namespace lk
