// An access token as the NAS handed it, read for the reporter id: any text gives a
// subject or none, never a failure. A subject only comes from three dot-separated
// parts whose middle one decodes to a JSON object with that text under "sub".
#include <QJsonObject>
#include <QString>

#include <cstdlib>

#include "core/api/token_store.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QString token = QString::fromUtf8(lk::fuzz::bytesOf(data, size));
  const std::optional<QString> sub = lk::jwtSubject(token);
  if (sub != lk::jwtSubject(QString(token))) std::abort();
  const std::optional<QJsonObject> claims = lk::jwtClaims(token);
  if (claims && token.count(u'.') != 2) std::abort();
  if (!sub) {
    if (claims && claims->value(QStringLiteral("sub")).isString()) std::abort();
    return 0;
  }
  if (!claims || claims->value(QStringLiteral("sub")).toString() != *sub) std::abort();
  return 0;
}
