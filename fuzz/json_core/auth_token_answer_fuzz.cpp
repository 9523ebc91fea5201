// The NAS's answers the auth interceptor reads: a renewal's token pair, and the
// body of a 401 that says whether the access token expired.
#include <QJsonObject>

#include <cstdlib>

#include "core/api/auth_interceptor.h"
#include "core/http/http_failure.h"
#include "core/http/http_response.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  QJsonValue json(QJsonValue::Undefined);
  try {
    json = json_read::parse(lk::fuzz::bytesOf(data, size));
  } catch (const JsonFormatError&) {
  }
  if (const auto renewed = renewedTokensFrom(json)) {
    const QJsonObject body = json.toObject();
    if (body.value(QLatin1String("access_token")) != renewed->access) std::abort();
    if (body.value(QLatin1String("refresh_token")) != renewed->refresh) std::abort();
  }
  for (const int status : {401, 403}) {
    HttpResponse response;
    response.status = status;
    response.json = json;
    const HttpFailure failure(HttpFailureKind::badResponse, HttpRequest::get(QStringLiteral("/api/v1/files")),
                              QString(), std::move(response));
    if (isTokenExpired(failure) && status != 401) std::abort();
  }
  return 0;
}
