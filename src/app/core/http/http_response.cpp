/*
 * Reduces the Content-Type header to a bare lower-case media type, on which both type checks rest.
 */
#include "core/http/http_response.h"

namespace lk {

QByteArray HttpResponse::contentType() const {
  QByteArray type = headers.value("Content-Type");
  const qsizetype semicolon = type.indexOf(';');
  // "Text/HTML; charset=utf-8" ends up as "text/html"; without a semicolon nothing is cut.
  if (semicolon >= 0) type.truncate(semicolon);
  return type.trimmed().toLower();
}

bool HttpResponse::hasJsonContentType() const {
  const QByteArray type = contentType();
  return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

bool HttpResponse::hasTextContentType() const { return contentType().startsWith("text/") && !hasJsonContentType(); }

}  // namespace lk
