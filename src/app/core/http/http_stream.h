#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "core/http/http_request.h"
#include "core/http/http_response.h"
#include "core/utils/task_scope.h"

namespace lk {

// An accepted stream answer, read on demand: the client reads the network only while
// fewer than the buffer's bytes wait here, so a reader slower than the network holds
// a bounded amount however long the body is. Dropping it cancels the request.
class HttpStream {
public:
  static constexpr qint64 kDefaultBufferBytes = 1024 * 1024;

  // Sends the request through the client's chain (as a stream request) and completes
  // once the head of an accepted answer is there; throws the HttpFailure otherwise.
  static QCoro::Task<std::unique_ptr<HttpStream>> open(std::shared_ptr<HttpClient> client, HttpRequest request,
                                                       qint64 bufferBytes = kDefaultBufferBytes);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Status, headers and the URL that answered (after redirects).
  const HttpResponse& head() const;
  // The next piece of the body, none at its end; throws the exchange's HttpFailure.
  QCoro::Task<std::optional<QByteArray>> next();

private:
  struct Pipe;
  explicit HttpStream(std::shared_ptr<Pipe> pipe);
  static QCoro::Task<void> run(std::shared_ptr<HttpClient> client, HttpRequest request, std::shared_ptr<Pipe> pipe);

  std::shared_ptr<Pipe> pipe_;
  TaskScope scope_;
};

}  // namespace lk
