// The cloud account service's answers, each read the way its operation reads it.
// A card answer keeps the document's text as sent: it parses to the object the
// answer carried under "doc".
#include <QJsonArray>

#include <cstdlib>

#include "core/api/cloud_api_client.h"
#include "core/http/http_response.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const QByteArray body = lk::fuzz::bytesOf(data, size);
  if (const auto card = cloud_answers::accountCard(body)) {
    const auto whole = json_read::parseObject(body);
    const auto doc = json_read::parseObject(card->doc);
    if (!whole || !doc) std::abort();
    // With duplicate keys the ordered reader takes the last "doc", as Qt does.
    if (whole->value(QLatin1String("doc")).toObject() != *doc) std::abort();
  }
  HttpResponse response;
  response.body = QByteArray(body.constData(), body.size());
  try {
    response.json = json_read::parse(response.body);
  } catch (const JsonFormatError&) {
  }
  (void)CloudApiClient::errorCode(response);
  const std::optional<QJsonObject> object = CloudApiClient::bodyObject(response);
  if (!object) return 0;
  if (const auto preview = cloud_answers::deletionPreview(*object)) {
    if (preview->size() != object->value(QLatin1String("entries")).toArray().size()) std::abort();
  }
  (void)cloud_answers::choiceRequiredKeys(*object);
  (void)cloud_answers::recoveryHalf(*object);
  return 0;
}
