// A JSON request body: any value the reader gives goes on the wire as text that
// reads back as the same value (bare scalars included).
#include <cstdlib>

#include "core/http/http_request.h"
#include "core/utils/json/json_read.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json) return 0;
  const QJsonValue& value = *json;
  const HttpBody body = HttpBody::fromJson(value);
  const QByteArray wire = body.encoded();
  try {
    if (json_read::parse(wire) != value) std::abort();
  } catch (const JsonFormatError&) {
    std::abort();
  }
  return 0;
}
