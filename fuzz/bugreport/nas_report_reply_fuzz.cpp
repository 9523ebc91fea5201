// The NAS's answer to a bug-report upload, whatever it sent: the remote id is read or
// is none, never a failure (the upload itself went through). An id is only ever the
// text under "id" of an answer that is one JSON object.
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

#include "packages/larkspen_bugreport/nas_sink.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QByteArray bytes = lk::fuzz::bytesOf(data, size);
  const std::optional<QString> id = lk::nasReportIdFromReply(bytes);
  if (id != lk::nasReportIdFromReply(QByteArray(bytes.constData(), bytes.size()))) std::abort();
  if (!id) return 0;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) std::abort();
  const QJsonValue value = document.object().value(QStringLiteral("id"));
  if (!value.isString() || value.toString() != *id) std::abort();
  return 0;
}
