#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

#include "core/http/http_headers.h"
#include "core/http/http_request.h"

namespace lk {

// Per-request settings handed to a request: extra options merged in, receive and
// total limits, a bound of the buffered answer, headers set field by field, a
// response type.
struct RequestOptions {
  QVariantMap extra;
  std::optional<qint64> receiveTimeoutMs;
  std::optional<qint64> totalTimeoutMs;
  std::optional<qint64> maxBodyBytes;
  std::optional<HttpHeaders> headers;
  std::optional<ResponseType> responseType;

  void applyTo(HttpRequest& request) const;
};

// Time limits of one long transfer (ms). The connect limit travels as the
// lk.connectTimeout option; the deadline becomes the request's totalTimeoutMs: it
// bounds the whole request, is not reset by progress, and fails it as a send
// time-out of its length (a caller's cancellation stays a cancellation).
struct TransferPolicy {
  std::optional<qint64> connectTimeoutMs;
  std::optional<qint64> receiveTimeoutMs;
  std::optional<qint64> deadlineMs;

  // Downloads of bytes or streams: connect 15 s, receive 60 s, no deadline.
  static TransferPolicy download() { return {15000, 60000, std::nullopt}; }
  // One body of the resumable uploader: receive 90 s, deadline 90 s.
  static TransferPolicy uploadBody() { return {std::nullopt, 90000, 90000}; }

  RequestOptions options(std::optional<HttpHeaders> headers = std::nullopt,
                         std::optional<ResponseType> responseType = std::nullopt) const;
};

}  // namespace lk
