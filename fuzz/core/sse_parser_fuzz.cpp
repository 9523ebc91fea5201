// The NAS event stream: arbitrary bytes, fed whole and then in the chunk sizes the
// first byte picks. Both feeds must agree (a CR LF pair or a UTF-8
// sequence split between chunks changes nothing), and the parser holds no more than
// one event's bound.
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <vector>

#include "core/api/sse_parser.h"
#include "support/fuzz_support.h"

namespace {

struct Outcome {
  std::vector<QByteArray> events;
  bool malformed = false;
};

Outcome parse(QByteArrayView body, qsizetype chunk) {
  lk::SseParser parser;
  Outcome out;
  const auto sink = [&](const QJsonObject& event) {
    out.events.push_back(QJsonDocument(event).toJson(QJsonDocument::Compact));
    return true;
  };
  try {
    for (qsizetype at = 0; at < body.size(); at += chunk) {
      parser.feed(body.sliced(at, std::min(chunk, body.size() - at)), sink);
      if (parser.bufferedBytes() > 4 * lk::SseParser::kMaxEventBytes) std::abort();
    }
    parser.finish();
  } catch (const lk::SseDecodeError&) {
    out.malformed = true;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray body = lk::fuzz::bytesOf(data + 1, size - 1);
  const qsizetype chunk = 1 + data[0] % 7;
  const Outcome whole = parse(body, qMax<qsizetype>(1, body.size()));
  const Outcome chunked = parse(body, chunk);
  // A malformed stream ends at its bad byte: events before it come out of a chunked
  // feed only, since a chunk is checked whole before it is parsed.
  if (chunked.malformed != whole.malformed) std::abort();
  if (!whole.malformed && chunked.events != whole.events) std::abort();
  return 0;
}
