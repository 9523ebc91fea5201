// What a browser (or any local program) sends to the sign-in callback server: the
// request is read as the server reads it, head then body, and a payload is checked
// against a fixed state as the hand-off checks it, then handed to the results'
// readers (the SSO completion and the browser session). A head that reads names a
// length that is a count, and a path without its query.
#include <QByteArrayView>

#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/auth/signin/loopback_callback_server.h"
#include "features/auth/signin/loopback_handoff.h"
#include "features/auth/signin/oidc_loopback_auth_service.h"
#include "support/fuzz_support.h"

namespace {

using namespace lk;

const QByteArray kState = QByteArrayLiteral("c3RhdGUtb2YtdGhpcy1zaWduLWlu");

void readPayload(const QByteArray& body) {
  const std::optional<QJsonObject> payload = callbackPayloadOf(body);
  if (!payload) return;
  if (!QByteArrayView(body).isValidUtf8()) std::abort();
  (void)postedStateMatches(*payload, kState);
  try {
    (void)OIDCCompletionPayload::fromJson(*payload);
  } catch (const JsonFormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray request = lk::fuzz::bytesOf(data, size);
  const qsizetype end = request.indexOf("\r\n\r\n");
  // The server answers 431 before it looks for the end of a longer head.
  if (end < 0 || end > LoopbackCallbackServer::kMaxHeadBytes) {
    // A body posted alone (a test or a page that skipped the head) still reads.
    readPayload(request);
    return 0;
  }
  const std::optional<CallbackRequestHead> head = parseCallbackHead(QByteArrayView(request).first(end));
  if (!head) return 0;
  if (head->path.contains('?')) std::abort();
  if (head->contentLength && *head->contentLength < 0) std::abort();
  if (head->method != "POST" || head->path != "/callback" || head->lengthInvalid) return 0;
  if (head->hasTransferEncoding || !head->contentLength || *head->contentLength > LoopbackCallbackServer::kMaxBodyBytes)
    return 0;
  const QByteArray body = request.mid(end + 4).left(*head->contentLength);
  if (body.size() == *head->contentLength) readPayload(body);
  return 0;
}
