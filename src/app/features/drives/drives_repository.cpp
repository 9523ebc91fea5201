/*
 * Fetches one NAS's drives in a single request: it picks the client, sends the GET and passes the
 * reply to StorageDrive::listFromJson.
 */
#include "features/drives/drives_repository.h"

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/http/http_failure.h"

namespace lk {

QCoro::Task<QList<StorageDrive>> DrivesRepository::getDrives(std::optional<QString> nasId) {
  // Held in the coroutine frame, so the client outlives the co_await even if its provider drops
  // it.
  std::shared_ptr<HttpClient> client;
  if (nasId)
    client = sessions_ ? sessions_(*nasId) : nullptr;
  else
    client = active_ ? active_() : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  HttpResponse response;
  try {
    response = co_await client->fetch(HttpRequest::get(QStringLiteral("/api/v1/drives")));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
  // Parsing sits outside the try, so a JsonFormatError reaches the caller unchanged.
  co_return StorageDrive::listFromJson(response.json);
}

}  // namespace lk
