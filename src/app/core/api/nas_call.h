#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"

namespace lk {

// One exchange of a NAS repository: a failure of the client becomes ApiException
// (ApiException::fromDioError); other failures pass unchanged.
QCoro::Task<HttpResponse> nasFetch(std::shared_ptr<HttpClient> client, HttpRequest request);

// The reply's JSON object; an absent (or non-object) body is a JsonFormatError.
QJsonObject nasJsonBody(const HttpResponse& response);

// A file id as one path segment; one that no encoding keeps a single segment ("",
// ".", "..") fails as ApiException VALIDATION_FILE_ID, before any request.
QString fileIdSegment(const QString& id);

}  // namespace lk
