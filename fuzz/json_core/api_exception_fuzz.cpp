// The error body of a refused NAS request. The first two bytes pick the status and
// the content type; the rest is the body, read as the HTTP client hands it over
// (decoded for a JSON type) and as a decoded object alone. A 413 is always "too
// large", whatever its body.
#include <cstdlib>

#include "core/api/api_exception.h"
#include "core/http/http_failure.h"
#include "core/http/http_response.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

namespace {

constexpr int kStatuses[] = {400, 401, 403, 404, 409, 413, 429, 500, 502, 503};
constexpr const char* kTypes[] = {"application/json",
                                  "application/problem+json; charset=utf-8",
                                  "text/plain",
                                  "text/html",
                                  "application/octet-stream",
                                  ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  if (size < 2) return 0;
  const QByteArray body = lk::fuzz::bytesOf(data + 2, size - 2);
  if (const auto object = json_read::parseObject(body)) (void)ApiException::fromJson(*object).behavior();

  HttpResponse response;
  response.status = kStatuses[data[0] % std::size(kStatuses)];
  response.headers.set("Content-Type", kTypes[data[1] % std::size(kTypes)]);
  response.body = QByteArray(body.constData(), body.size());
  if (response.hasJsonContentType() && !body.isEmpty()) {
    try {
      response.json = json_read::parse(response.body);
    } catch (const JsonFormatError&) {
    }
  }
  const int status = response.status;
  const HttpFailure failure(HttpFailureKind::badResponse, HttpRequest::get(QStringLiteral("/api/v1/files")),
                            QStringLiteral("The server answered with status %1").arg(status), std::move(response));
  const ApiException error = ApiException::fromDioError(failure);
  (void)error.behavior();
  (void)error.plainUploadMessage();
  (void)error.toString();
  if (status == 413 && error.code() != QLatin1String(api_codes::kBodyTooLarge)) std::abort();
  return 0;
}
