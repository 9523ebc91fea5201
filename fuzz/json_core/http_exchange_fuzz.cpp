// An answer's body as the HTTP exchange decodes it: the first line is the
// Content-Type header, the rest the body. A JSON type is decoded whole; a type is
// never both JSON and plain text, and its bare form has no parameters left.
#include <cstdlib>

#include "core/http/http_response.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const QByteArray input = lk::fuzz::bytesOf(data, size);
  const qsizetype newline = input.indexOf('\n');
  if (newline < 0) return 0;
  HttpResponse response;
  response.status = 200;
  response.headers.set("Content-Type", input.left(newline));
  response.body = input.mid(newline + 1);
  const QByteArray type = response.contentType();
  if (type.contains(';') || type != type.trimmed() || type != type.toLower()) std::abort();
  if (response.hasJsonContentType() && response.hasTextContentType()) std::abort();
  if (!response.hasJsonContentType() || response.body.isEmpty()) return 0;
  try {
    response.json = json_read::parse(response.body);
    if (response.json.isUndefined()) std::abort();
  } catch (const JsonFormatError&) {
  }
  return 0;
}
