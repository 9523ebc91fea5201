#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include "core/http/http_headers.h"
#include "core/http/http_request.h"

namespace lk {

// An answer of the server, with the request that produced it.
struct HttpResponse {
  int status = 0;
  QByteArray reasonPhrase;
  HttpHeaders headers;
  // The body (empty for accepted stream answers, which went to onData).
  QByteArray body;
  // The decoded body when the request asked for JSON and the content type is JSON;
  // also filled for failed answers with a JSON content type. Undefined otherwise.
  QJsonValue json{QJsonValue::Undefined};
  // The URL that answered (after redirects).
  QUrl realUrl;
  HttpRequest request;

  QByteArray contentType() const;
  // application/json or any +json type.
  bool hasJsonContentType() const;
  // text/* (other than JSON ones).
  bool hasTextContentType() const;
  QString text() const { return QString::fromUtf8(body); }
};

}  // namespace lk
