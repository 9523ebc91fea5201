#include "features/sharing/file_viewer/share_text_fetch.h"

#include <QStringDecoder>

#include <optional>

#include "core/http/http_client.h"
#include "core/http/http_request.h"
#include "core/http/http_stream.h"

namespace lk {

namespace {

// How many bytes at the end start a multi-byte character that the end cuts off.
qsizetype cutTail(QByteArrayView bytes) {
  const qsizetype size = bytes.size();
  for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const int length = (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

QString decodeShareText(QByteArrayView bytes) {
  // A character cut at the end shows as one replacement mark, not one per byte.
  const qsizetype tail = cutTail(bytes);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes.first(bytes.size() - tail));
  if (tail > 0) text.append(QChar::ReplacementCharacter);
  return text;
}

QCoro::Task<QString> fetchShareText(std::shared_ptr<HttpClient> client, QString address) {
  HttpRequest request = HttpRequest::get(std::move(address));
  request.responseType = ResponseType::stream;
  // An empty file cannot satisfy the range: 416 is its answer without a body.
  request.validateStatus = [](int status) { return (status >= 200 && status < 300) || status == 416; };
  request.headers.set(QByteArrayLiteral("Range"),
                      QByteArrayLiteral("bytes=0-") + QByteArray::number(kShareTextMaxBytes - 1));
  auto opening = HttpStream::open(std::move(client), std::move(request), 256 * 1024);
  std::unique_ptr<HttpStream> stream = co_await std::move(opening);
  if (stream->head().status == 416) co_return QString();
  QByteArray bytes;
  while (bytes.size() < kShareTextMaxBytes) {
    std::optional<QByteArray> piece = co_await stream->next();
    if (!piece) break;
    bytes.append(piece->left(kShareTextMaxBytes - bytes.size()));
  }
  // Dropping the stream cancels the rest of an answer that ignored the Range.
  stream.reset();
  co_return decodeShareText(bytes);
}

}  // namespace lk
