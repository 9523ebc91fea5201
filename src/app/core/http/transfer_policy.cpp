/*
 * Carries a transfer's time limits into per-request settings and lays those settings over a
 * request. A setting that is unset leaves the request's own value in place.
 */
#include "core/http/transfer_policy.h"

namespace lk {

void RequestOptions::applyTo(HttpRequest& request) const {
  for (auto it = extra.cbegin(); it != extra.cend(); ++it) request.extra.insert(it.key(), it.value());
  if (receiveTimeoutMs) request.receiveTimeoutMs = *receiveTimeoutMs;
  if (totalTimeoutMs) request.totalTimeoutMs = *totalTimeoutMs;
  if (maxBodyBytes) request.maxBodyBytes = *maxBodyBytes;
  if (headers)
    for (const auto& [name, value] : headers->fields()) request.headers.set(name, value);
  if (responseType) request.responseType = *responseType;
}

RequestOptions TransferPolicy::options(std::optional<HttpHeaders> headers,
                                       std::optional<ResponseType> responseType) const {
  RequestOptions options;
  // RequestOptions has no connect field, so this limit goes into extra. When it is unset no key is
  // inserted, and one already in the request survives the merge.
  if (connectTimeoutMs) options.extra.insert(QLatin1String(kConnectTimeoutOption), *connectTimeoutMs);
  options.receiveTimeoutMs = receiveTimeoutMs;
  options.totalTimeoutMs = deadlineMs;
  options.headers = std::move(headers);
  options.responseType = responseType;
  return options;
}

}  // namespace lk
