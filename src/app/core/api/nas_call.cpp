/*
 * Helpers around one NAS exchange: the file id is checked and encoded for the path, the request is
 * sent with client failures turned into ApiException, and the reply is read as a JSON object.
 */
#include "core/api/nas_call.h"

#include <optional>
#include <utility>

#include "core/api/api_exception.h"
#include "core/http/http_failure.h"
#include "core/utils/json/json_read.h"

namespace lk {

QCoro::Task<HttpResponse> nasFetch(std::shared_ptr<HttpClient> client, HttpRequest request) {
  // Stands outside the try block so the answer outlives it; it is filled at the co_return, because
  // the catch block throws.
  std::optional<HttpResponse> response;
  try {
    response = co_await client->fetch(std::move(request));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
  co_return std::move(*response);
}

QJsonObject nasJsonBody(const HttpResponse& response) {
  if (!response.json.isObject()) throw JsonFormatError(QStringLiteral("the NAS answered without a JSON object"));
  return response.json.toObject();
}

QString fileIdSegment(const QString& id) {
  if (!isPathSegment(id))
    throw ApiException(QStringLiteral("VALIDATION_FILE_ID"), QStringLiteral("This file id cannot be sent to the NAS"));
  return pathSegment(id);
}

}  // namespace lk
