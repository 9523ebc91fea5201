#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "features/sharing/album_import_models.h"

namespace lk {

// Album import jobs on the user's own NAS: it copies a shared album from another NAS
// into one of its folders.
class AlbumImportRepository {
public:
  virtual ~AlbumImportRepository() = default;
  virtual QCoro::Task<AlbumLinkPreview> preview(QString link, std::optional<QString> password) = 0;
  virtual QCoro::Task<AlbumImport> create(QString destFolderId, QString link, std::optional<QString> password) = 0;
  virtual QCoro::Task<QList<AlbumImport>> list() = 0;
  virtual QCoro::Task<void> pause(QString id) = 0;
  virtual QCoro::Task<void> resume(QString id) = 0;
  virtual QCoro::Task<void> cancel(QString id) = 0;
  virtual QCoro::Task<void> retryFailed(QString id) = 0;
  virtual QCoro::Task<void> submitPassword(QString id, QString password) = 0;
};

// On the active NAS's client, asked at each call. A NAS error code arrives as
// AlbumImportException, as does a 404 without an error body ("UNSUPPORTED"); a NAS
// that did not answer stays ApiException; an answer of the wrong shape is
// JsonFormatError.
class HttpAlbumImportRepository final : public AlbumImportRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;
  explicit HttpAlbumImportRepository(ClientProvider client) : client_(std::move(client)) {}

  QCoro::Task<AlbumLinkPreview> preview(QString link, std::optional<QString> password) override;
  QCoro::Task<AlbumImport> create(QString destFolderId, QString link, std::optional<QString> password) override;
  QCoro::Task<QList<AlbumImport>> list() override;
  QCoro::Task<void> pause(QString id) override;
  QCoro::Task<void> resume(QString id) override;
  QCoro::Task<void> cancel(QString id) override;
  QCoro::Task<void> retryFailed(QString id) override;
  QCoro::Task<void> submitPassword(QString id, QString password) override;

private:
  // The error guard around one exchange.
  QCoro::Task<HttpResponse> guarded(HttpRequest request);
  QCoro::Task<void> action(QString id, const char* verb);
  ClientProvider client_;
};

}  // namespace lk
